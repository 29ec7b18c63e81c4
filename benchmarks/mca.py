"""Cycles per E_P16 call by CPU model, from llvm-mca: a figure no machine's
clock or neighbours move.

    python benchmarks/bench.py --mca [--sid-root DIR]   (make bench-mca)

Each DES form (AVX2 and portable) is built with setup.py's flags by g++ and
by clang++ into benchmarks/insn.cpp's driver, and one call's path through
the unit is read off the object code: callgrind counts how often each
instruction runs per call (runs of N and 2N calls, the difference over N),
and objdump gives the instructions. The code of the functions the call runs
is cut into regions: each loop's body, and each straight stretch between
them, where every instruction runs equally often. llvm-mca runs every region
in one file, between its region markers, for each CPU model; a region's
cycles per iteration (a loop body's with its carried dependences) times its
runs per call, summed, is the figure. Straight stretches overlap neither
each other nor the loops here, where a CPU would overlap them a little:
the figure is an upper bound's shape, the same for every model. Calls and
returns are left out (llvm-mca takes a call for 100 cycles); the callee's
own regions count its work.

The unit as it stood before its AVX2 form was taken off Intel's shuffle
port (BEFORE) is measured beside this tree's, by the same driver. The
llvm-mca of the host (Debian 12's LLVM 14 and 15) models Sapphire Rapids
and Alder Lake with Skylake-X's scheduling; a newer one, from a Debian sid
root (benchmarks/mca-sid makes one), has models of their own and Zen 4's.
"""
import collections
import os
import re
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(ROOT, "build", "mca")
SECTION = "## Cycles per E_P16 call by CPU model (llvm-mca)"
BEFORE = "dc7c9e6"
INTEL = ["skylake-avx512", "icelake-server", "sapphirerapids", "alderlake"]
MODELS = INTEL + ["znver3"]
# A newer llvm-mca (sid's) has models of its own for Sapphire Rapids and Zen 4.
NEWER_MODELS = MODELS + ["znver4"]
COMPILERS = {"g++": ["g++"], "clang++": ["clang++"]}
FORMS = ("avx2", "portable")
CALLS = 20


def build(compiler, flags, src, tag):
    exe = os.path.join(OUT, "insn-%s-%s" % (tag, compiler.replace("+", "x")))
    subprocess.check_call(COMPILERS[compiler] + flags + ["-no-pie", "-I" + src, os.path.join(HERE, "insn.cpp"),
                                                         "-o", exe, "-ldl"])
    return exe


def counts(exe, form):
    """{function: {address: runs per call}} of the unit's functions."""
    def run(n):
        path = os.path.join(OUT, "callgrind.out")
        subprocess.check_call(["valgrind", "-q", "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no",
                               "--compress-strings=no", "--callgrind-out-file=" + path, exe, form, str(n)],
                              stdout=subprocess.DEVNULL)
        found = collections.defaultdict(collections.Counter)
        fn, skip = None, False
        with open(path) as f:
            for line in f:
                if line.startswith("fn="):
                    fn = line[3:].strip()
                elif line.startswith("calls="):
                    skip = True  # the next line is the call's inclusive cost
                elif line.startswith("0x"):
                    if not skip and "hashwick::" in fn:
                        address, _, ir = line.split()
                        found[fn][int(address, 16)] += int(ir)
                    skip = False
        return found

    once, twice = run(CALLS), run(2 * CALLS)
    per_call = {}
    for fn in twice:
        runs = {a: (twice[fn][a] - once[fn].get(a, 0)) / float(CALLS) for a in twice[fn]}
        runs = {a: r for a, r in runs.items() if r > 0}
        if runs:
            per_call[fn] = runs
    return per_call


INSN = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
TARGET = re.compile(r"^(j\w+|call)\s+([0-9a-f]+)\s+<.*>$")


def disassemble(exe, functions):
    """{function: [(address, text)]} from objdump, the text as llvm-mca
    reads it: comments gone, branch targets as labels."""
    text = subprocess.check_output(["objdump", "-d", "--no-show-raw-insn", "-C", exe]).decode()
    found, current = {}, None
    for line in text.splitlines():
        if line.endswith(">:"):
            name = line.split("<", 1)[1][:-2]
            current = found.setdefault(name, []) if name in functions else None
            continue
        m = INSN.match(line)
        if current is None or not m:
            continue
        insn = m.group(2).split("#")[0].strip()
        if insn.split()[0] in ("call", "ret", "endbr64"):
            continue  # llvm-mca takes a call for 100 cycles; the callee's own regions count it
        t = TARGET.match(insn)
        if t:
            insn = "%s .L%s" % (t.group(1), t.group(2))
        current.append((int(m.group(1), 16), insn))
    return found


def regions(code, runs):
    """[(runs per call, loop?, [text])]: stretches of code in which every
    instruction runs equally often, cut at each loop's head and after its
    backward branch."""
    heads = set()
    for address, insn in code:
        t = re.match(r"^j\w+ \.L([0-9a-f]+)$", insn)
        if t and int(t.group(1), 16) <= address:
            heads.add(int(t.group(1), 16))
    found = []
    for address, insn in code:
        n = runs.get(address, 0)
        starts = not found or address in heads or found[-1][0] != n or found[-1][3]
        if starts:
            found.append([n, False, [], False])
        region = found[-1]
        region[2].append(insn)
        t = re.match(r"^j\w+ \.L([0-9a-f]+)$", insn)
        if t and int(t.group(1), 16) <= address:
            region[1] = region[3] = True  # a loop's body ends here
    return [(n, loop, body) for n, loop, body, _ in found if n > 0]


def write_source(parts, path):
    labels = set()
    with open(path, "w") as f:
        for i, (_, _, body) in enumerate(parts):
            f.write("# LLVM-MCA-BEGIN r%d\n" % i)
            for insn in body:
                f.write(insn + "\n")
                labels.update(re.findall(r"\.L[0-9a-f]+", insn))
            f.write("# LLVM-MCA-END r%d\n" % i)
        # Branch targets, defined after the code so as not to cut it.
        for label in sorted(labels):
            f.write(label + ":\n")


def mca(command, model, path, parts):
    out = subprocess.check_output(command(path) + ["-mcpu=" + model, "-iterations=200", "-all-stats=false",
                                                   "-resource-pressure=false", "-instruction-info=false"],
                                  stderr=subprocess.STDOUT).decode()
    cycles = [int(c) for c in re.findall(r"Total Cycles:\s+(\d+)", out)]
    assert len(cycles) == len(parts), out[:2000]
    return sum(c / 200.0 * n for c, (n, _, _) in zip(cycles, parts))


def form_regions(compiler, form, flags, src, tag):
    exe = build(compiler, flags, src, tag)
    runs = counts(exe, form)
    code = disassemble(exe, runs)
    parts = []
    for fn in sorted(code, key=lambda f: min(runs[f])):
        parts += regions(code[fn], runs[fn])
    path = os.path.join(OUT, "%s-%s-%s.s" % (tag, compiler.replace("+", "x"), form))
    write_source(parts, path)
    return path, parts


def before_tree():
    """src/ at BEFORE in build/mca/before, or None without git history."""
    import revision

    target = os.path.join(OUT, "before")
    return os.path.join(target, "src") if revision.extract(BEFORE, target, "src") else None


def measure(flags, commands):
    """{(llvm-mca, model, compiler, form, tree): cycles per call}, tree
    "now" and (with git history) "before"."""
    os.makedirs(OUT, exist_ok=True)
    trees = {"now": os.path.join(ROOT, "src")}
    before = before_tree()
    if before:
        trees["before"] = before
    found = {}
    for tree, src in trees.items():
        for compiler in COMPILERS:
            for form in FORMS:
                path, parts = form_regions(compiler, form, flags, src, tree)
                for label, (command, models) in commands.items():
                    for model in models:
                        found[(label, model, compiler, form, tree)] = mca(command, model, path, parts)
    return found


def host_commands():
    """{label: (command, models)} of the llvm-mca versions installed here."""
    found = {}
    for version in ("14", "15", "16"):
        if shutil.which("llvm-mca-" + version):
            found["LLVM " + version] = (lambda path, v=version: ["llvm-mca-" + v, path], MODELS)
    return found


def sid_command(root, program):
    """{label: (command, models)} for the llvm-mca program in a sid root:
    each file is copied into the root's /tmp and read there."""
    def command(path):
        inside = os.path.join("/tmp", os.path.basename(path))
        shutil.copy(path, root + inside)
        return ["chroot", root, "/usr/bin/env", "PATH=/usr/bin:/bin", program, inside]

    version = program.rsplit("-", 1)[-1]
    return {"LLVM %s (sid)" % version: (command, NEWER_MODELS)}


def intel_over_zen3(found, label, models, compiler, form, tree):
    return max(found[(label, m, compiler, form, tree)] for m in INTEL if m in models) / found[
        (label, "znver3", compiler, form, tree)]


def report(found):
    """The section of the report: per llvm-mca, a row per build and form,
    before and now by model, and Intel's slowest over Zen 3 now."""
    labels = sorted({k[0] for k in found}, key=lambda label: (label.endswith("(sid)"), label))
    lines = [SECTION, "",
             "Cycles per `E_P16` call (two DES encryptions), as llvm-mca models each CPU, from each build's "
             "object code: the DES unit before its AVX2 form was taken off Intel's shuffle port (%s) and now. "
             "A figure of the model, not of a machine: the same wherever it is made. `bash benchmarks/mca-sid` "
             "(make bench-mca) makes it, with sid's newer llvm-mca where a sid root can be made." % BEFORE, ""]
    label, models = labels[0], MODELS
    trees = [t for t in ("before", "now") if (label, "znver3", "g++", "avx2", t) in found]
    summary = ["%s %s cycles on `skylake-avx512`, the slowest Intel model %s times `znver3`" % (
        compiler, " → ".join("%.0f" % found[(label, "skylake-avx512", compiler, "avx2", t)] for t in trees),
        " → ".join("%.2f" % intel_over_zen3(found, label, models, compiler, "avx2", t) for t in trees))
        for compiler in COMPILERS]
    lines += ["In short (%s, the AVX2 form): %s." % (label, "; ".join(summary)), ""]
    for label in labels:
        models = [m for m in NEWER_MODELS if any(k[0] == label and k[1] == m for k in found)]
        lines += ["%s:" % label, "",
                  "| build | form | " + " | ".join("`%s`" % m for m in models) + " | slowest Intel / `znver3` |",
                  "| --- | --- | " + " | ".join("---:" for _ in models) + " | ---: |"]
        for compiler in COMPILERS:
            for form in FORMS:
                cells = []
                for model in models:
                    now = found[(label, model, compiler, form, "now")]
                    before = found.get((label, model, compiler, form, "before"))
                    cells.append("%.0f" % now if before is None else "%.0f → %.0f" % (before, now))
                ratios = ["%.2f" % intel_over_zen3(found, label, models, compiler, form, tree)
                          for tree in ("before", "now") if (label, "znver3", compiler, form, tree) in found]
                lines.append("| %s | %s | %s | %s |" % (compiler, "AVX2" if form == "avx2" else "portable",
                                                       " | ".join(cells), " → ".join(ratios)))
        lines.append("")
    return "\n".join(lines).rstrip("\n") + "\n"
