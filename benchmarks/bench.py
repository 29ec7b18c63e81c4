"""hashwick against its peers and the floor, at the Python and native levels.

    pip install ".[bench]" && python benchmarks/bench.py [--quick]

Python level: every candidate runs in one process, interleaved in random
order round after round; the figure is the median per call. Each peer's
output is checked against hashwick's before it is timed. libpass installs
itself as `passlib`, so it runs in a second process of this script beside
its own hashwick and floor, and its ratios come from that process.
Native level: benchmarks/native.cpp, built from the project's sources.
"Before": where git can give it, the module and the DES unit as they were
at BEFORE (the last table-driven, variable-time DES) are built beside the
current ones and timed in the same runs.
Threads (--threads PYTHON...; default the pair benchmarks/cpythons builds,
CPython 3.13 with and without the GIL from one source): in each
interpreter, calls per second of each function and of the floor with one
thread and with two, each thread with argument objects of its own, in
interleaved rounds; the figure is the ratio of the medians, two threads to
one, beside the single-thread cost as a ratio to that interpreter's floor.
The command: `hashwick --format nt` over a million lines against a bare
Python loop that writes nthash of each, in turn (--command: that section
alone, measured anew and written into the report and the page).
arm64 (--arm64: that section alone, measured anew): instructions per
E_P16 call of each DES form built for arm64 by Debian's cross g++ and by
clang, and of what E_P16 asks of OpenSSL's DES (arm64's libcrypto.so.3,
unpacked from Debian's package), counted by qemu-user's insn plugin
(benchmarks/insn-plugin): no arm64 CPU is at hand to time. A count is the
difference between runs of N and 2N calls, over N. Counts, not time.
The audit (--audit; --scale S shrinks its data): `hashwick audit` on a
generated domain beside a plain script and hashcat, and reads per
leaked-list lookup (benchmarks/audit.py says how).
Writes benchmarks/results.md, benchmarks/results.png and (with threads)
benchmarks/threads.png, and puts the tables into the documentation's
performance page (docs/performance.md) between its benchmark markers.
"""
import argparse
import json
import os
import platform
import random
import subprocess
import sys
import sysconfig
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build", "bench")
with open(os.path.join(ROOT, "compiler-flags.txt")) as f:
    FLAGS = {name.strip(): flags.split() for name, _, flags in
             (line.partition(":") for line in f if line.strip() and not line.startswith("#"))}
# The module's own flags, as setup.py builds it.
CXXFLAGS = FLAGS["product"] + FLAGS["warnings"]
PASSWORDS = {8: "Tr0ub4dor", 14: "correcthorseba", 40: "correct horse battery staple and more 40"}
PASSWORDS = {n: (p * 2)[:n] for n, p in PASSWORDS.items()}
# HASHWICK_BENCH_BEFORE=<commit> measures another revision beside this one
# instead, for a before-and-after in one run.
TABLE_DRIVEN = "12761d8"
BEFORE = os.environ.get("HASHWICK_BENCH_BEFORE", TABLE_DRIVEN)
BEFORE_NOTE = " (variable-time DES)" if BEFORE == TABLE_DRIVEN else ""
NOGNU_LABEL = "hashwick, MSVC stand-in (no GNU extensions)"
# What --threads measures, the floor first.
SCALED = ("floor", "lmhash", "nthash", "hash")


def before_source(path):
    """The file at BEFORE, or None where there is no git history."""
    try:
        return subprocess.check_output(["git", "-C", ROOT, "show", "%s:%s" % (BEFORE, path)],
                                       stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return None


def build_module(name, source, env=None):
    """The module built from source into BUILD/name, loaded under its own
    name beside the current one."""
    import importlib.util
    import shutil

    target = os.path.join(BUILD, name)
    shutil.rmtree(target, ignore_errors=True)
    subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", "--no-deps", "--target", target, source],
                          env=env)
    path = next(os.path.join(target, f) for f in os.listdir(target) if f.startswith("hashwick") and f.endswith(".so"))
    spec = importlib.util.spec_from_file_location("hashwick", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def build_before_module():
    """The module at BEFORE, or None where there is no git history."""
    import revision

    source = os.path.join(BUILD, "before-src")
    return build_module("before", source) if revision.extract(BEFORE, source) else None


def build_nognu_module():
    """This tree's module as other compilers (MSVC) build it: no GNU
    extensions in the code, by the switch that stands in for them."""
    flags = " ".join(FLAGS["no-gnu"])
    env = dict(os.environ, CFLAGS=flags, CXXFLAGS=flags)
    return build_module("nognu", ROOT, env)


def build_floor():
    os.makedirs(BUILD, exist_ok=True)
    target = os.path.join(BUILD, "hashwick_floor" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.check_call(["gcc", "-shared", "-fPIC", "-O2", "-I" + sysconfig.get_paths()["include"],
                           os.path.join(HERE, "floor.c"), "-o", target])
    sys.path.insert(0, BUILD)
    import hashwick_floor

    return hashwick_floor.floor


def peers():
    """name -> (lmhash, nthash), each returning hashwick's text form."""
    found = {}
    try:
        from passlib.hash import lmhash, nthash

        found["passlib"] = (lambda p: lmhash.hash(p).upper(), lambda p: nthash.hash(p).upper())
    except ImportError:
        pass
    try:
        from impacket.ntlm import compute_lmhash, compute_nthash

        found["impacket"] = (lambda p: compute_lmhash(p).hex().upper(), lambda p: compute_nthash(p).hex().upper())
    except ImportError:
        pass
    try:
        from Crypto.Cipher import DES
        from Crypto.Hash import MD4

        def spread(k):
            bits = int.from_bytes(k, "big")
            return bytes(((bits >> (49 - 7 * i)) & 0x7F) << 1 for i in range(8))

        def lm(p):
            raw = p.encode("utf-8") if isinstance(p, str) else p
            key = raw[:14].upper().ljust(14, b"\0")
            halves = (DES.new(spread(key[i:i + 7]), DES.MODE_ECB).encrypt(b"KGS!@#$%") for i in (0, 7))
            return b"".join(halves).hex().upper()

        def nt(p):
            text = p if isinstance(p, str) else p.decode("utf-8")
            return MD4.new(text.encode("utf-16-le")).hexdigest().upper()

        found["pycryptodome"] = (lm, nt)
    except ImportError:
        pass
    return found


def timer(func, arg, calls):
    # Ten calls a loop step keep the loop's own cost small beside the calls.
    loop = range(calls // 10)
    start = time.perf_counter()
    for _ in loop:
        func(arg); func(arg); func(arg); func(arg); func(arg)  # noqa: E702
        func(arg); func(arg); func(arg); func(arg); func(arg)  # noqa: E702
    return (time.perf_counter() - start) / (calls // 10 * 10) * 1e9


def python_level(rounds, calls):
    import hashwick

    floor = build_floor()
    child = os.environ.get("HASHWICK_BENCH_CHILD")
    before = build_before_module() if not child else None
    nognu = build_nognu_module() if not child else None
    candidates = {}
    for size, text in PASSWORDS.items():
        for kind, arg in (("str", text), ("bytes", text.encode())):
            key = "%d %s" % (size, kind)
            candidates[("floor", "floor", key)] = (floor, arg)
            for name in ("lmhash", "nthash", "hash"):
                candidates[("hashwick", name, key)] = (getattr(hashwick, name), arg)
                for who, module in (("before", before), ("nognu", nognu)):
                    if module is not None:
                        assert getattr(module, name)(arg) == getattr(hashwick, name)(arg)
                        candidates[(who, name, key)] = (getattr(module, name), arg)
            for peer, (lm, nt) in peers().items():
                for name, func, ours in (("lmhash", lm, hashwick.lmhash), ("nthash", nt, hashwick.nthash)):
                    try:
                        agrees = func(arg) == ours(arg)
                    except Exception:
                        agrees = False
                    if agrees:
                        candidates[(peer, name, key)] = (func, arg)
                    else:
                        print("skipped, disagrees with hashwick:", peer, name, key, file=sys.stderr)
    samples = {c: [] for c in candidates}
    order = list(candidates)
    for _ in range(rounds):
        random.shuffle(order)
        for c in order:
            func, arg = candidates[c]
            slow = c[0] not in ("hashwick", "floor", "before", "nognu")
            samples[c].append(timer(func, arg, max(10, calls // 50) if slow else calls))
    return {"|".join(c): sorted(s)[len(s) // 2] for c, s in samples.items()}


def scaling_level(rounds, calls):
    """In this interpreter: {function|threads: calls per second}, the median
    of rounds, each thread calling with a str object of its own."""
    import threading

    import hashwick

    floor = build_floor()
    # A module that turned the GIL on would make this a measure of the GIL.
    assert not sysconfig.get_config_var("Py_GIL_DISABLED") or not sys._is_gil_enabled()
    functions = dict((name, floor if name == "floor" else getattr(hashwick, name)) for name in SCALED)
    text = PASSWORDS[8]

    def rate(func, threads):
        gate = threading.Barrier(threads + 1)
        ends = []

        def work(arg):
            gate.wait()
            timer(func, arg, calls)
            ends.append(time.perf_counter())

        pool = [threading.Thread(target=work, args=("".join(list(text)),)) for _ in range(threads)]
        for t in pool:
            t.start()
        gate.wait()
        start = time.perf_counter()
        for t in pool:
            t.join()
        return threads * (calls // 10 * 10) / (max(ends) - start)

    samples = {(name, n): [] for name in functions for n in (1, 2)}
    order = list(samples)
    for _ in range(rounds):
        random.shuffle(order)
        for name, n in order:
            samples[(name, n)].append(rate(functions[name], n))
    return {"%s|%d" % c: sorted(s)[len(s) // 2] for c, s in samples.items()}


def threads_level(interpreters, rounds, calls):
    """{interpreter label: scaling_level there}, each in a fresh environment
    holding the module built from this tree."""
    found = {}
    for py in interpreters:
        version = subprocess.check_output([py, "-c", "import platform, sysconfig; print(platform.python_version() + "
                                           "('t' if sysconfig.get_config_var('Py_GIL_DISABLED') else ''))"])
        label = "CPython " + version.decode().strip()
        venv = os.path.join(BUILD, "threads-" + label.split()[1])
        if not os.path.exists(os.path.join(venv, "bin", "python")):
            subprocess.check_call([py, "-m", "venv", venv])
        python = os.path.join(venv, "bin", "python")
        subprocess.check_call([python, "-m", "pip", "install", "-q", "--no-deps", "--force-reinstall", ROOT])
        out = subprocess.check_output([python, __file__, "--scaling-child", str(rounds), str(calls)], cwd=BUILD)
        found[label] = json.loads(out.decode())
    return found


# The builds the native level times side by side: name -> (compiler, flags).
# native.cpp is given their names.
BUILDS = {"gxx_gnu": ("g++", []), "gxx_nognu": ("g++", ["-DHASHWICK_NO_GNU_EXTENSIONS"]),
          "clang_gnu": ("clang++", []), "clang_nognu": ("clang++", ["-DHASHWICK_NO_GNU_EXTENSIONS"])}
BUILD_LABELS = {"gxx_gnu": ("g++", "GNU"), "gxx_nognu": ("g++", "MSVC stand-in"),
                "clang_gnu": ("clang++", "GNU"), "clang_nognu": ("clang++", "MSVC stand-in")}


def have(command):
    return any(os.access(os.path.join(d, command), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep))


def native_level(rounds):
    binary = os.path.join(BUILD, "native")
    os.makedirs(BUILD, exist_ok=True)
    src = "-I" + os.path.join(ROOT, "src")
    sources = [os.path.join(HERE, "native.cpp"), os.path.join(ROOT, "src", "md4.cpp")]
    old = before_source("src/smbdes.cpp")
    if old is not None:
        # Compiled against the current header: E_P16's declaration is unchanged.
        path = os.path.join(BUILD, "smbdes_before.cpp")
        with open(path, "wb") as f:
            f.write(old)
        subprocess.check_call(["g++"] + CXXFLAGS + [src, "-DE_P16=E_P16_before", "-c", path, "-o", path + ".o"])
        sources += ["-DHASHWICK_BEFORE=1", path + ".o"]
    # The DES unit as each compiler builds it, with GNU extensions and as
    # other compilers (MSVC) get it, each under names of its own.
    if all(have(c) for c, _ in BUILDS.values()):
        for name, (compiler, flags) in BUILDS.items():
            obj = os.path.join(BUILD, "builds-%s.o" % name)
            subprocess.check_call([compiler] + CXXFLAGS + flags + [src, "-Dhashwick=" + name, "-DE_P16=E_P16_" + name,
                                                                   "-c", os.path.join(HERE, "builds.cpp"), "-o", obj])
            sources.append(obj)
        sources.append("-DHASHWICK_BUILD_LIST(X)=" + " ".join("X(%s)" % name for name in BUILDS))
    subprocess.check_call(["g++"] + CXXFLAGS + ["-Wno-deprecated-declarations", src] + sources
                          + ["-lcrypto", "-o", binary])
    return json.loads(subprocess.check_output([binary, str(rounds)]).decode())


ARM64_SECTION = "## arm64: instructions per E_P16 call, counted under emulation"
ARM64_COMPILERS = [("g++ 12", ["aarch64-linux-gnu-g++"]), ("clang 14", ["clang++", "--target=aarch64-linux-gnu"])]


def arm64_libcrypto():
    """The folder holding arm64's libcrypto.so.3, from Debian's libssl3:arm64
    unpacked under build/insn (apt with lists of its own: the host keeps its
    architectures)."""
    work = os.path.join(ROOT, "build", "insn", "libssl3-arm64")
    lib = os.path.join(work, "root", "usr", "lib", "aarch64-linux-gnu")
    if os.path.exists(os.path.join(lib, "libcrypto.so.3")):
        return lib
    apt = os.path.join(work, "apt")
    for folder in ("lists/partial", "parts", "cache/archives/partial"):
        os.makedirs(os.path.join(apt, folder), exist_ok=True)
    with open(os.path.join(apt, "sources.list"), "w") as f:
        for suite in ("debian bookworm", "debian-security bookworm-security"):
            f.write("deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
                    "http://deb.debian.org/%s main\n" % suite)
    options = ["-q", "-o", "APT::Architecture=arm64", "-o", "APT::Architectures=arm64",
               "-o", "Dir::Etc::SourceList=" + os.path.join(apt, "sources.list"),
               "-o", "Dir::Etc::SourceParts=" + os.path.join(apt, "parts"),
               "-o", "Dir::State::Lists=" + os.path.join(apt, "lists"),
               "-o", "Dir::Cache=" + os.path.join(apt, "cache"), "-o", "Dir::State::status=/dev/null"]
    subprocess.check_call(["apt-get"] + options + ["update"], stdout=subprocess.DEVNULL)
    subprocess.check_call(["apt-get"] + options + ["download", "libssl3:arm64"], cwd=work,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deb = next(os.path.join(work, f) for f in os.listdir(work) if f.endswith("_arm64.deb"))
    subprocess.check_call(["dpkg", "-x", deb, os.path.join(work, "root")])
    return lib


def arm64_level(calls):
    """{(build, form): instructions per call}."""
    plugin = subprocess.check_output(["bash", os.path.join(ROOT, "benchmarks", "insn-plugin")]).decode().split()[-1]
    lib = arm64_libcrypto()
    out = os.path.join(ROOT, "build", "insn")
    counts = {}

    def count(exe, form, n):
        log = os.path.join(out, "count.log")
        subprocess.check_call(["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", "-E", "LD_LIBRARY_PATH=" + lib,
                               "-plugin", plugin, "-d", "plugin", "-D", log, exe, form, str(n)],
                              stdout=subprocess.DEVNULL)
        with open(log) as f:
            return int(f.read().split("total insns:")[1].split()[0])

    for name, command in ARM64_COMPILERS:
        exe = os.path.join(out, "insn-" + name.split()[0])
        subprocess.check_call(command + CXXFLAGS + ["-I" + os.path.join(ROOT, "src"),
                                                    os.path.join(HERE, "insn.cpp"), "-o", exe, "-ldl"])
        forms = ["neon", "portable"] + (["openssl"] if name.startswith("g++") else [])
        for form in forms:
            counts[(name, form)] = (count(exe, form, 2 * calls) - count(exe, form, calls)) / float(calls)
    return counts


def arm64_report(counts):
    g, c = [name for name, _ in ARM64_COMPILERS]
    openssl = counts[(g, "openssl")]
    lines = [ARM64_SECTION, "",
             "Guest instructions per call under qemu-user (`--arm64`; %s), each form built with setup.py's flags. "
             "Counts, not time: no arm64 CPU was at hand. OpenSSL: two `DES_set_key_unchecked` and two "
             "`DES_ecb_encrypt` calls into Debian 12's arm64 libcrypto." % machine(), "",
             "| build | form | instructions | / portable form, same compiler | / OpenSSL |", "|---|---|---|---|---|"]
    for name in (g, c):
        for form in ("neon", "portable"):
            n = counts[(name, form)]
            lines.append("| %s | %s | %.0f | %.2f | %.2f |" % (name, form, n, n / counts[(name, "portable")],
                                                               n / openssl))
    lines.append("| Debian 12's libcrypto | OpenSSL DES | %.0f | | 1.00 |" % openssl)
    return "\n".join(lines) + "\n"


def replace_section(text, heading, section):
    """text with its section under heading (to the next ## heading or the
    end) replaced by section, or section added at the end."""
    if heading not in text:
        return text.rstrip("\n") + "\n\n" + section
    head, rest = text.split(heading, 1)
    tail = rest.split("\n## ", 1)
    return head + section + ("\n## " + tail[1] if len(tail) > 1 else "")


def write_section(heading, section, keep):
    """Prints a section measured alone; where keep, writes it anew into the
    report and the page, the rest of both as they were."""
    print(section)
    if keep:
        with open(os.path.join(HERE, "results.md")) as f:
            text = replace_section(f.read(), heading, section)
        with open(os.path.join(HERE, "results.md"), "w") as f:
            f.write(text)
        update_page(text)


def libpass_level(rounds, calls):
    """Runs this script again with libpass in place of passlib."""
    target = os.path.join(BUILD, "libpass")
    if not os.path.isdir(os.path.join(target, "passlib")):
        subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", "--target", target, "libpass"])
    env = dict(os.environ, PYTHONPATH=target + os.pathsep + os.environ.get("PYTHONPATH", ""), HASHWICK_BENCH_CHILD="1")
    out = subprocess.check_output([sys.executable, __file__, "--child", str(rounds), str(calls)], env=env)
    return json.loads(out.decode())


# The loop the command is measured against: what a user would write instead.
BARE_LOOP = """import sys
from hashwick import nthash
out = sys.stdout
for line in sys.stdin.buffer:
    out.write(nthash(line.rstrip(b"\\n").decode()) + "\\n")
"""


LAUNCHER = """import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
sys.stderr.write(str(usage.ru_maxrss))
sys.exit(status >> 8)
"""


def command_level(rounds, count):
    """The hashwick command (--format nt) over count lines against BARE_LOOP
    on the same lines, run in turn: {name: median seconds}, the outputs
    checked equal, and each one's peak memory at count and at count / 10."""
    import sysconfig

    os.makedirs(BUILD, exist_ok=True)
    rng = random.Random(count)
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    paths = {}
    for n in (count // 10, count):
        paths[n] = os.path.join(BUILD, "lines-%d.txt" % n)
        with open(paths[n], "w") as f:
            for _ in range(n):
                f.write("".join(rng.choice(alphabet) for _ in range(rng.randint(6, 14))) + "\n")
    script = os.path.join(sysconfig.get_path("scripts"), "hashwick")
    commands = {"hashwick --format nt": [script, "--format", "nt"], "bare loop": [sys.executable, "-c", BARE_LOOP]}

    def run(argv, path):
        """(seconds, peak resident KiB, output) of one run. Linux counts a
        child's memory before its exec in its peak, so a lean interpreter
        starts it and reports the peak."""
        with open(path, "rb") as stdin:
            start = time.perf_counter()
            proc = subprocess.run([sys.executable, "-S", "-c", LAUNCHER] + argv, stdin=stdin,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            seconds = time.perf_counter() - start
        assert proc.returncode == 0, argv
        return seconds, int(proc.stderr), proc.stdout

    outputs = {name: run(argv, paths[count])[2] for name, argv in commands.items()}
    assert len(set(outputs.values())) == 1 and outputs["bare loop"].count(b"\n") == count
    samples = {name: [] for name in commands}
    order = list(commands)
    for _ in range(rounds):
        random.shuffle(order)
        for name in order:
            samples[name].append(run(commands[name], paths[count])[0])
    result = {name: sorted(s)[len(s) // 2] for name, s in samples.items()}
    for n in (count // 10, count):
        result["memory %d" % n] = run(commands["hashwick --format nt"], paths[n])[1]
    result["count"] = count
    return result


def command_report(cmd):
    count, small = cmd["count"], cmd["count"] // 10
    return "\n".join([
        "## The command over %s lines" % format(count, ","), "",
        "Each a new process reading the same file of 6 to 14-character passwords, run in turn; "
        "median seconds of each, and the command's peak resident memory.", "",
        "| run | seconds | over the bare loop |", "|---|---|---|",
        "| `hashwick --format nt` | %.2f | %.2f |" % (cmd["hashwick --format nt"],
                                                     cmd["hashwick --format nt"] / cmd["bare loop"]),
        "| a bare Python loop writing `nthash` of each line | %.2f | 1.00 |" % cmd["bare loop"], "",
        "Peak memory of the command: %.1f MiB over %s lines, %.1f MiB over %s." % (
            cmd["memory %d" % small] / 1024, format(small, ","), cmd["memory %d" % count] / 1024,
            format(count, ",")), ""])


def machine():
    """The CPU's model name, with its family and model numbers where Linux
    gives them (a virtual machine's name can say little more than the
    vendor), the cores, the interpreter, the compiler and its flags."""
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            info = dict(line.split(":", 1) for line in f.read().split("\n\n")[0].splitlines() if ":" in line)
        info = {k.strip(): v.strip() for k, v in info.items()}
        cpu = info["model name"]
        if "cpu family" in info and "model" in info:
            cpu += " (family %s, model %s)" % (info["cpu family"], info["model"])
    except (OSError, KeyError):
        pass
    gxx = subprocess.check_output(["g++", "--version"]).decode().splitlines()[0]
    return "%s, %d cores; Python %s; %s; flags %s" % (cpu, os.cpu_count(), platform.python_version(), gxx,
                                                     " ".join(CXXFLAGS))


def report(py, lib, native, threads=None, cmd=None):
    peers_ = sorted(set(k.split("|")[0] for k in py) - {"hashwick", "floor", "before", "nognu"})
    keys = ["%d %s" % (n, kind) for n in PASSWORDS for kind in ("str", "bytes")]
    get = lambda who, name, key, src=py: src.get("|".join((who, name, key)))
    fmt = lambda v: "%.0f" % v if v is not None and v >= 100 else ("%.1f" % v if v is not None else "n/a")
    lines = ["# hashwick benchmark", "", "Machine: " + machine(), "",
             "## Python level: median ns per call", "",
             "| candidate | function | " + " | ".join(keys) + " |", "|---|---|" + "---|" * len(keys)]
    rows = [("floor", "floor")] + [("hashwick", n) for n in ("lmhash", "nthash", "hash")]
    for who in ("before", "nognu"):
        if get(who, "lmhash", keys[0]):
            rows += [(who, n) for n in ("lmhash", "nthash", "hash")]
    rows += [(p, n) for p in peers_ for n in ("lmhash", "nthash")]
    label = {"before": "hashwick at %s%s" % (BEFORE, BEFORE_NOTE), "nognu": NOGNU_LABEL}
    for who, name in rows:
        lines.append("| %s | %s | %s |" % (label.get(who, who), name,
                                          " | ".join(fmt(get(who, name, k)) for k in keys)))
    for name in ("lmhash", "nthash"):
        if lib.get("passlib|%s|8 str" % name):
            lines.append("| libpass | %s | %s |" % (name, " | ".join(fmt(lib.get("passlib|%s|%s" % (name, k)))
                                                                   for k in keys)))
    key = "8 str"
    floor = get("floor", "floor", key)
    lm, nt, both = (get("hashwick", n, key) for n in ("lmhash", "nthash", "hash"))
    lines += ["", "## Ratios, 8-character str password", "",
              "| measure | ratio |", "|---|---|",
              "| lmhash / floor | %.2f |" % (lm / floor),
              "| nthash / floor | %.2f |" % (nt / floor),
              "| hash / (lmhash + nthash) | %.2f |" % (both / (lm + nt)),
              "| nthash 40 chars / 8 chars | %.2f |" % (get("hashwick", "nthash", "40 str") / nt),
              "| lmhash 40 chars / 14 chars | %.2f |" % (get("hashwick", "lmhash", "40 str")
                                                         / get("hashwick", "lmhash", "14 str"))]
    for name in ("lmhash", "nthash", "hash"):
        if get("before", name, key):
            lines.append("| %s now / at %s | %.2f |" % (name, BEFORE, get("hashwick", name, key)
                                                        / get("before", name, key)))
    for name in ("lmhash", "nthash", "hash"):
        if get("nognu", name, key):
            lines.append("| %s, MSVC stand-in / this build | %.2f |" % (name, get("nognu", name, key)
                                                                          / get("hashwick", name, key)))
    for p in peers_:
        for name, ours in (("lmhash", lm), ("nthash", nt)):
            if get(p, name, key):
                lines.append("| %s %s / hashwick | %.1f |" % (p, name, get(p, name, key) / ours))
    for name in ("lmhash", "nthash"):
        if lib.get("passlib|%s|8 str" % name):
            lines.append("| libpass %s / hashwick | %.1f |" % (
                name, lib["passlib|%s|8 str" % name] / lib["hashwick|%s|8 str" % name]))
    lines += ["", "## Native level: median ns per call", "",
              "| operation | hashwick | OpenSSL | hashwick / OpenSSL |", "|---|---|---|---|"]
    rows = [("E_P16 (two DES keys and blocks), as dispatched", "E_P16", "openssl_des"),
            ("E_P16, portable form", "E_P16_portable", "openssl_des"),
            ("E_P16, AVX2 form", "E_P16_avx2", "openssl_des"),
            ("E_P16 at %s%s" % (BEFORE, " (table-driven, variable-time)" if BEFORE_NOTE else ""), "E_P16_before",
             "openssl_des"),
            ("MD4 of 16 bytes", "mdfour_16", "openssl_md4_16"),
            ("MD4 of 1 MiB", "mdfour_1mib", "openssl_md4_1mib")]
    for label_, ours, theirs in rows:
        if ours in native:
            lines.append("| %s | %s | %s | %.2f |" % (label_, fmt(native[ours]), fmt(native[theirs]),
                                                      native[ours] / native[theirs]))
    if "E_P16_portable_gxx_gnu" in native:
        lines += ["", "## E_P16 by build and form: median ns per call, over OpenSSL's DES", "",
                  "The DES unit built by each compiler, with GNU extensions and as other compilers (MSVC) get "
                  "it (`-DHASHWICK_NO_GNU_EXTENSIONS`), each form called directly, all in one process.", "",
                  "| compiler | build | form | ns | / OpenSSL |", "|---|---|---|---|---|"]
        for form in ("portable", "avx2"):
            for name in BUILDS:
                key = "E_P16_%s_%s" % (form, name)
                if key in native:
                    lines.append("| %s | %s | %s | %s | %.2f |" % (
                        BUILD_LABELS[name] + (form.replace("avx2", "AVX2"), fmt(native[key]),
                                              native[key] / native["openssl_des"])))
        lines += ["", "| clang++ over g++, portable form | GNU | MSVC stand-in |", "|---|---|---|"]
        for label_, prefix in (("E_P16", "E_P16_portable_"), ("key schedules, both keys", "part_schedule_portable_")):
            lines.append("| %s | %.2f | %.2f |" % (label_, native[prefix + "clang_gnu"] / native[prefix + "gxx_gnu"],
                                                    native[prefix + "clang_nognu"] / native[prefix + "gxx_nognu"]))
    forms = [f for f in ("portable", "avx2") if "part_rounds_" + f in native]
    if forms:
        lines += ["", "## Parts of E_P16: median ns per call", "",
                  "Each part timed alone, calls independent of each other. The AVX2 form's parts add up "
                  "to more than its whole: it makes each round's keys during the round before, in the "
                  "vector units the rounds leave idle. A scrub's stores overlap the work after it.", "",
                  "| part | " + " | ".join(f.replace("avx2", "AVX2") for f in forms) + " |",
                  "|---|" + "---|" * len(forms)]
        parts = [("key schedules, both keys", "part_schedule_"),
                 ("initial permutation (of the fixed plaintext: made at compile time)", None),
                 ("16 rounds, both blocks", "part_rounds_"), ("final permutations, both blocks", "part_final_"),
                 ("stack scrub after the form", "part_scrub_"), ("whole E_P16", "E_P16_")]
        for label_, prefix in parts:
            lines.append("| %s | %s |" % (label_, " | ".join(fmt(native[prefix + f]) if prefix else "0"
                                                             for f in forms)))
    mib = lambda ns: (1 << 20) / ns * 1e9 / (1 << 20)
    lines.append("")
    lines.append("MD4 throughput on 1 MiB: hashwick %.0f MiB/s, OpenSSL %.0f MiB/s." % (
        mib(native["mdfour_1mib"]), mib(native["openssl_md4_1mib"])))
    if threads:
        names = SCALED
        lines += ["", "## Threads: 8-character str password, a str object per thread", "",
                  "Calls per second with two threads over calls per second with one (2 cores); one "
                  "thread's time per call, the floor's in ns and the others' over that interpreter's floor.", "",
                  "| interpreter | " + " | ".join("%s 2/1" % n for n in names) + " | floor ns | "
                  + " | ".join("%s / floor" % n for n in names[1:]) + " |", "|---|" + "---|" * 8]
        for label_, rates in threads.items():
            scale = ["%.2f" % (rates[n + "|2"] / rates[n + "|1"]) for n in names]
            cost = ["%.2f" % (rates["floor|1"] / rates[n + "|1"]) for n in names[1:]]
            lines.append("| %s | %s | %.1f | %s |" % (label_, " | ".join(scale), 1e9 / rates["floor|1"],
                                                      " | ".join(cost)))
    if cmd:
        lines += ["", command_report(cmd).rstrip("\n")]
    return "\n".join(lines) + "\n"


PAGE = os.path.join(ROOT, "docs", "performance.md")
PAGE_START = "<!-- benchmark results: written by benchmarks/bench.py -->\n"
PAGE_END = "<!-- end of benchmark results -->\n"


def update_page(text):
    """Puts the report between the performance page's markers, under its "Results" heading."""
    with open(PAGE) as f:
        page = f.read()
    head, rest = page.split(PAGE_START, 1)
    tail = rest.split(PAGE_END, 1)[1]
    # The report without its title, one level down: the page has its own.
    body = text.split("\n", 2)[2].replace("## ", "### ")
    # The charts stay where bench.py writes them; the page is one folder down.
    body = body.replace("### Python level", "![Per-call time of each candidate, log scale](../benchmarks/results.png)"
                        "\n\n### Python level", 1)
    body = body.replace("### Threads", "![Scaling to two threads, with and without the GIL](../benchmarks/threads.png)"
                        "\n\n### Threads", 1)
    with open(PAGE, "w") as f:
        f.write(head + PAGE_START + body + PAGE_END + tail)


def chart(py, lib, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    bars = [("floor", py["floor|floor|8 str"])]
    label = {"before": "hashwick\nat " + BEFORE}
    ours = {"hashwick", "floor", "before", "nognu"}
    for who in ["hashwick", "before"] + sorted(set(k.split("|")[0] for k in py) - ours):
        for name in ("lmhash", "nthash"):
            if "%s|%s|8 str" % (who, name) in py:
                bars.append(("%s\n%s" % (label.get(who, who), name), py["%s|%s|8 str" % (who, name)]))
    for name in ("lmhash", "nthash"):
        if "passlib|%s|8 str" % name in lib:
            bars.append(("libpass\n%s" % name, lib["passlib|%s|8 str" % name]))
    fig, ax = plt.subplots(figsize=(11, 4.5))
    colors = ["#888888"] + ["#1f77b4" if b[0].startswith("hashwick") else "#ff7f0e" for b in bars[1:]]
    ax.bar(range(len(bars)), [b[1] for b in bars], color=colors)
    ax.set_yscale("log")
    ax.set_xticks(range(len(bars)))
    ax.set_xticklabels([b[0] for b in bars], fontsize=8)
    ax.set_ylabel("ns per call (log scale)")
    ax.set_title("LM and NT hash of an 8-character str password, Python %s" % platform.python_version())
    for i, (_, v) in enumerate(bars):
        ax.text(i, v * 1.1, "%.0f" % v, ha="center", fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def threads_chart(threads, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = SCALED
    fig, ax = plt.subplots(figsize=(8, 4))
    width = 0.8 / len(threads)
    for i, (label, rates) in enumerate(threads.items()):
        ratios = [rates[n + "|2"] / rates[n + "|1"] for n in names]
        ax.bar([x + i * width for x in range(len(names))], ratios, width, label=label)
        for x, r in enumerate(ratios):
            ax.text(x + i * width, r + 0.02, "%.2f" % r, ha="center", fontsize=8)
    ax.axhline(2, color="#888888", linestyle="--", linewidth=1)
    ax.set_xticks([x + width * (len(threads) - 1) / 2 for x in range(len(names))])
    ax.set_xticklabels(names)
    ax.set_ylabel("calls per second, 2 threads / 1")
    ax.set_title("Scaling to two threads, 8-character str password")
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)


KEPT = "Kept from the last run with `--threads`: a run without it does not measure threads."


def keep_threads_section(text):
    """The new report with the threads section of the one it replaces, which
    only a run with --threads (and its two interpreters) measures anew."""
    try:
        with open(os.path.join(HERE, "results.md")) as f:
            old = f.read()
    except IOError:
        return text
    if "\n## Threads" not in old:
        return text
    section = "## Threads" + old.split("\n## Threads", 1)[1].split("\n## ", 1)[0].rstrip("\n")
    if KEPT not in section:
        head, rest = section.split("\n\n", 1)
        section = head + "\n\n" + KEPT + "\n\n" + rest
    at = text.find("\n## The command over")
    return text.rstrip("\n") + "\n\n" + section + "\n" if at < 0 else (
        text[:at].rstrip("\n") + "\n\n" + section + "\n" + text[at:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer rounds, for a smoke run")
    parser.add_argument("--threads", nargs="*", metavar="PYTHON",
                        help="also measure scaling to two threads in each (default: benchmarks/cpythons' pair)")
    parser.add_argument("--command", action="store_true",
                        help="only the command against a bare loop: its section of the report, written anew")
    parser.add_argument("--arm64", action="store_true",
                        help="only the arm64 instruction counts: their section of the report, written anew")
    parser.add_argument("--audit", action="store_true",
                        help="only `hashwick audit` beside its peers, on generated data: its section, written anew")
    parser.add_argument("--mca", action="store_true",
                        help="only llvm-mca's cycles per E_P16 call by CPU model: their section, written anew")
    parser.add_argument("--sid-root", metavar="DIR", help="with --mca, a Debian sid root whose llvm-mca is used too")
    parser.add_argument("--sid-mca", metavar="PROGRAM", default="llvm-mca", help="that root's llvm-mca program")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="with --audit, the data's sizes times this (the report is written only at 1)")
    parser.add_argument("--child", nargs=2, type=int, help=argparse.SUPPRESS)
    parser.add_argument("--scaling-child", nargs=2, type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        json.dump(python_level(*args.child), sys.stdout)
        return
    if args.scaling_child:
        json.dump(scaling_level(*args.scaling_child), sys.stdout)
        return
    if args.arm64:
        write_section(ARM64_SECTION, arm64_report(arm64_level(200 if args.quick else 2000)), not args.quick)
        return
    if args.mca:
        import mca

        commands = mca.host_commands()
        if args.sid_root:
            commands.update(mca.sid_command(args.sid_root, args.sid_mca))
        write_section(mca.SECTION, mca.report(mca.measure(CXXFLAGS, commands)), True)
        return
    if args.audit:
        import audit

        section = audit.measure(args.scale, 1 if args.quick else 3)
        write_section(audit.SECTION, section, args.scale == 1 and not args.quick)
        return
    if args.command:
        section = command_report(command_level(3 if args.quick else 11, 10**5 if args.quick else 10**6))
        print(section)
        if not args.quick:
            # Only this section of the report and the page is measured anew.
            with open(os.path.join(HERE, "results.md")) as f:
                text = f.read().split("\n## The command over", 1)[0].rstrip("\n") + "\n\n" + section
            with open(os.path.join(HERE, "results.md"), "w") as f:
                f.write(text)
            update_page(text)
        return
    rounds, calls = (5, 2000) if args.quick else (61, 20000)
    py = python_level(rounds, calls)
    lib = libpass_level(rounds, calls)
    native = native_level(7 if args.quick else 31)
    threads = None
    if args.threads is not None:
        pair = [os.path.join(ROOT, "build", "bench", "cpython-gil", "install", "bin", "python3.13"),
                os.path.join(ROOT, "build", "bench", "cpython-nogil", "install", "bin", "python3.13t")]
        threads = threads_level(args.threads or pair, 5 if args.quick else 21, calls * 5)
        threads_chart(threads, os.path.join(HERE, "threads.png"))
    cmd = command_level(3 if args.quick else 11, 10**5 if args.quick else 10**6)
    text = report(py, lib, native, threads, cmd)
    if threads is None and not args.quick:
        text = keep_threads_section(text)
    if not args.quick:
        # Only --arm64 counts arm64's instructions, only --mca runs llvm-mca,
        # and only --audit runs the audit: their last figures are kept.
        import mca

        with open(os.path.join(HERE, "results.md")) as f:
            old = f.read()
        for heading in (ARM64_SECTION, mca.SECTION, "## The audit\n"):
            if heading in old:
                kept = heading + old.split(heading, 1)[1].split("\n## ", 1)[0]
                text = replace_section(text, heading, kept.rstrip("\n") + "\n")
    with open(os.path.join(HERE, "results.md"), "w") as f:
        f.write(text)
    chart(py, lib, os.path.join(HERE, "results.png"))
    update_page(text)
    print(text)


if __name__ == "__main__":
    main()
