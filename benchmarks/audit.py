"""`hashwick audit` on a generated domain, beside its peers.

    python benchmarks/bench.py --audit [--scale 0.01] [--quick]

Data, made once into build/bench-audit/<sizes>/ and reused while its
parameters match (params.json is written last): a secretsdump file of
100,000 accounts, a word list of 10,000,000 words and a leaked list of
100,000,000 uniform hashes ordered by hash, HASH:COUNT with CRLF and counts
from 1 to 10 digits (about 3.7 GB), written as it is generated, in bounded
memory. --scale multiplies the three sizes.

Measured in each round, the three in random order, each a new process:
the audit (`hashwick audit DUMP --words WORDS --pwned LIST --json`, with
its phases timed by wrapping its own functions), a plain single-threaded
script doing the same job (benchmarks/plain_audit.py), and Debian's hashcat
cracking the dump's NT hashes with the same word list on the CPU (pocl),
after a first run that compiles its kernels and caches the word list. The
audit's and the script's findings must agree, and what hashcat cracks must
be what the script cracks. Beside them: reads per leaked-list lookup,
interpolation against bisection. The page cache is warm: the files were
just written or read.
"""
import json
import os
import random
import shutil
import string
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(ROOT, "build", "bench-audit")
SECTION = "## The audit"
FULL = {"accounts": 100000, "words": 10000000, "leaked": 100000000}
# Bump when the generator changes: data made by another version is made anew.
GENERATOR = 1
EMPTY_NT = "31D6CFE0D16AE931B73C59D7E0C089C0"
NO_LM = "aad3b435b51404eeaad3b435b51404ee"
WORD_LETTERS = string.ascii_lowercase + string.digits
STRONG_LETTERS = string.ascii_letters + string.digits + "!#%&*+-=?@^_~"
HASHCAT = ["hashcat", "-m", "1000", "-a", "0", "-D", "1", "--potfile-disable", "--quiet",
           "--session", "hashwick-bench-audit", "--outfile-format", "1,2"]
# Starts the measured process, waits for it, and writes its peak resident
# memory (KiB) to argv[1]: Linux counts a child's memory before its exec in
# its peak, so a lean interpreter forks it.
LAUNCHER = """import os, sys
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss))
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
"""


def parameters(scale):
    p = dict((k, max(10, int(round(v * scale)))) for k, v in FULL.items())
    p.update(seed=32, generator=GENERATOR)
    return p


def log(text):
    sys.stderr.write("[audit bench] %s\n" % text)
    sys.stderr.flush()


# The data.


def uniform_sorted(n, rng):
    """n uniform 128-bit values in increasing order, one at a time: each the
    least of those left, drawn above the one before (the order statistics of
    n uniforms), its low bits random below a double's precision."""
    x, prev = 0.0, -1
    rand, bits = rng.random, rng.getrandbits
    top = (1 << 53) - 1
    for left in range(n, 0, -1):
        x = 1.0 - (1.0 - x) * rand() ** (1.0 / left)
        key = (min(int(x * (1 << 53)), top) << 75) | bits(75)
        prev = key = max(key, prev + 1)
        yield key


def leaked_count(rng):
    """Times seen: mostly a few, some in the millions, at most 10 digits."""
    return min(int(rng.paretovariate(0.5)), 9999999999)


def write_words(path, n, wanted, rng):
    """n random words, one a line; {index: word} of the indices in wanted."""
    chosen = {}
    choices, randint = rng.choices, rng.randint
    with open(path, "w", newline="") as f:
        for start in range(0, n, 100000):
            chunk = ["".join(choices(WORD_LETTERS, k=randint(6, 12))) for _ in range(min(100000, n - start))]
            for i in wanted.intersection(range(start, start + len(chunk))):
                chosen[i] = chunk[i - start]
            chunk.append("")
            f.write("\n".join(chunk))
    return chosen


def plan_accounts(n, words, rng):
    """[(name, kind, disabled)] and the word indices the weak accounts take.
    Proportions: 2% machine accounts (a tenth of them with the default
    password), and among users 1% empty, 10% weak, 0.5% name as password,
    2% in shared groups of 2 to 5, 3% with their password in their history;
    3% of all disabled."""
    machines = max(1, n // 50)
    kinds = []
    for share, kind in ((0.01, "empty"), (0.10, "weak"), (0.005, "username"), (0.02, "shared"), (0.03, "history")):
        kinds += [kind] * int((n - machines) * share)
    kinds += ["strong"] * (n - machines - len(kinds))
    rng.shuffle(kinds)
    plan = [("CORP\\user%06d" % i, kind, rng.random() < 0.03) for i, kind in enumerate(kinds)]
    plan += [("CORP\\WS%06d$" % i, "default" if rng.random() < 0.1 else "machine", rng.random() < 0.03)
             for i in range(machines)]
    wanted = dict((name, rng.randrange(words)) for name, kind, _ in plan if kind == "weak")
    return plan, wanted


def strong(rng, size=16):
    return "".join(rng.choices(STRONG_LETTERS, k=size))


def write_dump(path, plan, weak_words, rng):
    """The secretsdump file (with -pwd-last-set -user-status); the accounts'
    distinct NT hashes, and those of the leaked ones with their counts."""
    from hashwick import nthash

    lines, hashes, leaked = [], set(), {EMPTY_NT: 3000000}
    shared_left, shared_nt = 0, None
    for rid, (name, kind, disabled) in enumerate(plan, 1000):
        user = name.rpartition("\\")[2]
        if kind == "empty":
            password = ""
        elif kind == "weak":
            password = weak_words[name]
        elif kind == "username":
            password = user
        elif kind == "default":
            password = user[:-1].lower()
        elif kind == "machine":
            password = strong(rng, 64)
        else:
            password = strong(rng)
        nt = nthash(password)
        if kind == "shared":
            if not shared_left:
                shared_left, shared_nt = rng.randint(2, 5), nt
            nt, shared_left = shared_nt, shared_left - 1
        tail = " (pwdLastSet=2024-%02d-%02d 09:%02d) (status=%s)" % (
            rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 59), "Disabled" if disabled else "Enabled")
        lines.append("%s:%d:%s:%s:::%s\n" % (name, rid, NO_LM, nt.lower(), tail))
        if kind == "history":
            lines.append("%s_history0:%d:%s:%s:::\n" % (name, rid, NO_LM, nt.lower()))
        if nt != EMPTY_NT:
            hashes.add(nt)
        # Every weak word and a third of the others have leaked.
        if nt != EMPTY_NT and (kind in ("weak", "username", "default") or rng.random() < 0.3):
            leaked.setdefault(nt, leaked_count(rng) * (100 if kind == "weak" else 1))
    with open(path, "w") as f:
        f.write("".join(lines))
    return hashes, leaked


def write_leaked(path, n, planted, rng):
    """n lines ordered by hash: the planted {hash: count} among uniform ones."""
    planted = sorted((int(h, 16), c) for h, c in planted.items())
    at, written = 0, 0
    with open(path, "w", newline="") as f:
        chunk = []
        for key in uniform_sorted(n - len(planted), rng):
            while at < len(planted) and planted[at][0] <= key:
                chunk.append("%032X:%d\r\n" % planted[at])
                at += 1
            if at and planted[at - 1][0] == key:
                continue
            chunk.append("%032X:%d\r\n" % (key, leaked_count(rng)))
            if len(chunk) >= 100000:
                f.write("".join(chunk))
                written += len(chunk)
                chunk = []
                if written % (n // 10 or 1) < 100000:
                    log("leaked list: %d%%" % (100 * written // n))
        chunk += ["%032X:%d\r\n" % p for p in planted[at:]]
        f.write("".join(chunk))


def make_data(p):
    """The folder of generated data for parameters p, made if needed."""
    folder = os.path.join(DATA, "a%(accounts)d-w%(words)d-p%(leaked)d" % p)
    stamp = os.path.join(folder, "params.json")
    try:
        with open(stamp) as f:
            if json.load(f) == p:
                return folder
    except (OSError, ValueError):
        pass
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    rng = random.Random(p["seed"])
    start = time.perf_counter()
    plan, wanted = plan_accounts(p["accounts"], p["words"], rng)
    log("words: %d" % p["words"])
    chosen = write_words(os.path.join(folder, "words.txt"), p["words"], set(wanted.values()), rng)
    weak_words = dict((name, chosen[i]) for name, i in wanted.items())
    hashes, planted = write_dump(os.path.join(folder, "dump.txt"), plan, weak_words, rng)
    with open(os.path.join(folder, "hashes.txt"), "w") as f:
        f.write("".join(h + "\n" for h in sorted(hashes)))
    log("leaked list: %d hashes" % p["leaked"])
    write_leaked(os.path.join(folder, "pwned.txt"), p["leaked"], planted, rng)
    with open(stamp, "w") as f:
        json.dump(p, f)
    log("data made in %.0f s" % (time.perf_counter() - start))
    return folder


# The runs.


def tree_memory(root):
    """KiB held by root's descendants: their proportional set sizes (shared
    pages split among them), or resident sizes where the kernel has no
    smaps_rollup."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    total, todo = 0, list(children.get(root, []))
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        for name, field in (("smaps_rollup", "Pss:"), ("status", "VmRSS:")):
            try:
                with open("/proc/%d/%s" % (pid, name)) as f:
                    total += next(int(line.split()[1]) for line in f if line.startswith(field))
                break
            except (OSError, StopIteration):
                continue
    return total


def run(argv, out_path, cwd=None):
    """(seconds, peak KiB of the process, peak KiB of its tree sampled every
    0.1 s, exit status) of one run, its standard output into out_path."""
    rss = out_path + ".rss"
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen([sys.executable, "-S", "-c", LAUNCHER, rss] + argv, stdout=out, cwd=cwd)
        peak = 0
        while proc.poll() is None:
            peak = max(peak, tree_memory(proc.pid))
            time.sleep(0.1)
        seconds = time.perf_counter() - start
    with open(rss) as f:
        return seconds, int(f.read()), peak, proc.returncode


def phases_child(argv):
    """Runs the audit in this process with its phases timed: argv[0] is
    where the timings go, the rest the command's arguments."""
    start = time.perf_counter()
    import hashwick_cli
    from hashwick_cli import audit as core

    spent = {}
    for name in ("read_dumps", "word_pass", "search_leaked"):
        func = getattr(core, name, None)
        if func is None:
            continue

        def timed(*args, _func=func, _name=name, **kwargs):
            t = time.perf_counter()
            try:
                return _func(*args, **kwargs)
            finally:
                spent[_name] = spent.get(_name, 0.0) + time.perf_counter() - t

        setattr(core, name, timed)
    status = hashwick_cli.main(["audit"] + argv[1:])
    spent["total"] = time.perf_counter() - start
    with open(argv[0], "w") as f:
        json.dump(spent, f)
    return status


def hashcat_available():
    """None if hashcat runs here, else why not."""
    if not shutil.which("hashcat"):
        return "hashcat is not installed (apt-get install hashcat pocl-opencl-icd)"
    try:
        info = subprocess.run(["hashcat", "-I", "-D", "1"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "hashcat -I failed: %s" % e
    if b"Device ID" not in info.stdout and b"Backend Device ID" not in info.stdout:
        return "hashcat finds no OpenCL CPU device (pocl-opencl-icd?): %s" % info.stdout.decode(errors="replace")[-300:]
    return None


def findings_of(path):
    with open(path) as f:
        result = json.load(f)
    return result, dict((name, sorted((e["account"], e.get("count")) for e in entries))
                        for name, entries in result["findings"].items())


def lookups(folder):
    """The distinct NT hashes the audit looks up: enabled accounts' with a password."""
    hashes = set()
    with open(os.path.join(folder, "dump.txt")) as f:
        for line in f:
            fields = line.split(":")
            if "_history" not in fields[0] and "(status=Disabled)" not in line and fields[3].upper() != EMPTY_NT:
                hashes.add(fields[3].upper())
    return sorted(hashes)


def reads_per_lookup(folder, hashes, plain):
    """{search: (reads per lookup, microseconds per lookup)} over hashes, in this process."""
    sys.path.insert(0, ROOT)
    from hashwick_cli.leaked import LeakedList

    shuffled = random.Random(1).sample(hashes, len(hashes))
    path = os.path.join(folder, "pwned.txt")
    found = {}
    for label, search, order in (("interpolation, sorted (as the audit looks up)", "interpolation", hashes),
                                 ("interpolation, random order", "interpolation", shuffled),
                                 ("bisection over 4 KiB blocks, random order", "binary", shuffled)):
        with LeakedList(path, search=search) as pwned:
            start, t = pwned.reads, time.perf_counter()
            for h in order:
                pwned.count(h)
            found[label] = ((pwned.reads - start) / float(len(order)),
                            (time.perf_counter() - t) / len(order) * 1e6)
    found["the plain script's binary search over bytes, line probes"] = (plain["probes"] / float(plain["lookups"]),
                                                                         None)
    return found


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def measure(scale, rounds):
    """The audit section of the report, measured on data for scale."""
    p = parameters(scale)
    folder = make_data(p)
    files = dict((name, os.path.join(folder, name)) for name in ("dump.txt", "words.txt", "pwned.txt", "hashes.txt"))
    sizes = dict((name, os.path.getsize(path)) for name, path in files.items())
    out = os.path.join(folder, "out")
    os.makedirs(out, exist_ok=True)
    audit_args = [files["dump.txt"], "--words", files["words.txt"], "--pwned", files["pwned.txt"], "--json"]
    timings = os.path.join(out, "phases.json")
    cracked = os.path.join(out, "hashcat.txt")
    candidates = {
        "audit": [sys.executable, __file__, "--phases-child", timings] + audit_args,
        "plain": [sys.executable, os.path.join(HERE, "plain_audit.py"), files["dump.txt"], files["words.txt"],
                  files["pwned.txt"]],
    }
    why_not = hashcat_available()
    if why_not is None:
        candidates["hashcat"] = HASHCAT + ["-o", cracked, files["hashes.txt"], files["words.txt"]]
        # Compiles the kernels (about half a minute the first time) and caches the word list.
        log("hashcat warm-up")
        if os.path.exists(cracked):
            os.remove(cracked)
        run(candidates["hashcat"], os.path.join(out, "hashcat.stdout"))
    else:
        log("hashcat left out: " + why_not)
    samples = dict((name, []) for name in candidates)
    phases = []
    order = list(candidates)
    for r in range(rounds):
        random.shuffle(order)
        for name in order:
            if name == "hashcat" and os.path.exists(cracked):
                os.remove(cracked)
            seconds, rss, tree, status = run(candidates[name], os.path.join(out, name + ".stdout"), cwd=ROOT)
            # The audit says 1 when it finds something; hashcat, when it cracked less than all.
            if status not in (0, 1):
                raise SystemExit("%s exited with %d" % (name, status))
            log("round %d: %s %.2f s, %.0f MiB" % (r + 1, name, seconds, rss / 1024.0))
            samples[name].append((seconds, rss, tree))
            if name == "audit":
                with open(timings) as f:
                    phases.append(json.load(f))
    audit_result, audit = findings_of(os.path.join(out, "audit.stdout"))
    plain_result, plain = findings_of(os.path.join(out, "plain.stdout"))
    agree = dict((name, audit.get(name) == plain[name]) for name in ("empty", "weak", "leaked", "history"))
    hashcat_agrees = None
    if "hashcat" in candidates:
        with open(cracked) as f:
            hashcat_agrees = sorted(set(line.split(":", 1)[0].upper() for line in f)) == plain_result["cracked"]
    hashes = lookups(folder)
    reads = reads_per_lookup(folder, hashes, plain_result)
    figures = {
        "parameters": p, "sizes": sizes, "rounds": rounds,
        "seconds": dict((name, median(s[0] for s in runs)) for name, runs in samples.items()),
        "peak": dict((name, max(s[1] for s in runs)) for name, runs in samples.items()),
        "tree": dict((name, max(s[2] for s in runs)) for name, runs in samples.items()),
        "phases": dict((k, median(ph.get(k, float("nan")) for ph in phases)) for k in phases[0]) if phases else {},
        "agree": agree, "hashcat_agrees": hashcat_agrees, "hashcat": why_not, "reads": reads,
        "found": dict((name, len(entries)) for name, entries in audit.items()), "accounts": audit_result["accounts"],
        "cracked": len(plain_result["cracked"]), "lookups": len(hashes),
    }
    with open(os.path.join(out, "figures.json"), "w") as f:
        json.dump(figures, f, indent=1)
    return report(figures)


def report(fig):
    p, s, peak, tree, ph = fig["parameters"], fig["seconds"], fig["peak"], fig["tree"], fig["phases"]
    mib = lambda kib: kib / 1024.0
    words_pass = ph.get("word_pass")
    lines = [SECTION, "",
             "`python benchmarks/bench.py --audit%s`: %s accounts in secretsdump's lines (none storing an LM "
             "hash), %s words (%.0f MB), a leaked list of %s uniform hashes ordered by hash (%.2f GB, counts of 1 "
             "to 10 digits), the page cache warm. Each run a new process, the three in random order; median of %d "
             "rounds. Peak memory: the process's own (wait4), and its process tree's, the proportional set sizes "
             "of the process and its workers summed, sampled every 0.1 s." % (
                 "" if p["accounts"] == FULL["accounts"] else " --scale %g" % (p["accounts"] / float(FULL["accounts"])),
                 format(p["accounts"], ","), format(p["words"], ","), fig["sizes"]["words.txt"] / 1e6,
                 format(p["leaked"], ","), fig["sizes"]["pwned.txt"] / 1e9, fig["rounds"]), "",
             "| run | seconds | over the audit | peak MiB | tree peak MiB |", "|---|---|---|---|---|"]
    labels = {"audit": "`hashwick audit DUMP --words WORDS --pwned LIST --json`",
              "plain": "a plain single-threaded script (benchmarks/plain_audit.py)",
              "hashcat": "hashcat -m 1000 -a 0 -D 1 (pocl, kernels compiled), the dump's NT hashes"}
    for name in ("audit", "plain", "hashcat"):
        if name in s:
            lines.append("| %s | %.2f | %.2f | %.0f | %.0f |" % (labels[name], s[name], s[name] / s["audit"],
                                                                mib(peak[name]), mib(tree[name])))
    if ph:
        lines += ["", "The audit's phases (median seconds, timed inside the process):", "",
                  "| reading the dump | word pass | leaked pass | findings and report, start-up | total |",
                  "|---|---|---|---|---|",
                  # A phase whose function the audit no longer has by that name: n/a.
                  "| %s | %s | %s | %.2f | %.2f |" % tuple(
                      ["%.2f" % ph[k] if k in ph else "n/a" for k in ("read_dumps", "word_pass", "search_leaked")]
                      + [ph["total"] - sum(ph.get(k, 0) for k in ("read_dumps", "word_pass", "search_leaked")),
                         ph["total"]])]
    lines += ["", "Reads per leaked-list lookup, over the %s distinct NT hashes the audit looks up:" % format(
        fig["lookups"], ","), "", "| search | reads per lookup | microseconds per lookup |", "|---|---|---|"]
    for label, (n, us) in fig["reads"].items():
        lines.append("| %s | %.2f | %s |" % (label, n, "%.0f" % us if us is not None else ""))
    aims = ["audit at most half the plain script's time: %s (%.2f)" % (
                "met" if s["audit"] <= s["plain"] / 2 else "NOT met", s["audit"] / s["plain"]),
            "peak memory at most 400 MB: %s (%.0f MB, tree %.0f MB)" % (
                "met" if max(peak["audit"], tree["audit"]) * 1024 <= 400e6 else "NOT met",
                peak["audit"] * 1024 / 1e6, tree["audit"] * 1024 / 1e6)]
    if "hashcat" in s and words_pass is not None:
        aims.append("word pass at most hashcat's time: %s (%.2f s against %.2f s)" % (
            "met" if words_pass <= s["hashcat"] else "NOT met", words_pass, s["hashcat"]))
    elif fig["hashcat"]:
        aims.append("hashcat not run: " + fig["hashcat"])
    checks = ["the audit and the plain script agree on %s: %s" % (
        ", ".join(sorted(fig["agree"])), "yes" if all(fig["agree"].values()) else
        "NO (" + ", ".join(k for k, v in sorted(fig["agree"].items()) if not v) + ")")]
    if fig["hashcat_agrees"] is not None:
        checks.append("hashcat cracked the same %s hashes as the script: %s" % (
            format(fig["cracked"], ","), "yes" if fig["hashcat_agrees"] else "NO"))
    lines += ["", "Aims: " + "; ".join(aims) + ".", "",
              "Checks: " + "; ".join(checks) + ". Findings: " + ", ".join(
                  "%s %s" % (name, format(n, ",")) for name, n in fig["found"].items()) + ".", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--phases-child"]:
        sys.path.insert(0, ROOT)
        sys.exit(phases_child(sys.argv[2:]))
    raise SystemExit("run through benchmarks/bench.py --audit")
