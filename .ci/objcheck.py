#!/usr/bin/env python3
"""The object-code check of arm64 builds of the DES unit: in every function
of each object (the NEON form, its key schedule, E_P16, the scrub), read
from llvm-objdump's disassembly, it looks for what could make time depend
on a secret:

- a conditional branch or conditional select (b.cond, cbz, tbz, csel, ...)
  on anything but addresses and constants: loop counters and pointers
  stepped through tables are fine, a value loaded or computed from data
  is not;
- register-offset addressing, [xN, xM]: a table read at a computed index;
- a load or store whose base register holds anything but an address: sp,
  x29, the pointer arguments, PC-relative addresses (adrp) and those plus
  or minus constants.

Registers are followed in program order: a register holds an address once
one of those is moved or added into it, and holds data once anything else
(a load, a vector lane, arithmetic on data) writes it. The forms are
written without loops; in a function that has a backward branch, a
register that is written with data anywhere holds data everywhere.

Usage: objcheck.py OBJECT...          exit 1 on any finding
       objcheck.py --self-test CXX...  a function that reads a table at a
                                       secret index and branches on a
                                       secret, compiled by each CXX (a
                                       command, flags and all), must fail
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

OBJDUMP = os.environ.get("OBJDUMP", "llvm-objdump-14")
# Arguments in x0-x7 at entry are pointers (the forms take no secret by
# value); x29 and x30 are the frame and the return address.
ADDRESS_AT_ENTRY = {"sp", "x29", "x30"} | {"x%d" % i for i in range(8)}
CONDITIONAL_BRANCH = re.compile(r"^(b\.\w+|cbn?z|tbn?z)$")
CONDITIONAL_SELECT = re.compile(r"^(csel|csinc|csinv|csneg|cset|csetm|cinc|cinv|cneg|fcsel|ccmp|ccmn)$")
SETS_FLAGS = re.compile(r"^(cmp|cmn|tst|subs|adds|ands|bics|negs|ccmp|ccmn|fcmp|fcmpe)$")
MEMORY = re.compile(r"^(ld|st|prfm)")
CALL = {"bl", "blr"}


def gpr(name):
    """The 64-bit name of a general register operand, or None."""
    m = re.match(r"^([xw])(\d+)$", name)
    if m:
        return "x" + m.group(2)
    return "sp" if name in ("sp", "wsp") else None


def split_operands(text):
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch in "[{":
            depth += 1
        elif ch in "]}":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def functions(path):
    """(name, [(offset, mnemonic, operands)]) for each labelled function."""
    text = subprocess.check_output([OBJDUMP, "-d", "--no-show-raw-insn", "-C", path]).decode()
    found, name, body = [], None, []
    for line in text.splitlines():
        label = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if label:
            if name is not None:
                found.append((name, body))
            name, body = label.group(1), []
            continue
        insn = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*?)\s*(?://.*)?$", line)
        if insn and name is not None:
            body.append((int(insn.group(1), 16), insn.group(2), insn.group(3)))
    if name is not None:
        found.append((name, body))
    return found


def written(body):
    """The general registers a function may leave changed: those it writes
    (an instruction's first operand, a load's targets), and all that any
    function it calls may change."""
    regs = set()
    for _, mnem, ops in body:
        operands = split_operands(ops)
        if mnem in CALL:
            regs.update("x%d" % i for i in range(19))
        elif mnem.startswith("ld"):
            regs.update(gpr(o) for o in operands if not o.startswith("[") and gpr(o))
        elif operands and gpr(operands[0]) and not MEMORY.match(mnem):
            regs.add(gpr(operands[0]))
    return regs


def check_function(body, local=None):
    """The findings in one function, as (offset, instruction, why). local:
    what each function of the same object writes, by name: a call to one
    of them (compilers know what their own local functions clobber) makes
    data of those registers alone; any other call, of all it may clobber."""
    local = local or {}
    findings = []
    backward = False
    for off, mnem, ops in body:
        if mnem == "b" or CONDITIONAL_BRANCH.match(mnem):
            target = re.match(r"^([0-9a-f]+)\b", split_operands(ops)[-1])
            backward = backward or bool(target and int(target.group(1), 16) <= off)
    ever_data = set()

    def run(record):
        address = set(ADDRESS_AT_ENTRY) - (ever_data if backward else set())
        constants = set()  # registers holding adrp-based addresses
        public_slots = set()
        flags_public = True
        for off, mnem, ops in body:
            operands = split_operands(ops)
            regs = [gpr(o) for o in operands]
            where = "%x: %s %s" % (off, mnem, ops)

            def write(reg, is_address, constant=False):
                if reg is None or reg == "sp" and not is_address:
                    return
                constants.discard(reg)
                if constant:
                    constants.add(reg)
                if is_address:
                    address.add(reg)
                else:
                    address.discard(reg)
                    ever_data.add(reg)

            def public(op):
                r = gpr(op)
                if r is not None:
                    return r in address
                return op.startswith("#") or op in ("xzr", "wzr") or op.startswith("lsl") or op.startswith("lsr")

            if MEMORY.match(mnem):
                mem = [o for o in operands if o.startswith("[")]
                if mem:
                    inside = split_operands(mem[0].strip("[]!"))
                    base = gpr(inside[0])
                    if len(inside) > 1 and not inside[1].startswith("#"):
                        record(where, "register-offset addressing")
                    elif base not in address:
                        record(where, "base register %s holds data" % inside[0])
                # A stack slot (sp or x29 and a constant) holds what was last
                # stored there: the stack guard's copy is compared at the end.
                slot = None
                if mem and len(inside) <= 2 and gpr(inside[0]) in ("sp", "x29") and not mem[0].endswith("!"):
                    slot = (gpr(inside[0]), inside[1] if len(inside) > 1 else "#0")
                values = [gpr(o) for o in operands if not o.startswith("[")]
                if mnem.startswith("st") and slot is not None and len(values) == 1 and values[0] is not None:
                    (public_slots.add if values[0] in address else public_slots.discard)(slot)
                elif mnem.startswith("st") and slot is not None:
                    public_slots.discard(slot)
                if mnem.startswith("ld"):
                    # Loaded values are data, but for what is read from the
                    # program's own constants (adrp-based: tables, the GOT's
                    # pointers, the stack guard's address) and from a public
                    # stack slot; a written-back base stays an address.
                    constant = mem and gpr(inside[0]) in constants
                    for reg in values:
                        # x29 and x30 are only ever restored: the caller's frame and return address.
                        public_value = bool(constant) or (slot in public_slots and len(values) == 1)
                        write(reg, public_value or reg in ("x29", "x30"), bool(constant))
                continue
            if CONDITIONAL_BRANCH.match(mnem):
                if mnem.startswith(("cb", "tb")):
                    if not public(operands[0]):
                        record(where, "branch on %s, which holds data" % operands[0])
                elif not flags_public:
                    record(where, "branch on flags set from data")
                continue
            if CONDITIONAL_SELECT.match(mnem):
                if not flags_public:
                    record(where, "select on flags set from data")
                if mnem in ("ccmp", "ccmn"):
                    flags_public = flags_public and all(public(o) for o in operands[:2])
                else:
                    write(regs[0], False)
                continue
            if SETS_FLAGS.match(mnem):
                sources = operands if mnem in ("cmp", "cmn", "tst", "fcmp", "fcmpe") else operands[1:]
                flags_public = all(public(o) for o in sources)
                if mnem not in ("cmp", "cmn", "tst", "fcmp", "fcmpe"):
                    write(regs[0], False)
                continue
            if mnem in CALL or mnem in ("br",):
                if mnem in ("blr", "br") and not public(operands[0]):
                    record(where, "indirect branch through data")
                callee = re.search(r"<(.*)>$", ops)
                callee = callee and local.get(re.sub(r"\+0x[0-9a-f]+$", "", callee.group(1)))
                # x19-x30 are the callee's to preserve, local or not.
                clobbered = {"x%d" % i for i in range(19)}
                for reg in clobbered & callee if callee is not None else clobbered:
                    write(reg, False)
                continue
            if not operands or regs[0] is None:
                continue  # vector registers, branches, nop, ret
            dest = regs[0]
            if mnem == "adrp":
                write(dest, True, True)
            elif mnem in ("add", "sub") and len(operands) >= 3 and public(operands[1]) and operands[2].startswith("#"):
                write(dest, True, gpr(operands[1]) in constants)
            elif mnem == "mov" and len(operands) == 2 and (public(operands[1]) or operands[1].startswith("#")):
                write(dest, True)
            elif mnem in ("movz", "movn") or (mnem == "mov" and operands[1].startswith("#")):
                write(dest, True)
            elif mnem == "movk":
                write(dest, dest in address)
            else:
                write(dest, False)

    run(lambda where, why: None)  # which registers ever hold data
    run(lambda where, why: findings.append((where, why)))
    return findings


def check(paths):
    total = 0
    for path in paths:
        funcs = functions(path)
        if not funcs:
            print("%s: no function found" % path)
            return 1
        local = {name: written(body) for name, body in funcs}
        for name, body in funcs:
            findings = check_function(body, local)
            total += len(findings)
            for where, why in findings:
                print("%s: %s: %s: %s" % (path, name, where, why))
        print("%s: %d functions, %d instructions, %d findings" % (
            path, len(funcs), sum(len(b) for _, b in funcs), total))
    return 1 if total else 0


BROKEN = r"""
// A table read at a secret index, and a branch on a secret: both must be found.
static const unsigned char table[256] = {1, 2, 3};
extern "C" unsigned char broken(const unsigned char *secret, unsigned char *out) {
    unsigned char v = table[secret[0]];
    if (secret[1] & 1) out[0] = v;
    return v;
}
"""


def self_test(compilers):
    status = 0
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "broken.cpp")
        with open(src, "w") as f:
            f.write(BROKEN)
        for command in compilers:
            obj = os.path.join(tmp, "broken.o")
            subprocess.check_call(shlex.split(command) + ["-O2", "-c", src, "-o", obj])
            findings = [f for _, body in functions(obj) for f in check_function(body)]
            for where, why in findings:
                print("broken.o (%s): %s: %s" % (command, where, why))
            if not findings:
                print("%s: the broken function passed the check" % command)
                status = 1
    return status


if __name__ == "__main__":
    if sys.argv[1:2] == ["--self-test"]:
        sys.exit(self_test(sys.argv[2:]))
    sys.exit(check(sys.argv[1:]))
