"""The hashwick command's formats: each turns one record (a user and a
password) into the text of the system that stores its hashes."""
from __future__ import print_function

import base64
import json

import hashwick

# The command's name, which starts each of its messages.
PROG = "hashwick"
# What Windows and Samba read as "no LM hash": the LM hash of no password.
NO_LM = "AAD3B435B51404EEAAD3B435B51404EE"
# Samba's password file marks a missing hash with X's.
SMBPASSWD_NO_LM = "X" * 32
# Control characters, which no consumer's file holds in a name.
NAME_FORBIDDEN = frozenset(chr(c) for c in list(range(32)) + [127])
# A users file's name needs no quotes when made of these alone.
FREERADIUS_BARE = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-@")


class RecordError(Exception):
    """A record that cannot be written: reported with its line number, then skipped."""


# Each format: (has a user, the function that renders one record).
# A renderer takes the options, the record's number (from 0), the user
# (None where the format has none) and the password, and returns the text.


def hex_lm(opts, index, password):
    data = password.encode(opts.encoding)
    if len(data) > 14:
        warn(opts, index, "the password is %d bytes; LM keeps only the first 14" % len(data))
    return hashwick.lmhash(data)


def render_nt(opts, index, user, password):
    return hashwick.nthash(password) + "\n"


def render_lm(opts, index, user, password):
    return hex_lm(opts, index, password) + "\n"


def render_pair(opts, index, user, password):
    lm = hex_lm(opts, index, password) if opts.lm else NO_LM
    return "%s:%s\n" % (lm, hashwick.nthash(password))


def field_user(user):
    """A user for a colon-separated file, where a colon would shift every
    field and a leading # make the line a comment."""
    if ":" in user or NAME_FORBIDDEN.intersection(user) or user.startswith("#"):
        raise RecordError("the user holds a colon or a control character, or starts with #, "
                          "which this format cannot hold")
    return user


def system_uid(user):
    try:
        import pwd
    except ImportError:
        pwd = None
    if pwd is None:
        raise RecordError("this system has no user database to find the uid in; give --uid")
    try:
        return pwd.getpwnam(user).pw_uid
    except KeyError:
        pass
    raise RecordError("no such user in this system's user database; give --uid")


def render_smbpasswd(opts, index, user, password):
    name = field_user(user)
    uid = opts.uid + index if opts.uid is not None else system_uid(user)
    lm = hex_lm(opts, index, password) if opts.lm else SMBPASSWD_NO_LM
    return "%s:%d:%s:%s:[U          ]:LCT-%08X:\n" % (name, uid, lm, hashwick.nthash(password), opts.now)


def render_pwdump(opts, index, user, password):
    lm = hex_lm(opts, index, password) if opts.lm else NO_LM
    return "%s:%d:%s:%s:::\n" % (field_user(user), opts.rid + index, lm, hashwick.nthash(password))


def freeradius_name(user):
    if NAME_FORBIDDEN.intersection(user):
        raise RecordError("the user holds a control character, which a users file cannot hold")
    if user.startswith("DEFAULT"):
        # The users file's entry for every user: a password for all.
        raise RecordError("a users file reads DEFAULT as every user, so this entry would let in anyone "
                          "with this password: refused")
    if user and all(c in FREERADIUS_BARE for c in user):
        return user
    return '"%s"' % user.replace("\\", "\\\\").replace('"', '\\"')


def render_freeradius(opts, index, user, password):
    items = "NT-Password := 0x" + hashwick.nthash(password).lower()
    if opts.lm:
        items += ", LM-Password := 0x" + hex_lm(opts, index, password).lower()
    return "%s\t%s\n" % (freeradius_name(user), items)


def render_crypt(opts, index, user, password):
    if any(c >= "\x80" or c == "\0" for c in password):
        raise RecordError("crypt's NT method widens each byte to 16 bits, and stops at a NUL byte, so its value "
                          "of a password that is not ASCII, or holds a NUL, is not the NT hash: refused")
    return "$3$$%s\n" % hashwick.nthash(password).lower()


def render_json(opts, index, user, password):
    record = {"line": index + 1, "nt": hashwick.nthash(password)}
    if opts.lm:
        record["lm"] = hex_lm(opts, index, password)
    return json.dumps(record, sort_keys=True) + "\n"


def ldif_line(name, value):
    """One attribute line; a value LDIF may not hold as it is goes base64."""
    safe = value == "" or (
        all(" " <= c < "\x7f" for c in value) and value[0] not in " :<" and not value.endswith(" "))
    if safe:
        return "%s: %s\n" % (name, value)
    return "%s:: %s\n" % (name, base64.b64encode(value.encode("utf-8")).decode("ascii"))


def dn_value(user):
    """user escaped as an attribute value of a DN."""
    out = "".join("\\" + c if c in ',+"\\<>;=' else c for c in user)
    if out[:1] in (" ", "#"):
        out = "\\" + out
    if out.endswith(" ") and not out.endswith("\\ "):
        out = out[:-1] + "\\ "
    return out.replace("\0", "\\00")


def render_ldif(opts, index, user, password):
    nt = hashwick.nthash(password)
    lm = hex_lm(opts, index, password) if opts.lm else None
    if opts.dn is None:
        text = ldif_line("sambaNTPassword", nt)
        if lm:
            text += ldif_line("sambaLMPassword", lm)
        return text + "\n"
    dn = opts.dn if user is None else opts.dn.replace("{user}", dn_value(user))
    text = ldif_line("dn", dn) + "changetype: modify\n"
    text += "replace: sambaNTPassword\n" + ldif_line("sambaNTPassword", nt) + "-\n"
    # With no value, replace removes an LM hash left from an earlier password.
    text += "replace: sambaLMPassword\n" + (ldif_line("sambaLMPassword", lm) if lm else "") + "-\n"
    text += "replace: sambaPwdLastSet\nsambaPwdLastSet: %d\n-\n" % opts.now
    return text + "\n"


FORMATS = {
    "nt": (False, render_nt),
    "lm": (False, render_lm),
    "pair": (False, render_pair),
    "smbpasswd": (True, render_smbpasswd),
    "ldif": (False, render_ldif),
    "freeradius": (True, render_freeradius),
    "crypt": (False, render_crypt),
    "pwdump": (True, render_pwdump),
    "json": (False, render_json),
}


def warn(opts, index, message):
    """A message on standard error, naming the record's line unless it came from the prompt."""
    where = "" if opts.prompting else " line %d:" % (index + 1)
    opts.stderr.write("%s:%s %s\n" % (PROG, where, message))

