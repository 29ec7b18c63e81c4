# -*- coding: utf-8 -*-
"""A generated domain for the audit's tests: accounts of every kind, each
with the findings it must give, written in every dump shape, with its word
list, pot file and leaked list.

Hashes come from OpenSSL's MD4 and DES (conftest's ctypes helpers) or, where
libcrypto does not load, from the known answers, whose passwords then make
up the domain: never from hashwick."""
import binascii
import random

from conftest import KNOWN, LIBCRYPTO, hexdigest, openssl_lm, openssl_md4

NO_LM = "AAD3B435B51404EEAAD3B435B51404EE"
KNOWN_NT = dict((e["password"], e["hash"]) for e in KNOWN["nthash"])
KNOWN_LM = dict((e["password"], e["hash"]) for e in KNOWN["lmhash"])
EMPTY_NT = KNOWN_NT[u""]
ORACLE = LIBCRYPTO is not None


def nt(password):
    if ORACLE:
        return hexdigest(openssl_md4(password.encode("utf-16-le")))
    return KNOWN_NT[password]


def lm(password):
    if ORACLE:
        # LM upper-cases the ASCII letters of the first 14 bytes, zero-filled.
        return hexdigest(openssl_lm(password.encode("utf-8")[:14].upper().ljust(14, b"\0")))
    return KNOWN_LM[password]


def random_password(rng):
    """Letters, digits, signs and a few characters beyond ASCII: no word list holds it."""
    alphabet = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#%&*+-./?@^_~ éüß€中😀"
    return u"".join(rng.choice(alphabet) for _ in range(rng.randint(12, 20)))


def passwords(rng):
    """The passwords each role takes: chosen where OpenSSL hashes anything,
    taken from the known answers otherwise."""
    if ORACLE:
        pool = [random_password(rng) for _ in range(40)]
        named = {
            "weak": u"Summer2024!", "weak_hex": u"new\nline: ok", "latin1": u"café crème",
            "potfile": u"Tr0ub4dor&3", "potfile_john": u"correct horse", "potfile_hex": u"pot:é\r",
            "lm_stored": u"Winter99", "lm_word": u"winter99",
            "name_user": u"Zoe.Smith", "name_pass": u"Zoe.Smith",
            "lower_user": u"CORP\\Dave", "lower_pass": u"dave", "upper_user": u"CORP\\erin", "upper_pass": u"ERIN",
            "cap_user": u"CORP\\mallory", "cap_pass": u"Mallory", "rev_user": u"CORP\\Oscar", "rev_pass": u"racso",
            "machine": u"CORP\\WS01$", "machine_pass": u"ws01",
        }
        longer = [(u"CORP\\ABCDEFGHIJKLMNO$", u"abcdefghijklmn"),
                  (u"CORP\\PRINTSERVER-2ND-FLOOR$", u"printserver-2nd-floor")]
    else:
        # The known answers' passwords: their hashes are all there is.
        known = sorted(p for p in KNOWN_NT if len(p) > 2 and p not in (u"Password", u"PASSWORD"))
        rng.shuffle(known)
        # A line end would split a word in two unless written as $HEX[...].
        plain = [p for p in known if u"\n" not in p and u"\r" not in p]
        latin1 = [p for p in plain if all(ord(c) < 256 for c in p) and not utf8(p.encode("latin-1"))]
        plain = [p for p in plain if p != latin1[0]]
        with_newline = [p for p in known if u"\n" in p]
        named = {
            "weak": plain[0], "weak_hex": with_newline[0], "latin1": latin1[0],
            "potfile": plain[1], "potfile_john": plain[2], "potfile_hex": with_newline[1],
            "lm_stored": u"Password", "lm_word": u"password",
            "name_user": u"H", "name_pass": u"H",
            "lower_user": u"CORP\\H-", "lower_pass": u"h-", "upper_user": u"CORP\\password", "upper_pass": u"PASSWORD",
            "machine": u"CORP\\H-$", "machine_pass": u"h-",
        }
        taken = set(named.values())
        pool = [p for p in known if p not in taken]
        longer = []
    return named, pool, longer


def utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


class Account(object):
    def __init__(self, name, password, findings=(), disabled=False, lm=None, history=(), machine=None,
                 leaked=0, group=None):
        self.name, self.password, self.disabled = name, password, disabled
        # What the audit must report: finding -> the password an entry names, or None.
        self.findings = dict((f, None) for f in findings) if not isinstance(findings, dict) else findings
        self.lm = lm
        self.history = list(history)
        self.machine = name.endswith("$") if machine is None else machine
        self.leaked = leaked
        self.group = group  # accounts of one shared group share a label


class Domain(object):
    """Accounts of every kind, with the findings each must give, and the
    files an audit of them reads. bulk more users with passwords of their
    own, and noise more words in the list."""

    def __init__(self, seed=1, bulk=0, noise=100):
        rng = random.Random(seed)
        named, pool, longer = passwords(rng)
        self.named = named
        take = pool.pop
        weak, weak_hex, strong, hist, machine_strong = named["weak"], named["weak_hex"], take(), take(), take()
        self.accounts = [
            Account(u"CORP\\nopass", u"", ["empty"]),
            Account(u"CORP\\old.empty", u"", ["empty"], disabled=True),
            Account(u"CORP\\w1", weak, {"weak": weak, "shared": None}, group="weak", leaked=50),
            Account(u"CORP\\w2", weak, {"weak": weak, "shared": None}, group="weak", leaked=50),
            Account(u"CORP\\w3", weak, {"weak": weak, "shared": None}, group="weak", leaked=50),
            Account(u"CORP\\w4", weak_hex, {"weak": weak_hex, "shared": None}, group="hex"),
            Account(u"CORP\\w5.disabled", weak_hex, {"weak": weak_hex, "shared": None}, disabled=True, group="hex"),
            Account(u"CORP\\latin", named["latin1"], {"weak": named["latin1"]}),
            Account(u"CORP\\pot1", named["potfile"], {"weak": named["potfile"]}),
            Account(u"CORP\\pot2", named["potfile_john"], {"weak": named["potfile_john"]}),
            Account(u"CORP\\pot3", named["potfile_hex"], {"weak": named["potfile_hex"]}),
            Account(u"CORP\\s1", strong, ["shared"], group="strong", leaked=7),
            Account(u"CORP\\s2", strong, ["shared"], group="strong", leaked=7),
            Account(u"CORP\\lmuser", named["lm_stored"], {"lm": None, "weak": named["lm_stored"]},
                    lm=named["lm_stored"]),
            Account(named["name_user"], named["name_pass"], {"username": named["name_pass"]}),
            Account(named["lower_user"], named["lower_pass"], {"username": named["lower_pass"]}),
            Account(named["upper_user"], named["upper_pass"], {"username": named["upper_pass"]}),
            Account(u"CORP\\hist", hist, ["history"], history=[take(), hist, take()]),
            Account(u"CORP\\nohist", take(), [], history=[take(), take()]),
            Account(u"CORP\\leaky", take(), [], leaked=3),
            Account(named["machine"], named["machine_pass"], ["default_computer"]),
            # Empty passwords aside, whatever LM hash is stored.
            Account(u"CORP\\EMPTYBOX$", u"", ["empty"], lm=named["lm_stored"]),
            # A machine account is neither weak nor shared, whatever its password.
            Account(u"CORP\\SRV1$", weak, [], leaked=50),
            Account(u"CORP\\SRV2$", machine_strong, []),
            Account(u"CORP\\SRV3$", machine_strong, ["history"], history=[machine_strong]),
            Account(u"CORP\\OLDNT4$", take(), ["lm"], lm=named["lm_stored"]),
        ]
        for user, password in ((named.get("cap_user"), named.get("cap_pass")),
                               (named.get("rev_user"), named.get("rev_pass"))):
            if user:
                self.accounts.append(Account(user, password, {"username": password}))
        for name, password in longer:
            self.accounts.append(Account(name, password, ["default_computer"]))
        for i in range(bulk):
            self.accounts.append(Account(u"CORP\\user%05d" % i, random_password(rng)))
        self.empty_leaked = 1000  # the empty password is in every leaked list
        noise_words = [random_password(rng) for _ in range(noise)] if ORACLE else pool[:noise]
        self.noise = noise_words

    # What the audit must say.

    def expected(self, include_disabled=False, history=True, show_passwords=False, leaked=False,
                 words=True, statuses=True, domain=True):
        """{finding: [entry, ...]} as the audit's JSON has it, each list sorted
        as the reports sort it. statuses: whether the shape marks disabled
        accounts; history: whether it holds history lines; domain: whether
        its names keep their domain."""
        out = dict((name, []) for name in ("empty", "lm", "shared", "weak", "leaked", "username",
                                           "default_computer", "history"))
        covered = [a for a in self.accounts if include_disabled or not statuses or not a.disabled]
        groups = {}
        for a in covered:
            for finding, password in sorted(a.findings.items()):
                if finding == "history" and not history or finding == "weak" and not words:
                    continue
                if finding == "shared":
                    groups.setdefault(a.group, []).append(a)
                    continue
                entry = {"account": a.name if domain else short(a.name)}
                if show_passwords and password is not None:
                    entry["password"] = password
                out[finding].append(entry)
            if leaked and a.leaked:
                out["leaked"].append({"account": a.name if domain else short(a.name), "count": a.leaked})
        key = lambda e: (e["account"].lower(), e["account"])
        for finding in out:
            out[finding].sort(key=key)
        names = [[a.name if domain else short(a.name) for a in g] for g in groups.values() if len(g) > 1]
        ordered = sorted((sorted(g, key=lambda n: (n.lower(), n)) for g in names),
                         key=lambda g: (-len(g), g[0].lower(), g[0]))
        out["shared"] = [{"account": a, "group": n, "size": len(g)} for n, g in enumerate(ordered, 1) for a in g]
        out["leaked"].sort(key=lambda e: (-e["count"],) + key(e))
        return out

    # The files an audit reads.

    def secretsdump(self, suffixes=True, history=True):
        """impacket's lines: hex of both cases, each suffix shape in turn."""
        lines = []
        for i, a in enumerate(self.accounts):
            lm_hex = lm(a.lm) if a.lm is not None else NO_LM
            nt_hex = nt(a.password)
            if i % 2:
                lm_hex, nt_hex = lm_hex.lower(), nt_hex.lower()
            line = u"%s:%d:%s:%s:::" % (a.name, 1000 + i, lm_hex, nt_hex)
            status = u"Disabled" if a.disabled else (u"Enabled", u"N/A")[i % 2]
            if suffixes or a.disabled:
                line += (u" (pwdLastSet=2024-03-0%d 10:1%d)" % (i % 9 + 1, i % 10) if i % 3 else u"") + \
                    u" (status=%s)" % status
            lines.append(line)
            if history:
                for n, old in enumerate(a.history):
                    lines.append(u"%s_history%d:%d:%s:%s:::" % (a.name, n, 1000 + i, NO_LM, nt(old)))
        return lines

    def pwdump(self):
        return [u"%s:%d:%s:%s:::" % (short(a.name), 1000 + i, lm(a.lm) if a.lm else NO_LM, nt(a.password))
                for i, a in enumerate(self.accounts)]

    def smbpasswd(self):
        lines = []
        for i, a in enumerate(self.accounts):
            flags = (u"W" if a.machine else u"U") + (u"D" if a.disabled else u"")
            lines.append(u"%s:%d:%s:%s:[%-11s]:LCT-6553F100:" % (
                short(a.name), 2000 + i, lm(a.lm) if a.lm else u"X" * 32, nt(a.password), flags))
        return lines

    def words(self):
        """The word list as bytes: CRLF and LF lines, a $HEX[...] line for a
        word holding a line end, a Latin-1 line, a case the LM hash alone matches."""
        named = self.named
        lines = [w.encode("utf-8") for w in self.noise[: len(self.noise) // 2]]
        lines += [named["weak"].encode("utf-8") + b"\r", hexed(named["weak_hex"]), named["latin1"].encode("latin-1"),
                  named["lm_word"].encode("utf-8")]
        lines += [w.encode("utf-8") for w in self.noise[len(self.noise) // 2:]]
        return b"\n".join(line for line in lines) + b"\n"

    def potfile(self):
        named = self.named
        return b"".join([
            (u"%s:%s\n" % (nt(named["potfile"]).lower(), named["potfile"])).encode("utf-8"),
            (u"$NT$%s:%s\n" % (nt(named["potfile_john"]).lower(), named["potfile_john"])).encode("utf-8"),
            nt(named["potfile_hex"]).lower().encode("ascii") + b":" + hexed(named["potfile_hex"]) + b"\n",
            # Another hash type's line: passed over.
            b"alice::CORP:1122334455667788:0123456789abcdef0123456789abcdef:0101000000:notaword\n",
        ])

    def leaked_list(self):
        """{NT hash: count} of the leaked list: the leaked accounts' hashes and the empty password's."""
        listing = {EMPTY_NT: self.empty_leaked}
        for a in self.accounts:
            if a.leaked:
                listing[nt(a.password)] = a.leaked
        return listing


def short(name):
    return name.split(u"\\")[-1]


def hexed(word):
    return b"$HEX[" + binascii.hexlify(word.encode("utf-8")) + b"]"


def encode(lines, end=u"\n"):
    return (end.join(lines) + end).encode("utf-8")
