"""hashwick audit: the hashes a domain's accounts already have, checked
offline for empty, weak, leaked, shared, name-as-password and default
passwords.

The dump is read whole (memory grows with it alone); word lists, pot files
and the leaked list are streamed. Each word is hashed once and looked up
among the dump's hashes, on every core."""
import argparse
import binascii
import codecs
import concurrent.futures
import importlib
import io
import itertools
import os
import re
import signal
import stat
import sys
import time

import hashwick

from . import reports
from .formats import NO_LM, PROG

NAME = PROG + " audit"
EMPTY_NT = "31D6CFE0D16AE931B73C59D7E0C089C0"
FINDINGS = reports.FINDINGS
# Machine accounts' passwords are random unless reset, so only these apply to them.
MACHINE_FINDINGS = frozenset(["empty", "lm", "leaked", "default_computer", "history"])
# Bytes of whole lines handed to a worker at a time: a tenth of a second's hashing.
BLOCK = 1 << 20
STDIN = "-"
EXTRA = 'pip install "hashwick[audit]"'

DESCRIPTION = """\
Check the NT and LM hashes of a domain's accounts, read from dump files, for
empty, weak, leaked, shared, name-as-password and default passwords,
offline. Needs Python 3.6 or later."""

EPILOG = r"""
inputs:
  Each DUMP is a file of one of these, - for standard input; several may be
  given, and their accounts are audited together. The hex may be of either
  case.

  secretsdump  impacket's secretsdump lines, [DOMAIN\]USER:RID:LM:NT:::,
               optionally followed by (pwdLastSet=...) and then
               (status=Enabled|Disabled|N/A). History lines,
               USER_historyN:..., with N = 0 the newest, belong to the
               account of that name read before them.
  pwdump       USER:RID:LM:NT:::, as hashwick --format pwdump writes it.
  smbpasswd    Samba's password file, NAME:UID:LM:NT:[FLAGS]:LCT-...:, where
               32 Xs stand for a hash that is not stored, D among the flags
               marks a disabled account, N one with no password, and W a
               machine.

  Blank lines and lines starting with # are passed over. Any other line
  that is none of these is named on standard error by its file and line
  number, never shown (it holds hashes), and skipped; the summary counts
  it. A USER ending in $ is a machine account; the others are user
  accounts. Accounts the input marks disabled are left out of every finding
  unless --include-disabled is given. Machine accounts take part in empty,
  lm, leaked, default_computer and history only.

words:
  --words and --potfile files are read as the command reads passwords: one
  a line, and only the line end (\n or \r\n) is removed. A line in hashcat's
  $HEX[...] form is decoded. A line that is not UTF-8 is read as Latin-1. A
  pot file's lines are hashcat's HASH:PLAIN (PLAIN possibly in $HEX[...]) or
  John's $NT$HASH:PLAIN; its other lines are passed over. Each word is
  hashed once and looked up among the dump's hashes; where an account's LM
  hash is stored and a word of 14 bytes or fewer matches it, the word's
  case variants (each ASCII letter in either case) are tried against the
  account's NT hash.

findings:
  empty             the NT hash is that of the empty password. secretsdump
                    writes the same value where no NT hash is stored, so an
                    account without one is listed here too.
  lm                an LM hash is stored (anything but the no-LM value,
                    AAD3B435B51404EEAAD3B435B51404EE, or Xs), empty
                    passwords aside.
  shared            two or more user accounts have the same NT hash, the
                    empty password's aside; each group has a number, largest
                    first.
  weak              a user account's NT hash is that of a word from --words
                    or --potfile, or of a case variant of a word that matches
                    its LM hash; the empty password aside.
  leaked            the account's NT hash is in the list given by --pwned,
                    with the number of times that list has seen it, highest
                    first; the empty password aside.
  username          a user account's password is its own name without the
                    domain: as written, in lower case, in upper case,
                    capitalized (Alice), or reversed in lower case (ecila).
  default_computer  a machine account's password is its name without the $,
                    in lower case, as Windows sets it when the account is
                    reset or made for a pre-Windows 2000 computer: cut to 14
                    characters, and for longer names whole too.
  history           the account's current NT hash is among its password
                    history's, the empty password aside.

reports:
  By default, on standard output: a summary (accounts read, lines skipped,
  and each finding's number of accounts and share of all), then each
  finding's accounts, sorted; leaked ones highest count first, shared ones
  by group. --json writes one JSON object in its place: {"accounts": N,
  "skipped": N, "incomplete": [...], "findings": {NAME: [{"account": ...},
  ...], ...}}, with every finding's key present. --csv and --html write
  files of their own, created with mode 0600. No report holds a hash, nor a
  password unless --show-passwords is given. Accounts are named as the
  input writes them, domain included.

  A progress bar goes to standard error while words are hashed and the
  leaked list is searched, when it is a terminal and tqdm is installed:
  pip install "hashwick[audit]".

exit status:
  0           the audit ran and found nothing.
  1           it found something, skipped a line, or found the leaked list
              incomplete; or the output pipe closed early.
  2           a usage error, or a file that cannot be read or written.
  130         interrupted (Ctrl-C).

example:
  Dump a domain's hashes with their history and status, then audit them
  against a word list, hashcat's cracked passwords and the leaked list,
  with an HTML report:

  secretsdump.py -just-dc-ntlm -history -user-status -outputfile corp \
      'CORP/admin@dc1.corp.example'
  hashwick audit corp.ntds --words rockyou.txt --potfile hashcat.potfile \
      --pwned pwned-passwords-ntlm/ --html audit.html
"""


class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    """argparse with its errors raised, so that main writes them where it writes the rest."""

    def error(self, message):
        raise UsageError(message)


def parser():
    p = Parser(prog=NAME, description=DESCRIPTION, epilog=EPILOG,
               formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("dumps", nargs="+", metavar="DUMP",
                   help="a dump of hashes: secretsdump, pwdump or Samba's password file; - for standard input")
    p.add_argument("--words", action="append", default=[], metavar="FILE",
                   help="a word list, one password a line (repeatable)")
    p.add_argument("--potfile", action="append", default=[], metavar="FILE",
                   help="hashcat's or John's pot file, whose cracked passwords are tried as words (repeatable)")
    p.add_argument("--pwned", metavar="PATH",
                   help="Have I Been Pwned's NTLM list: the file ordered by hash, or the folder of range files")
    p.add_argument("--include-disabled", action="store_true",
                   help="audit the accounts the input marks disabled too")
    p.add_argument("--show-passwords", action="store_true",
                   help="add the matching password to the weak and username findings")
    p.add_argument("--json", action="store_true", help="write the report as JSON, in place of the text")
    p.add_argument("--csv", metavar="FILE", help="also write the findings to FILE as CSV, one row each")
    p.add_argument("--html", metavar="FILE", help="also write the report to FILE as one self-contained page")
    p.add_argument("--jobs", type=int, default=None, metavar="N",
                   help="processes (threads where the GIL is off) for the word pass (default: the number of CPUs)")
    return p


# Reading the dumps.


class Account(object):
    __slots__ = ("name", "nt", "lm", "disabled", "machine", "history")

    def __init__(self, name, nt, lm, disabled, machine):
        self.name, self.nt, self.lm, self.disabled, self.machine = name, nt, lm, disabled, machine
        self.history = []


# The fields every shape starts with: NAME:NUMBER:LM:NT:, then the shape's own tail.
LINE = re.compile(r"([^:]+):(\d+):([^:]{32}):([^:]{32}):(.*)\Z")
SECRETSDUMP_TAIL = re.compile(r"[^:\[]*:[^:]*:(?: \(pwdLastSet=[^)]*\))?(?: \(status=(Enabled|Disabled|N/A)\))?\s*\Z")
SMBPASSWD_TAIL = re.compile(r"\[([A-Z ]*)\](?::.*)?\Z")
HEX = re.compile(r"[0-9A-Fa-f]{32}\Z")
# pwdump tools and Samba write these where no hash is stored, or none is needed.
MISSING = re.compile(r"(?:X{32}|NO PASSWORD[X*]{21})\Z")
HISTORY = re.compile(r"(.+)_history\d+\Z")


class BadLine(Exception):
    pass


def hash_field(text, nt):
    """The hash a field holds, upper case: None where none is stored."""
    if HEX.match(text):
        value = text.upper()
        return None if not nt and value == NO_LM else value
    if MISSING.match(text):
        # An NT field saying NO PASSWORD is an account that needs none.
        return EMPTY_NT if nt and text.startswith("NO PASSWORD") else None
    raise BadLine()


def parse_line(text):
    """(name, nt, lm, disabled, machine) of one dump line; raises BadLine."""
    m = LINE.match(text)
    if not m:
        raise BadLine()
    name, _, lm, nt, tail = m.groups()
    lm, nt = hash_field(lm, False), hash_field(nt, True)
    disabled = machine = False
    smb = SMBPASSWD_TAIL.match(tail)
    if smb:
        flags = smb.group(1)
        disabled = "D" in flags
        machine = bool(set("WSI").intersection(flags))
        if "N" in flags:
            # Samba ignores the hashes of an account flagged as needing no password.
            nt, lm = EMPTY_NT, None
    elif tail:
        dump = SECRETSDUMP_TAIL.match(tail)
        if not dump:
            raise BadLine()
        disabled = dump.group(1) == "Disabled"
    return name, nt, lm, disabled, machine or name.endswith("$")


def decode(raw):
    """A line's text: UTF-8, or Latin-1 where it is not (every byte is a Latin-1 character)."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def dump_lines(stream):
    """The text of each line of a dump, its line end removed. Windows tools
    write UTF-16 (PowerShell's redirections) or start with a UTF-8 BOM."""
    first = stream.readline()
    if first.startswith((codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)):
        # Held whole, as the accounts are anyway.
        for line in (first + stream.read()).decode("utf-16", "replace").splitlines():
            yield line
        return
    if first.startswith(codecs.BOM_UTF8):
        first = first[len(codecs.BOM_UTF8):]
    for raw in itertools.chain([first], stream):
        yield decode(raw).rstrip("\r\n")


def read_dumps(sources, stderr):
    """(accounts, lines skipped) of the dumps, each (label, byte stream)."""
    accounts, by_name, skipped = [], {}, 0
    for label, stream in sources:
        for number, text in enumerate(dump_lines(stream), 1):
            if not text.strip() or text.startswith("#"):
                continue
            try:
                name, nt, lm, disabled, machine = parse_line(text)
            except BadLine:
                # The line itself holds hashes: never shown.
                stderr.write("%s: %s, line %d: not a line of secretsdump, pwdump or Samba's password file; skipped\n"
                             % (NAME, label, number))
                skipped += 1
                continue
            history = HISTORY.match(name)
            if history and history.group(1) in by_name:
                if nt is not None:
                    by_name[history.group(1)].history.append(nt)
                continue
            account = Account(name, nt, lm, disabled, machine)
            accounts.append(account)
            by_name[name] = account
    return accounts, skipped


# The word pass.


def unhex(line):
    """hashcat's $HEX[...] form decoded; any other line as it is."""
    if line[:5] == "$HEX[" and line[-1:] == "]":
        try:
            return decode(binascii.unhexlify(line[5:-1]))
        except (binascii.Error, ValueError):
            pass
    return line


POT_LINE = re.compile(r"(?:\$NT\$)?[0-9A-Fa-f]{32}:")
# What surrogateescape makes of a byte that is not UTF-8.
ESCAPED = re.compile("[\udc80-\udcff]")


def block_words(kind, block):
    """The words of a block of whole lines; kind "pot" for a pot file's.
    Decoded at once, and the lines that are not UTF-8 again as Latin-1,
    which is cheaper than a line at a time."""
    text = block.decode("utf-8", "surrogateescape")
    lines = text.replace("\r\n", "\n").split("\n")
    if not lines[-1]:
        lines.pop()  # what follows the last line end
    if ESCAPED.search(text):
        lines = [line.encode("utf-8", "surrogateescape").decode("latin-1") if ESCAPED.search(line) else line
                 for line in lines]
    if kind == "pot":
        lines = [line[m.end():] for m, line in ((POT_LINE.match(line), line) for line in lines) if m]
    if "$HEX[" in text:
        lines = [unhex(line) for line in lines]
    return lines


def scan(kind, block, nt_targets, lm_targets):
    """The words of block whose NT hash is among nt_targets, as (hash, word)
    pairs, and those of 14 bytes or fewer whose LM hash is among
    lm_targets: only the matches travel back from a worker."""
    words = block_words(kind, block)
    # map and the set's intersection run in C: the loop a word takes is nthash's own.
    hashes = list(map(hashwick.nthash, words))
    hits = nt_targets.intersection(hashes)
    nt_hits = [(value, word) for value, word in zip(hashes, words) if value in hits] if hits else []
    lm_hits = []
    if lm_targets:
        lmhash = hashwick.lmhash
        for word in words:
            data = word.encode("utf-8")
            if len(data) <= 14:
                # Upper case first: lmhash would follow the locale, where i may not become I.
                value = lmhash(data.upper())
                if value in lm_targets:
                    lm_hits.append((value, word))
    return nt_hits, lm_hits


_TARGETS = None


def _worker_start(nt_targets, lm_targets):
    global _TARGETS
    _TARGETS = nt_targets, lm_targets
    # Ctrl-C is the parent's to handle: it stops the pool.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _worker_scan(kind, block):
    return scan(kind, block, *_TARGETS)


def gil_enabled():
    return getattr(sys, "_is_gil_enabled", lambda: True)()


def blocks(sources):
    """(kind, block of whole lines) from each (kind, stream), BLOCK bytes or so at a time."""
    for kind, stream in sources:
        while True:
            block = stream.read(BLOCK)
            if not block:
                break
            if block[-1:] != b"\n":
                block += stream.readline()
            yield kind, block


def executor(jobs, nt_targets, lm_targets):
    """A pool of jobs workers, and the call that scans a block there."""
    if not gil_enabled():
        pool = concurrent.futures.ThreadPoolExecutor(jobs)
        return pool, lambda kind, block: pool.submit(scan, kind, block, nt_targets, lm_targets)
    if sys.version_info >= (3, 7):
        pool = concurrent.futures.ProcessPoolExecutor(jobs, initializer=_worker_start,
                                                      initargs=(nt_targets, lm_targets))
    else:
        # No initializer before 3.7: forked workers inherit the targets.
        import multiprocessing
        if multiprocessing.get_start_method() != "fork":
            return None, None
        global _TARGETS
        _TARGETS = nt_targets, lm_targets
        pool = concurrent.futures.ProcessPoolExecutor(jobs)
    return pool, lambda kind, block: pool.submit(_worker_scan, kind, block)


def word_pass(sources, nt_targets, lm_targets, jobs, progress):
    """{NT hash: word} and {(LM hash, word)} of the words of sources that
    match: blocks go to jobs workers, at most two each in flight, so memory
    stays flat whatever the lists' size."""
    nt_found, lm_found = {}, set()

    def take(result, size):
        nt_hits, lm_hits = result
        for value, word in nt_hits:
            nt_found.setdefault(value, word)
        lm_found.update(lm_hits)
        progress(size)

    stream = blocks(sources)
    # Workers pay off from the second block on: for less, starting them
    # costs more than the hashing.
    first = list(itertools.islice(stream, 2))
    stream = itertools.chain(first, stream)
    pool, submit = executor(jobs, nt_targets, lm_targets) if jobs > 1 and len(first) > 1 else (None, None)
    if pool is None:
        for kind, block in stream:
            take(scan(kind, block, nt_targets, lm_targets), len(block))
        return nt_found, lm_found
    pending = {}
    try:
        for kind, block in stream:
            if len(pending) >= 2 * jobs:
                done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    take(future.result(), pending.pop(future))
            pending[submit(kind, block)] = len(block)
        for future in concurrent.futures.as_completed(list(pending)):
            take(future.result(), pending.pop(future))
    finally:
        for future in pending:
            future.cancel()
        pool.shutdown(wait=not pending)
    return nt_found, lm_found


def case_variants(word):
    """word with each ASCII letter in either case (LM upper-cases those), word itself first."""
    choices = [(c, c.swapcase()) if "a" <= c <= "z" or "A" <= c <= "Z" else (c,) for c in word]
    for letters in itertools.product(*choices):
        yield "".join(letters)


def short_name(name):
    """The account's name without its domain."""
    return name.rpartition("\\")[2]


def username_passwords(name):
    """The name-as-password candidates of a user account, in --help's order."""
    user = short_name(name)
    if not user:
        return []
    candidates = [user, user.lower(), user.upper(), user[:1].upper() + user[1:].lower(), user.lower()[::-1]]
    return list(dict.fromkeys(candidates))


def default_computer_passwords(name):
    """The passwords Windows may have set on machine account name.

    Resetting a computer account, or making one for a pre-Windows 2000
    computer, sets the password to the computer's name in lower case,
    without the $, and keeps at most 14 characters of it (LM's limit, which
    those computers needed): Samba's `net rpc oldjoin`, which joins a
    computer to such an account, logs on with its NetBIOS name cut to 14
    characters and lower-cased. NetBIOS names hold up to 15 characters, and
    accounts made by other tools up to 19, so for a longer name the whole
    name is tried too: a match proves itself, so a candidate too many costs
    one hash, never a false finding."""
    computer = short_name(name)
    if computer.endswith("$"):
        computer = computer[:-1]
    computer = computer.lower()
    if not computer:
        return []
    return [computer[:14]] + ([computer] if len(computer) > 14 else [])


def sort_key(entry):
    return entry["account"].casefold(), entry["account"]


def audited(accounts, opts):
    """The accounts the findings cover: the disabled ones only if asked."""
    return [a for a in accounts if opts.include_disabled or not a.disabled]


def has_password(account):
    """Whether the account has an NT hash other than the empty password's."""
    return account.nt is not None and account.nt != EMPTY_NT


def word_targets(accounts):
    """The NT hashes the word pass looks for, and the stored LM hashes whose
    words' case variants may give the NT hash: user accounts' only."""
    users = [a for a in accounts if not a.machine and has_password(a)]
    return frozenset(a.nt for a in users), frozenset(a.lm for a in users if a.lm is not None)


def crack_lm(users, found, lm_found):
    """found, with the case variants of the words in lm_found that give the
    NT hash of an account whose LM hash the word matched."""
    found = dict(found)
    by_lm = {}
    for a in users:
        if a.lm is not None and has_password(a):
            by_lm.setdefault(a.lm, []).append(a)
    for lm, word in sorted(lm_found):
        for a in by_lm.get(lm, ()):
            if a.nt in found:
                continue
            for variant in case_variants(word):
                if hashwick.nthash(variant) == a.nt:
                    found[a.nt] = variant
                    break
    return found


def findings_of(accounts, opts, found, lm_found, leaked):
    """The findings of the audited accounts, each list sorted as the reports
    show it. found is {NT hash: word} from the word pass, lm_found {(LM hash,
    word)}, leaked {NT hash: count} or None."""
    show = opts.show_passwords
    users = [a for a in accounts if not a.machine]
    findings = dict((name, []) for name in FINDINGS)

    def add(name, account, password=None, **more):
        entry = {"account": account.name}
        entry.update(more)
        if show and password is not None:
            entry["password"] = password
        findings[name].append(entry)

    for a in accounts:
        if a.nt == EMPTY_NT:
            add("empty", a)
        elif a.lm is not None:
            add("lm", a)
        if has_password(a) and a.nt in a.history:
            add("history", a)
        if leaked is not None and a.nt in leaked:
            add("leaked", a, count=leaked[a.nt])
        if a.machine and a.nt is not None:
            if any(hashwick.nthash(c) == a.nt for c in default_computer_passwords(a.name)):
                add("default_computer", a)

    groups = {}
    for a in users:
        if has_password(a):
            groups.setdefault(a.nt, []).append(a)
    shared = [sorted(g, key=lambda a: (a.name.casefold(), a.name)) for g in groups.values() if len(g) > 1]
    shared.sort(key=lambda g: (-len(g), g[0].name.casefold(), g[0].name))
    for number, group in enumerate(shared, 1):
        for a in group:
            add("shared", a, group=number, size=len(group))

    found = crack_lm(users, found, lm_found)
    for a in users:
        if not has_password(a):
            continue
        if a.nt in found:
            add("weak", a, found[a.nt])
        for candidate in username_passwords(a.name):
            if hashwick.nthash(candidate) == a.nt:
                add("username", a, candidate)
                break

    for name in FINDINGS:
        findings[name].sort(key=sort_key)
    findings["shared"].sort(key=lambda e: (e["group"],) + sort_key(e))
    findings["leaked"].sort(key=lambda e: (-e["count"],) + sort_key(e))
    return findings


def search_leaked(listing, hashes, progress):
    """{NT hash: times seen} of those of hashes that the list holds, looked
    up in order, so that the search can reuse its bounds."""
    counts = {}
    for value in sorted(hashes):
        n = listing.count(value)
        if n:
            counts[value] = n
        progress(1)
    return counts


# Around the audit: files, progress, the exit status.


class Progress(object):
    """tqdm's bar on standard error while a pass runs, when standard error
    is a terminal; without tqdm, one note saying how to get it."""

    def __init__(self, stderr):
        self.stderr, self.bar, self.noted = stderr, None, False
        try:
            self.terminal = stderr.isatty()
        except (AttributeError, ValueError):
            self.terminal = False

    def start(self, description, total, unit):
        self.stop()
        if not self.terminal:
            return lambda n: None
        try:
            from tqdm import tqdm
        except ImportError:
            if not self.noted:
                self.stderr.write("%s: %s shows a progress bar here\n" % (NAME, EXTRA))
                self.noted = True
            return lambda n: None
        self.bar = tqdm(total=total, desc=description, unit=unit, unit_scale=True, file=self.stderr, leave=False,
                        dynamic_ncols=True)
        return self.bar.update

    def stop(self):
        if self.bar is not None:
            self.bar.close()
            self.bar = None


def size_of(stream):
    """A regular file's size, None for a pipe or a terminal."""
    try:
        st = os.fstat(stream.fileno())
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        return None
    return st.st_size if stat.S_ISREG(st.st_mode) else None


def check_options(opts):
    if (opts.dumps + opts.words + opts.potfile).count(STDIN) > 1:
        raise UsageError("standard input (-) can be read once only")
    if opts.jobs is None:
        # The CPUs this process may use (3.13 on), else all the machine's.
        opts.jobs = getattr(os, "process_cpu_count", os.cpu_count)() or 1
    if opts.jobs < 1:
        raise UsageError("--jobs counts from 1")
    if opts.csv and opts.html and os.path.abspath(opts.csv) == os.path.abspath(opts.html):
        raise UsageError("--csv and --html name the same file")
    for option, path in (("--csv", opts.csv), ("--html", opts.html)):
        problem = path is not None and reports.check_writable(path)
        if problem:
            raise UsageError("%s: cannot write %s" % (option, problem))
    for option, module in (("--pwned", "leaked"), ("--html", "html")):
        if getattr(opts, option[2:]) is not None:
            try:
                importlib.import_module("." + module, __package__)
            except ImportError as e:
                raise UsageError("%s: this installation lacks it (%s)" % (option, e))  # noqa: B904


class Inputs(object):
    """The files the audit reads, all opened before any work starts, so that
    a name mistyped costs nothing; closed together."""

    def __init__(self, opts, stdin):
        self.stdin, self.opened = stdin, []
        self.dumps = [("standard input" if path == STDIN else path, self.open(path)) for path in opts.dumps]
        self.words = [(kind, self.open(path)) for kind, paths in (("words", opts.words), ("pot", opts.potfile))
                      for path in paths]
        self.leaked = None
        if opts.pwned is not None:
            from .leaked import LeakedList
            try:
                self.leaked = LeakedList(opts.pwned)
            except ValueError as e:  # a folder with no range file in it
                raise OSError(None, str(e))  # noqa: B904 - a message, never a traceback
            self.opened.append(self.leaked)

    def open(self, path):
        if path == STDIN:
            return self.stdin
        stream = io.open(path, "rb")
        self.opened.append(stream)
        return stream

    def close(self):
        for stream in self.opened:
            stream.close()


def run(opts, inputs, out, stderr, progress, clock):
    """The audit itself, once the options are sound and the inputs open."""
    accounts, skipped = read_dumps(inputs.dumps, stderr)
    covered = audited(accounts, opts)
    nt_targets, lm_targets = word_targets(covered)
    found, lm_found = {}, set()
    if inputs.words and (nt_targets or lm_targets):
        sizes = [size_of(stream) for _, stream in inputs.words]
        step = progress.start("words", None if None in sizes else sum(sizes), "B")
        found, lm_found = word_pass(inputs.words, nt_targets, lm_targets, opts.jobs, step)
        progress.stop()
    leaked, incomplete = None, []
    if inputs.leaked is not None:
        hashes = set(a.nt for a in covered if has_password(a))
        leaked = search_leaked(inputs.leaked, hashes, progress.start("leaked list", len(hashes), " hashes"))
        progress.stop()
        incomplete = list(inputs.leaked.problems)
    result = {
        "accounts": len(accounts),
        "skipped": skipped,
        "incomplete": incomplete,
        # Beyond the findings: the accounts they leave out, and the findings not looked for.
        "disabled": len(accounts) - len(covered),
        "unchecked": ([] if inputs.words else ["weak"]) + ([] if inputs.leaked is not None else ["leaked"]),
        "findings": findings_of(covered, opts, found, lm_found, leaked),
    }
    if opts.csv is not None:
        reports.write_private(opts.csv, reports.csv_text(result, opts.show_passwords))
    if opts.html is not None:
        from . import html
        generated = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(clock()))
        reports.write_private(opts.html, html.render(result, generated=generated))
    out.write((reports.json_text(result) if opts.json else reports.text(result)).encode("utf-8"))
    out.flush()
    found_any = any(result["findings"][name] for name in FINDINGS)
    return 1 if found_any or skipped or incomplete else 0


def main(argv, stdin=None, stdout=None, stderr=None, clock=time.time):
    """hashwick audit; returns its exit status. stdin and stdout are byte
    streams (the process's own by default); clock gives the time the HTML
    report names."""
    stderr = stderr or sys.stderr
    try:
        opts, extra = parser().parse_known_args(argv)
        if extra:
            # Never echoed, as with the command itself: it may be a password.
            raise UsageError("unknown option (not repeated here, in case it holds a password); see %s --help"
                             % NAME)
        check_options(opts)
    except UsageError as e:
        stderr.write("%s: %s\n" % (NAME, e))
        return 2
    progress = Progress(stderr)
    inputs = None
    try:
        try:
            inputs = Inputs(opts, stdin if stdin is not None else sys.stdin.buffer)
        except OSError as e:
            stderr.write("%s: cannot read %s\n" % (NAME, reason(e)))
            return 2
        try:
            return run(opts, inputs, stdout if stdout is not None else sys.stdout.buffer, stderr, progress, clock)
        except BrokenPipeError:
            # The reader has gone (| head): as the command does, quietly.
            if stdout is None:
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return 1
        except OSError as e:
            stderr.write("%s: %s\n" % (NAME, reason(e)))
            return 2
    except KeyboardInterrupt:
        progress.stop()
        stderr.write("\n")
        return 130
    finally:
        progress.stop()
        if inputs is not None:
            inputs.close()


def reason(error):
    """An OSError as FILE: WHY, with no traceback."""
    if error.filename is not None:
        return "%s: %s" % (error.filename, error.strerror or error)
    return error.strerror or str(error)
