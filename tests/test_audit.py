# -*- coding: utf-8 -*-
"""hashwick audit on a generated domain (tests/audit_data.py), whose hashes
come from OpenSSL or the known answers: every finding, every input shape,
bad lines, reports and their secrets, exit statuses, and the word pass on
one worker and on several."""
import io
import json
import os
import platform
import re
import signal
import stat
import subprocess
import sys
import time

import pytest

from audit_data import EMPTY_NT, NO_LM, ORACLE, Domain, encode, lm, nt
from conftest import HERE, PY2, ctrl_c_as_default
from support import assert_page_says, epilog_blocks

import hashwick_cli

if not PY2:
    from hashwick_cli import audit, reports

pytestmark = pytest.mark.skipif(PY2, reason="the audit needs Python 3.6 or later")
FINDINGS = ["empty", "lm", "shared", "weak", "leaked", "username", "default_computer", "history"]


def run(args, stdin=b"", clock=lambda: 1700000000.0):
    """(status, stdout, stderr) of hashwick audit ARGS run in this process."""
    out, err = io.BytesIO(), io.StringIO()
    status = hashwick_cli.main(["audit"] + [str(a) for a in args], stdin=io.BytesIO(stdin), stdout=out, stderr=err,
                               clock=clock)
    return status, out.getvalue().decode("utf-8"), err.getvalue()


@pytest.fixture(scope="module")
def domain():
    return Domain(seed=7)


@pytest.fixture
def files(tmp_path, domain):
    paths = {"dump": tmp_path / "corp.ntds", "words": tmp_path / "words.txt", "pot": tmp_path / "hashcat.potfile"}
    paths["dump"].write_bytes(encode(domain.secretsdump()))
    paths["words"].write_bytes(domain.words())
    paths["pot"].write_bytes(domain.potfile())
    return paths


def audit_json(args, stdin=b""):
    status, out, err = run(list(args) + ["--json"], stdin)
    assert status in (0, 1), err
    return status, json.loads(out), err


@pytest.mark.parametrize("options", [[], ["--include-disabled"], ["--show-passwords"]])
def test_every_finding(files, domain, options):
    status, result, err = audit_json([files["dump"], "--words", files["words"], "--potfile", files["pot"]] + options)
    assert (status, err, result["skipped"], result["accounts"]) == (1, "", 0, len(domain.accounts))
    expected = domain.expected(include_disabled="--include-disabled" in options,
                               show_passwords="--show-passwords" in options)
    assert list(result["findings"]) == FINDINGS
    for name in FINDINGS:
        assert result["findings"][name] == expected[name], name
    assert all(expected[name] for name in FINDINGS if name != "leaked")


@pytest.mark.thread_unsafe(reason="writes its dumps in the test")
@pytest.mark.parametrize("shape", ["no suffixes", "crlf", "utf-16", "utf-8 bom", "pwdump", "smbpasswd",
                                   "two files and stdin"])
def test_every_input_shape(tmp_path, files, domain, shape):
    history, statuses, stdin = True, True, b""
    if shape == "no suffixes":
        lines = domain.secretsdump(suffixes=False)
    elif shape in ("crlf", "utf-16", "utf-8 bom"):
        lines = domain.secretsdump()
    elif shape == "pwdump":
        lines, history, statuses = domain.pwdump(), False, False
    elif shape == "smbpasswd":
        lines, history = domain.smbpasswd(), False
    dumps = [tmp_path / "dump"]
    if shape == "two files and stdin":
        lines = domain.secretsdump()
        # Cut between accounts, never between an account and its history.
        cuts = [i for i, line in enumerate(lines) if "_history" not in line]
        a, b = cuts[len(cuts) // 3], cuts[2 * len(cuts) // 3]
        (tmp_path / "one").write_bytes(encode(lines[:a]))
        (tmp_path / "two").write_bytes(encode(lines[b:]))
        dumps, stdin = [tmp_path / "one", "-", tmp_path / "two"], encode(lines[a:b])
    elif shape == "utf-16":  # PowerShell's redirections write it
        dumps[0].write_bytes((u"\r\n".join(lines) + u"\r\n").encode("utf-16"))
    else:
        dumps[0].write_bytes((b"\xef\xbb\xbf" if shape == "utf-8 bom" else b"") +
                             encode(lines, u"\r\n" if shape == "crlf" else u"\n"))
    status, result, err = audit_json(dumps + ["--words", files["words"], "--potfile", files["pot"]], stdin)
    assert (err, result["skipped"], result["accounts"]) == ("", 0, len(domain.accounts))
    domain_kept = shape not in ("pwdump", "smbpasswd")
    assert result["findings"] == domain.expected(history=history, statuses=statuses, domain=domain_kept)


SAMBA_FLAGS = "[U          ]:LCT-6553F100:"
H1, H2 = "0123456789ABCDEF" * 2, "FEDCBA9876543210" * 2


@pytest.mark.parametrize("line,fields", [
    ("CORP\\a:500:%s:%s:::" % (NO_LM, H1), ("CORP\\a", H1, None, False, False)),
    ("a:500:%s:%s::: (pwdLastSet=2024-01-02 10:11) (status=Disabled)" % (H2.lower(), H1.lower()),
     ("a", H1, H2, True, False)),
    ("a:500:%s:%s::: (pwdLastSet=never)" % (NO_LM, H1), ("a", H1, None, False, False)),
    ("a:500:%s:%s::: (status=N/A)" % (NO_LM, H1), ("a", H1, None, False, False)),
    ("PC$:1105:%s:%s:::" % (NO_LM, H1), ("PC$", H1, None, False, True)),
    ("a:1000:%s:%s:%s" % ("X" * 32, H1, SAMBA_FLAGS), ("a", H1, None, False, False)),
    ("a:1000:%s:%s:[UD         ]:LCT-6553F100:" % (H2, "X" * 32), ("a", None, H2, True, False)),
    ("pc:1000:%s:%s:[W          ]:LCT-6553F100:" % ("X" * 32, H1), ("pc", H1, None, False, True)),
    # No password needed: Samba ignores the hashes.
    ("a:1000:NO PASSWORDXXXXXXXXXXXXXXXXXXXXX:NO PASSWORDXXXXXXXXXXXXXXXXXXXXX:[NU         ]:LCT-6553F100:",
     ("a", EMPTY_NT, None, False, False)),
    ("a:1000:%s:%s:[NU         ]:LCT-6553F100:" % (H2, H1), ("a", EMPTY_NT, None, False, False)),
    ("a:500:NO PASSWORD*********************:%s:::" % H1, ("a", H1, None, False, False)),
    ("a:500:%s:%s:::" % (NO_LM, H1[:31]), None),
    ("a:500:%s:%s:::" % (NO_LM, H1[:31] + "G"), None),
    ("a:x:%s:%s:::" % (NO_LM, H1), None),
    ("a:aes256-cts-hmac-sha1-96:%s" % (H1 * 2), None),
    ("a:CLEARTEXT:hunter2", None),
    ("a:500:%s:%s::: (status=Gone)" % (NO_LM, H1), None),
    ("[*] Dumping Domain Credentials (domain\\uid:rid:lmhash:nthash)", None),
])
def test_dump_lines(line, fields):
    if fields is None:
        with pytest.raises(audit.BadLine):
            audit.parse_line(line)
    else:
        assert audit.parse_line(line) == fields


@pytest.mark.thread_unsafe(reason="writes its dump in the test")
def test_bad_lines_are_named_never_shown(tmp_path, domain):
    lines = domain.secretsdump()
    bad = ["CORP\\zed:1:%s:%s:::" % ("Z" * 32, "SECRET" * 6), "secretsdump says hunter2", "a:CLEARTEXT:hunter2"]
    dump = tmp_path / "corp.ntds"
    dump.write_bytes(encode(lines[:3] + [bad[0], "", "# a comment"] + lines[3:] + bad[1:]))
    status, out, err = run([dump])
    numbers = [4, len(lines) + 4, len(lines) + 5]
    assert err.splitlines() == ["hashwick audit: %s, line %d: not a line of secretsdump, pwdump or Samba's password "
                                "file; skipped" % (dump, n) for n in numbers]
    assert status == 1 and out.startswith("%d accounts read, 3 lines skipped" % len(domain.accounts))
    # A skipped line alone makes the status 1.
    dump.write_bytes(encode(["ok:1:%s:%s:::" % (NO_LM, H1), "oops"]))
    assert run([dump])[0] == 1 and run([dump])[1].startswith("1 account read, 1 line skipped\n")


@pytest.fixture
def leaked(domain, tmp_path):
    """The domain's leaked list, as the single file ordered by hash and as a folder of range files."""
    pytest.importorskip("hashwick_cli.leaked")
    listing = dict(domain.leaked_list())
    for i in range(2000):  # hashes of no account, spread over the whole range
        listing["%032X" % ((i * 0x9E3779B97F4A7C15F39CC0605CEDC835) % (1 << 128))] = i + 1
    single = tmp_path / "pwned.txt"
    single.write_bytes("".join("%s:%d\r\n" % item for item in sorted(listing.items())).encode("ascii"))
    folder = tmp_path / "ranges"
    folder.mkdir()
    for value, count in sorted(listing.items()):
        with (folder / (value[:5] + ".txt")).open("a") as f:
            f.write("%s:%d\n" % (value[5:], count))
    return single, folder


def test_leaked(files, domain, leaked):
    single, folder = leaked
    expected = domain.expected(leaked=True)["leaked"]
    assert expected[0]["count"] == 50 and expected[-1]["count"] == 3
    status, result, err = audit_json([files["dump"], "--pwned", single])
    assert (status, result["incomplete"], result["findings"]["leaked"]) == (1, [], expected)
    # The folder lacks most range files: an incomplete list, said once, and the audit goes on.
    status, result, err = audit_json([files["dump"], "--pwned", folder])
    assert result["findings"]["leaked"] == expected and len(result["incomplete"]) == 1
    assert "range files" in result["incomplete"][0]
    status, out, err = run([files["dump"], "--pwned", folder])
    assert "incomplete: " + result["incomplete"][0] in out


def secrets(domain):
    hashes = set()
    for a in domain.accounts:
        hashes.add(nt(a.password))
        hashes.update(nt(p) for p in a.history)
        hashes.update([lm(a.lm)] if a.lm else [])
    passwords = set(a.password for a in domain.accounts if len(a.password) > 3) - set(
        a.name.split("\\")[-1] for a in domain.accounts)
    return hashes | set(h.lower() for h in hashes), passwords


def report_texts(dump, files, tmp_path, extra):
    """Every report of an audit, each as its reader gets it: JSON's and HTML's escapes undone."""
    import importlib.util
    args = [dump, "--words", files["words"], "--potfile", files["pot"], "--csv", tmp_path / "r.csv"] + extra
    html = importlib.util.find_spec("hashwick_cli.html") is not None
    args += ["--html", tmp_path / "r.html"] if html else []
    texts = [run(args)[1], json.dumps(json.loads(run(args + ["--json"])[1]), ensure_ascii=False),
             (tmp_path / "r.csv").read_text("utf-8")]
    if html:
        import html as markup
        texts.append(markup.unescape((tmp_path / "r.html").read_text("utf-8")))
    return texts


@pytest.mark.thread_unsafe(reason="writes its reports in the test")
def test_no_secret_in_any_report(files, domain, tmp_path):
    hashes, passwords = secrets(domain)
    # A password that is a word of the reports' own (Password, say) proves nothing.
    (tmp_path / "clean").write_bytes(encode([u"x:1:%s:%s:::" % (NO_LM, H1)]))
    boilerplate = report_texts(tmp_path / "clean", files, tmp_path, ["--show-passwords"])
    passwords = [p for p in passwords if not any(p in text for text in boilerplate)]
    assert passwords
    for show in (False, True):
        texts = report_texts(files["dump"], files, tmp_path, ["--show-passwords"] if show else [])
        for text in texts:
            assert not [h for h in hashes if h in text]
            shown = [p for p in passwords if p in text]
            assert not shown if not show else shown
    # Shown, a password is only under weak and username entries.
    result = json.loads(texts[1])
    assert all(("password" in e) == (name in ("weak", "username")) for name, entries in result["findings"].items()
               for e in entries)


def test_text_report(files, domain):
    status, out, err = run([files["dump"], "--words", files["words"], "--potfile", files["pot"]])
    expected = domain.expected()
    summary, sections = out.split("\n\n", 1)[0], out.split("\n\n")[2:]
    total = len(domain.accounts)
    assert summary.splitlines()[0].startswith("%d accounts read, 0 lines skipped" % total)
    rows = out.split("\n\n")[1].splitlines()[1:]
    assert [row.split()[:3] for row in rows] == [[name, "-", "-"] if name == "leaked" else [
        name, str(len(expected[name])), "%.1f%%" % (100.0 * len(expected[name]) / total)] for name in FINDINGS]
    assert rows[FINDINGS.index("leaked")].endswith("not checked: no --pwned")
    named = [s for s in sections if s.split(" ", 1)[0] in FINDINGS]
    assert [s.split(" ", 1)[0] for s in named] == [n for n in FINDINGS if expected[n]]
    for section in named:
        name = section.split(" ", 1)[0]
        accounts = [line.strip() for line in section.splitlines()[1:] if not line.startswith("  group ")]
        assert accounts == [e["account"] for e in expected[name]]


def test_reports_escape_what_would_act():
    result = {"accounts": 2, "skipped": 0, "incomplete": [], "findings": dict((n, []) for n in FINDINGS)}
    result["findings"]["empty"] = [{"account": "=HYPERLINK(\"x\")"}, {"account": "evil\x1b[2J\x9b"}]
    text = reports.text(result)
    assert "\x1b" not in text and "\x9b" not in text and "evil\\x1b[2J\\x9b" in text
    rows = reports.csv_text(result, False).splitlines()
    assert rows[0] == "finding,account,group,size,count" and rows[1] == "empty,\"'=HYPERLINK(\"\"x\"\")\",,,"


@pytest.mark.thread_unsafe(reason="sets the umask, which is the process's")
@pytest.mark.skipif(sys.platform == "win32", reason="Windows files have no mode bits")
def test_report_files_are_private(files, tmp_path):
    (tmp_path / "old.csv").write_text(u"wider")
    os.chmod(str(tmp_path / "old.csv"), 0o644)
    old = os.umask(0)
    try:
        statuses = [run([files["dump"], "--csv", tmp_path / name])[0] for name in ("new.csv", "old.csv")]
    finally:
        os.umask(old)
    assert statuses == [1, 1]
    for name in ("new.csv", "old.csv"):
        assert stat.S_IMODE(os.stat(str(tmp_path / name)).st_mode) == 0o600
        assert (tmp_path / name).read_text().startswith("finding,account")
    # No temporary file left behind.
    assert sorted(os.listdir(str(tmp_path))) == ["corp.ntds", "hashcat.potfile", "new.csv", "old.csv", "words.txt"]


@pytest.mark.parametrize("args,says", [
    ([], "DUMP"),
    (["missing.ntds"], "cannot read missing.ntds"),
    (["{dump}", "Summer2024"], "cannot read Summer2024"),
    (["{dump}", "--password=hunter2"], "unknown option"),
    (["{dump}", "--jobs", "0"], "--jobs"),
    (["-", "--words", "-"], "once"),
    (["{dump}", "--csv", "no/such/folder/r.csv"], "--csv"),
    (["{dump}", "--words", "{tmp}"], "cannot read"),
    (["{dump}", "--pwned", "no-such-list"], "cannot read"),
], ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_usage_errors(files, tmp_path, args, says):
    status, out, err = run([a.format(dump=files["dump"], tmp=tmp_path) for a in args])
    assert (status, out) == (2, "") and says in err and len(err.splitlines()) == 1
    assert "hunter2" not in err


@pytest.mark.thread_unsafe(reason="writes its dump in the test")
def test_exit_status_clean(tmp_path):
    (tmp_path / "clean").write_bytes(encode(["a:1:%s:%s:::" % (NO_LM, H1), "b:2:%s:%s:::" % (NO_LM, H2)]))
    status, out, err = run([tmp_path / "clean", "--json"])
    assert (status, err) == (0, "") and json.loads(out) == {
        "accounts": 2, "skipped": 0, "incomplete": [], "disabled": 0, "unchecked": ["weak", "leaked"],
        "findings": dict((n, []) for n in FINDINGS)}


# read(2)'s number where the kernel tells a process's current call.
READ_CALL = {"x86_64": "0", "aarch64": "63", "s390x": "3"}.get(platform.machine())


def wait_reading_stdin(proc, timeout=60):
    """Until proc waits in a read of its standard input; where Linux cannot
    say so, a pause past an interpreter's start."""
    path = "/proc/%d/syscall" % proc.pid
    if READ_CALL is None or not os.path.exists(path):
        time.sleep(1.5)
        return
    deadline = time.time() + timeout
    while time.time() < deadline and proc.poll() is None:
        try:
            with open(path) as f:
                if f.read().split()[:2] == [READ_CALL, "0x0"]:
                    return
        except OSError:
            pass
        time.sleep(0.02)
    raise AssertionError("the command never waited on its standard input")


@pytest.mark.skipif(sys.platform == "win32", reason="Ctrl-C is no signal to send on Windows")
def test_interrupt_exits_130():
    proc = subprocess.Popen([sys.executable, "-m", "hashwick_cli", "audit", "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=ctrl_c_as_default)
    proc.stdin.write(("a:1:%s:%s:::\n" % (NO_LM, H1)).encode())
    proc.stdin.flush()
    # It waits for the rest of the dump: past the interpreter's start, which a signal would end otherwise.
    wait_reading_stdin(proc)
    assert proc.poll() is None
    proc.send_signal(signal.SIGINT)
    assert proc.wait(timeout=60) == 130
    assert b"Traceback" not in proc.stderr.read()
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        stream.close()


@pytest.mark.thread_unsafe(reason="patches the module")
@pytest.mark.skipif(not ORACLE, reason="a large domain needs OpenSSL's hashes")
def test_jobs_agree(tmp_path, monkeypatch):
    big = Domain(seed=11, bulk=300, noise=20000)
    (tmp_path / "dump").write_bytes(encode(big.secretsdump()))
    (tmp_path / "words").write_bytes(big.words())
    (tmp_path / "pot").write_bytes(big.potfile())
    monkeypatch.setattr(audit, "BLOCK", 4096)  # many blocks, each cut at a line end
    args = [tmp_path / "dump", "--words", tmp_path / "words", "--potfile", tmp_path / "pot", "--show-passwords"]
    one = audit_json(args + ["--jobs", "1"])[1]
    assert one["findings"] == big.expected(show_passwords=True)
    assert audit_json(args + ["--jobs", "2"])[1] == one
    monkeypatch.setattr(audit, "gil_enabled", lambda: False)  # threads, as without the GIL
    assert audit_json(args + ["--jobs", "3"])[1] == one


@pytest.mark.thread_unsafe(reason="patches the module")
def test_one_block_starts_no_workers(tmp_path, monkeypatch):
    def no_pool(*args):
        raise AssertionError("workers started for one block of words")
    monkeypatch.setattr(audit, "executor", no_pool)
    words = tmp_path / "words"
    words.write_bytes(b"alpha\nPassword\n")
    with words.open("rb") as stream:
        found, _ = audit.word_pass([("words", stream)], frozenset([nt(u"Password")]), frozenset(), 3, lambda n: None)
    assert found == {nt(u"Password"): u"Password"}


@pytest.mark.thread_unsafe(reason="tracemalloc and the patches are the process's")
@pytest.mark.parametrize("jobs", [1, 3])
def test_word_pass_memory_stays_flat(tmp_path, monkeypatch, jobs):
    tracemalloc = pytest.importorskip("tracemalloc")
    monkeypatch.setattr(audit, "gil_enabled", lambda: False)  # threads: tracemalloc sees their memory
    words = tmp_path / "words"
    words.write_bytes(b"".join(b"word%07d\n" % i for i in range(400000)) + b"Password\n")
    monkeypatch.setattr(audit, "BLOCK", 1 << 14)
    tracemalloc.start()
    try:
        with words.open("rb") as stream:
            found, _ = audit.word_pass([("words", stream)], frozenset([nt(u"Password")]), frozenset(), jobs,
                                       lambda n: None)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert found == {nt(u"Password"): u"Password"}
    # The list is 4.8 MB; a block, its words and their hashes take about 250 kB, and at most two blocks a
    # worker wait, so all of it in memory would be three times the bound.
    assert peak < words.stat().st_size // 3, peak


@pytest.mark.parametrize("name,passwords", [
    ("CORP\\WS01$", ["ws01"]),
    ("ws01$", ["ws01"]),
    ("CORP\\ABCDEFGHIJKLMN$", ["abcdefghijklmn"]),
    ("CORP\\ABCDEFGHIJKLMNO$", ["abcdefghijklmn", "abcdefghijklmno"]),
    ("CORP\\PRINTSERVER-2ND-FLOOR$", ["printserver-2n", "printserver-2nd-floor"]),
    ("$", []),
])
def test_default_computer_passwords(name, passwords):
    assert audit.default_computer_passwords(name) == passwords


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.thread_unsafe(reason="patches sys.modules")
def test_progress_on_a_terminal(files, monkeypatch):
    with monkeypatch.context() as m:
        m.setitem(sys.modules, "tqdm", None)  # not installed
        err = Terminal()
        status = hashwick_cli.main(["audit", str(files["dump"]), "--words", str(files["words"]), "--potfile",
                                    str(files["pot"])], stdin=io.BytesIO(), stdout=io.BytesIO(), stderr=err)
    assert status == 1
    assert err.getvalue() == 'hashwick audit: pip install "hashwick[audit]" shows a progress bar here\n'
    pytest.importorskip("tqdm")
    err = Terminal()
    hashwick_cli.main(["audit", str(files["dump"]), "--words", str(files["words"])], stdin=io.BytesIO(),
                      stdout=io.BytesIO(), stderr=err)
    assert "words" in err.getvalue() and "pip install" not in err.getvalue()


def test_help_documents_every_option_and_finding():
    proc = subprocess.run([sys.executable, "-m", "hashwick_cli", "audit", "--help"], stdout=subprocess.PIPE,
                          universal_newlines=True)
    assert proc.returncode == 0
    for option in ("--words", "--potfile", "--pwned", "--include-disabled", "--show-passwords", "--json", "--csv",
                   "--html", "--jobs", "example:", 'pip install "hashwick[audit]"', "exit status:", "Python 3.6"):
        assert option in proc.stdout
    for name in FINDINGS:
        assert re.search(r"^  %s +\S" % name, proc.stdout, re.M), name


AUDIT_PAGE = os.path.join(os.path.dirname(HERE), "docs", "audit.md")


@pytest.mark.parametrize("block", [] if PY2 else epilog_blocks(audit.EPILOG),
                         ids=lambda words: " ".join(words[:3]) if isinstance(words, list) else None)
def test_audit_help_says_what_the_page_says(block):
    assert_page_says(AUDIT_PAGE, block, "hashwick audit --help")
