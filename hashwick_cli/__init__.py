"""The hashwick command: passwords in, NT and LM hashes out, in the format
of the system that stores them.

Passwords come from a prompt without echo or from standard input, one record
a line, never from the command line. Run `hashwick --help` for the formats.

Its parts: this module reads the options and the records; formats.py writes
each format; audit.py is `hashwick audit`, which checks the hashes a domain
already holds, and reports.py writes its reports (html.py its page, and
leaked.py searches the leaked list it reads).
"""
from __future__ import print_function

import argparse
import codecs
import getpass
import os
import sys
import time

from .formats import (  # noqa: F401 - the names this module has always offered
    FORMATS,
    FREERADIUS_BARE,
    NAME_FORBIDDEN,
    NO_LM,
    PROG,
    SMBPASSWD_NO_LM,
    RecordError,
    dn_value,
    field_user,
    freeradius_name,
    hex_lm,
    ldif_line,
    render_crypt,
    render_freeradius,
    render_json,
    render_ldif,
    render_lm,
    render_nt,
    render_pair,
    render_pwdump,
    render_smbpasswd,
    system_uid,
    warn,
)

EPILOG = r"""
formats (--format):
  The hex is upper case unless said otherwise. "No LM" is what each format
  writes without --lm.

  nt          (the default) the NT hash.
  lm          the LM hash.
  pair        LM:NT; no LM is AAD3B435B51404EEAAD3B435B51404EE, the LM hash of
              no password, which Windows and Samba read as "no LM hash".
  smbpasswd   a line of Samba's password file:
              USER:UID:LM:NT:[U          ]:LCT-TIME:, with UID from --uid or
              the user database, TIME now as 8 hex digits; no LM is 32 Xs.
  ldif        sambaNTPassword and, with --lm, sambaLMPassword lines. Given
              --dn, a modify record for that entry, which also sets
              sambaPwdLastSet and, without --lm, removes any stored
              sambaLMPassword. A value LDIF cannot hold as it is (a DN with
              non-ASCII characters, say) is written in base64 (dn:: ...).
  freeradius  an entry of a FreeRADIUS users file:
              USER<tab>NT-Password := 0x<lower-case hex>, and
              `, LM-Password := 0x<lower-case hex>` with --lm. A user of
              other characters than letters, digits and ._-@ is quoted.
  crypt       crypt(3)'s NT method, as libxcrypt writes it:
              $3$$<lower-case hex>. ASCII passwords without NUL only: that
              method widens each byte to 16 bits and stops at a NUL, so it
              would not verify the NT hash of any other password, which is
              refused as a failed record.
  pwdump      USER:RID:LM:NT:::, with RID from --rid; no LM is
              AAD3B435B51404EEAAD3B435B51404EE.
  json        one JSON object a line, keys sorted: "line" (the input's line
              number), "nt", and "lm" with --lm.

  In the formats with fields split by colons (smbpasswd, pwdump) a user
  holding a colon or a control character, or starting with # (which would
  make the line a comment, and the record lost), is refused; no format takes
  a user with a control character. freeradius refuses a user whose name
  starts with DEFAULT: a users file reads such an entry as one for every
  user, so it would let anyone in with that password.

records:
  Formats with a user (smbpasswd, freeradius, pwdump, and ldif when --dn
  holds {user}) read USER:PASSWORD, split at the first colon; the others,
  and every format given --user, read the whole line as the password, colons
  included. Only the line end (\n or \r\n) is removed: spaces and every
  other character count. Lines are decoded by --encoding, strictly.

  A record that cannot be written (no colon or an empty user where the
  format needs one, a line that is not in the input's encoding, a user the
  format cannot hold, a password the format refuses) is named on standard
  error by its line number, with no output for that line; the other records
  are still written, and the status is 1. Numbers given by --uid and --rid
  follow the lines, failed ones included, so that each record keeps the
  number of its line.

  The NT hash is of the password's characters, whatever the input's
  encoding. LM takes the password's bytes in --encoding (UTF-8 unless told),
  of which it keeps the first 14; non-ASCII bytes are never upper-cased.

  When standard input is a terminal, hashwick reads one record from it: it
  asks for the user (User:, unless --user is given or the format has no
  user), then for the password twice (Password:, Again:), without echo. The
  prompts go to standard error, the record to standard output. If the two
  passwords differ, or no user or no password is given, nothing is written
  and the status is 1.

audit:
  hashwick audit DUMP... checks the NT and LM hashes of a domain's
  accounts, read from dump files, for empty, weak, leaked, shared,
  name-as-password and default passwords: see hashwick audit --help.

exit status:
  0           all went well.
  1           a record failed (each is named on standard error by its line
              number, and the others are still written), or the output pipe
              closed early.
  2           a usage error: an unknown or misplaced option, an argument that
              is not an option, a codec that is unknown or not
              ASCII-compatible, a missing --rid.
  130         interrupted (Ctrl-C).

example:
  Turn a file of USER:PASSWORD lines into lines of Samba's password file,
  and add a FreeRADIUS entry for one user, asking for the password:

  hashwick --format smbpasswd < accounts.txt >> smbpasswd.new
  hashwick --format freeradius --user alice >> /etc/freeradius/3.0/users
"""

ARGV_PASSWORD = (
    "%s: passwords are never taken from the command line, where every user can read them in the process list "
    "and the shell keeps them in its history; run %s alone to be asked, or pipe records in: %s < passwords.txt"
)



class UsageError(Exception):
    pass


def version():
    try:
        from importlib.metadata import version as dist_version
    except ImportError:  # Python 3.7 and older
        try:
            from pkg_resources import get_distribution
        except ImportError:
            return "unknown"
        dist_version = lambda name: get_distribution(name).version
    try:
        return dist_version("hashwick")
    except Exception:  # not installed as a distribution, run from a tree
        return "unknown"


class VersionAction(argparse.Action):
    """argparse's version action, looking the version up only when asked:
    the look-up costs more than hashing thousands of passwords."""

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write("%s %s\n" % (PROG, version()))
        parser.exit()


def parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Write the NT hash, and the LM hash when asked, of each password read from a prompt "
        "or from standard input, in the format of the system that stores it.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    p.add_argument("--format", "-f", choices=sorted(FORMATS), default="nt", help="the output format (default: nt)")
    p.add_argument("--lm", action="store_true",
                   help="also write the weak LM hash, for old peers only (default: the format's no-LM value)")
    p.add_argument("--user", "-u", help="the user of every record; each line is then a whole password")
    p.add_argument("--uid", type=int,
                   help="smbpasswd: line 1's uid; line N's is UID + N - 1 (default: each user's own)")
    p.add_argument("--rid", type=int, help="pwdump, which needs it: line 1's RID; line N's is RID + N - 1")
    p.add_argument("--dn", help="ldif: the entry to modify; {user} in it stands for the record's user")
    p.add_argument("--encoding", default="utf-8",
                   help="the input's codec, ASCII-compatible (default: utf-8); names and LM bytes use it too")
    p.add_argument("--version", action=VersionAction, nargs=0, help="show the version and exit")
    return p


def check_options(opts):
    if opts.format == "lm":
        opts.lm = True
    elif opts.lm and opts.format in ("nt", "crypt"):
        raise UsageError("--lm: the %s format has no LM field (--format lm writes the LM hash)" % opts.format)
    try:
        ascii_compatible = "\r\n:".encode(opts.encoding) == b"\r\n:" and b"\r\n:".decode(opts.encoding) == "\r\n:"
    except (LookupError, TypeError, ValueError, AttributeError):
        ascii_compatible = None
    if ascii_compatible is None:
        raise UsageError("--encoding: %r is not a text codec this Python knows" % opts.encoding)
    if not ascii_compatible:
        raise UsageError("--encoding: %s is not ASCII-compatible: lines are split at their \\n bytes" % opts.encoding)
    opts.encoding = codecs.lookup(opts.encoding).name
    has_user, _ = FORMATS[opts.format]
    if opts.format == "ldif" and opts.dn is not None and "{user}" in opts.dn:
        has_user = True
    if (opts.uid or 0) < 0 or (opts.rid or 0) < 0:
        raise UsageError("--uid and --rid count from 0")
    if opts.format == "pwdump" and opts.rid is None:
        raise UsageError("--format pwdump needs --rid: the account's RID, which only its Windows domain knows")
    for name, formats in (("uid", ("smbpasswd",)), ("rid", ("pwdump",)), ("dn", ("ldif",))):
        if getattr(opts, name) is not None and opts.format not in formats:
            raise UsageError("--%s applies to --format %s only" % (name, " or ".join(formats)))
    if opts.user is not None and not has_user:
        raise UsageError("--user: the %s format has no user" % opts.format)
    opts.has_user = has_user


def split_record(opts, text):
    """(user, password) of one record of a format with a user."""
    if opts.user is not None:
        return opts.user, text
    user, colon, password = text.partition(":")
    if not colon or not user:
        raise RecordError("no user: this format reads USER:PASSWORD")
    return user, password


def run_stream(opts, stream, out):
    """Each line of stream, a record; returns whether all were written."""
    _, render = FORMATS[opts.format]
    encoding, has_user = opts.encoding, opts.has_user
    ok = True
    for index, raw in enumerate(stream):
        try:
            text = raw.decode(encoding)
        except UnicodeDecodeError as e:
            warn(opts, index, "not %s: byte %d is 0x%02x; no output for this line"
                 % (encoding, e.start + 1, bytearray(raw)[e.start]))
            ok = False
            continue
        # The line end goes once decoded (the codec is ASCII-compatible):
        # cheaper on text than on bytes.
        if text[-1:] == "\n":
            text = text[:-2] if text[-2:-1] == "\r" else text[:-1]
        try:
            user, password = split_record(opts, text) if has_user else (None, text)
            out.write(render(opts, index, user, password).encode(encoding))
        except RecordError as e:
            warn(opts, index, "%s; no output for this line" % e)
            ok = False
    return ok


def run_prompt(opts, out):
    """One record from the terminal; returns whether it was written."""
    _, render = FORMATS[opts.format]
    opts.prompting = True
    user = opts.user
    if opts.has_user and user is None:
        opts.stderr.write("User: ")
        opts.stderr.flush()
        user = sys.stdin.readline().rstrip("\r\n")
        if not user:
            warn(opts, 0, "no user given")
            return False
    try:
        first = getpass.getpass("Password: ")
        again = getpass.getpass("Again: ")
    except EOFError:
        warn(opts, 0, "no password given; nothing written")
        return False
    if again != first:
        warn(opts, 0, "the passwords differ; nothing written")
        return False
    try:
        out.write(render(opts, 0, user, first).encode(opts.encoding))
    except RecordError as e:
        warn(opts, 0, str(e))
        return False
    return True


def main(argv=None, stdin=None, stdout=None, stderr=None, clock=time.time):
    """Runs the command; returns its exit status. stdin and stdout are byte
    streams (the process's own by default); prompting happens only when
    stdin is the process's own and a terminal. clock gives the seconds since
    the epoch that the formats with a time write, read once a run."""
    stderr = stderr or sys.stderr
    argv = sys.argv[1:] if argv is None else list(argv)
    auditing = argv[:1] == ["audit"]
    if sys.version_info[0] < 3:
        if auditing:
            stderr.write("%s audit: needs Python 3.6 or later; the module works here: import hashwick\n" % PROG)
        else:
            stderr.write("%s: the command needs Python 3; the module works here: import hashwick\n" % PROG)
        return 2
    if auditing:
        # Imported only here: the formats alone load fast, and on Python 2.7.
        from . import audit
        return audit.main(argv[1:], stdin=stdin, stdout=stdout, stderr=stderr, clock=clock)
    p = parser()
    opts, extra = p.parse_known_args(argv)
    if extra:
        # Never echoed: an extra argument is most likely a password.
        if any(a.startswith("-") for a in extra):
            stderr.write("%s: unknown option (not repeated here, in case it holds a password); see %s --help\n"
                         % (PROG, PROG))
        else:
            stderr.write(ARGV_PASSWORD % (PROG, PROG, PROG) + "\n")
        return 2
    opts.stderr, opts.prompting = stderr, False
    try:
        check_options(opts)
    except UsageError as e:
        stderr.write("%s: %s\n" % (PROG, e))
        return 2
    out = stdout if stdout is not None else sys.stdout.buffer
    # One time for every record, so that the records of one run agree.
    opts.now = int(clock())
    try:
        if stdin is None and sys.stdin is not None and sys.stdin.isatty():
            ok = run_prompt(opts, out)
        else:
            ok = run_stream(opts, stdin if stdin is not None else sys.stdin.buffer, out)
        out.flush()
    except KeyboardInterrupt:
        stderr.write("\n")
        return 130
    except BrokenPipeError:
        # The reader has gone (| head): stop quietly. Python would flush
        # stdout again at exit and fail once more, so point it elsewhere.
        if stdout is None:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
        return 1
    return 0 if ok else 1
