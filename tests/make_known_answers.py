"""Writes tests/known-answers.json: MD4, LM and NT answers computed by
OpenSSL's libcrypto alone, so the suite can check them where OpenSSL is
missing. Run by hand (Python 3): python tests/make_known_answers.py

The inputs are pure enumeration and SHA-256 in counter mode, so a rerun
against the same OpenSSL writes the same bytes. It first checks the
published answers in tests/vectors.json against OpenSSL and stops if any
disagrees: an oracle that fails them must not write the file."""
import binascii
import ctypes
import hashlib
import io
import json
import os
import sys

import libcrypto

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "known-answers.json")


def load_libcrypto():
    lib = libcrypto.load()
    if lib is None:
        sys.exit("OpenSSL's libcrypto was not found")
    lib.OpenSSL_version.argtypes = [ctypes.c_int]
    lib.OpenSSL_version.restype = ctypes.c_char_p
    return lib


LIBCRYPTO = load_libcrypto()


def md4(message):
    out = ctypes.create_string_buffer(16)
    LIBCRYPTO.MD4(message, len(message), out)
    return out.raw


def spread_key(key7):
    """Seven key bytes over the top seven bits of eight; parity bits zero."""
    bits = int.from_bytes(key7, "big")
    return bytes(((bits >> (49 - 7 * i)) & 0x7F) << 1 for i in range(8))


def lm_one_way(key14):
    """LMOWFv1: DES of "KGS!@#$%" under each 7-byte half of the key."""
    out = b""
    for half in (key14[:7], key14[7:]):
        schedule = ctypes.create_string_buffer(128)
        block = ctypes.create_string_buffer(8)
        LIBCRYPTO.DES_set_key_unchecked(spread_key(half), schedule)
        LIBCRYPTO.DES_ecb_encrypt(b"KGS!@#$%", block, schedule, 1)
        out += block.raw
    return out


def lm_key(password):
    """An ASCII password's LM key: cut to 14 bytes, a-z upper-cased, zero-filled."""
    raw = password.encode("ascii")[:14]
    return bytes(b - 32 if 0x61 <= b <= 0x7A else b for b in raw).ljust(14, b"\x00")


def hex_upper(raw):
    return binascii.hexlify(raw).decode("ascii").upper()


def nt(password):
    return hex_upper(md4(password.encode("utf-16-le")))


def lm(password):
    return hex_upper(lm_one_way(lm_key(password)))


def check_published():
    with io.open(os.path.join(HERE, "vectors.json"), encoding="utf-8") as f:
        vectors = json.load(f)
    wrong = ["md4 %r" % v["message"] for v in vectors["md4"]
             if hex_upper(md4(v["message"].encode("ascii"))) != v["digest"].upper()]
    wrong += ["nthash %r" % v["password"] for v in vectors["nthash"] if nt(v["password"]) != v["hash"]]
    wrong += ["lmhash %r" % v["password"] for v in vectors["lmhash"] if lm(v["password"]) != v["hash"]]
    if wrong:
        sys.exit("OpenSSL disagrees with the published answers: " + ", ".join(wrong))


def stream(label):
    """An endless deterministic byte source, one per label."""
    counter = 0
    while True:
        for b in hashlib.sha256(("%s %d" % (label, counter)).encode("ascii")).digest():
            yield b
        counter += 1


def take(source, n):
    return bytes(next(source) for _ in range(n))


def draw(source, low, high):
    """A number in [low, high] from three bytes (bias is harmless here)."""
    return low + int.from_bytes(take(source, 3), "big") % (high - low + 1)


# The widths a str stores and the UTF-16 forms they give: ASCII and
# Latin-1 (one byte a character), the rest of the BMP on both sides of the
# surrogates (two bytes), and beyond U+FFFF (a surrogate pair).
LATIN1 = [(0x00, 0x7F), (0x80, 0xFF)]
BMP = LATIN1 + [(0x100, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF)]
ASTRAL = (0x10000, 0x10FFFF)


def text(source, units, ranges, first=None):
    """A password of the given number of UTF-16 code units; first, if given,
    is the range of its first character."""
    chars = []
    left = units
    while left:
        pick = first if first and not chars else ranges[draw(source, 0, len(ranges) - 1)]
        if pick == ASTRAL and left < 2:
            pick = ranges[0]
        cp = draw(source, *pick)
        chars.append(chr(cp))
        left -= 2 if cp > 0xFFFF else 1
    return "".join(chars)


def md4_messages():
    source = stream("md4")
    # Within one block, where the length field stops fitting (55/56), and
    # with one or two whole blocks before the tail.
    lengths = [0, 1, 3, 8, 31, 32] + list(range(52, 73)) + list(range(116, 133)) + [183, 184, 191, 192, 193]
    messages = [take(source, n) for n in lengths]
    # Every byte value, where a sign or byte-order slip shows.
    messages += [bytes(range(256)), b"\x00" * 56, b"\xff" * 64, b"\x80" * 55]
    return [{"message": hex_upper(m), "digest": hex_upper(md4(m))} for m in messages]


def lm_keys():
    # Key i holds (i * k[p] + c[p]) mod 256 at position p: with k[p] odd,
    # every value appears once at every position.
    k = [37, 91, 3, 153, 201, 17, 111, 59, 229, 145, 7, 83, 177, 251]
    c = take(stream("lm_keys"), 14)
    keys = [bytes((i * k[p] + c[p]) % 256 for p in range(14)) for i in range(256)]
    keys += [b"\x00" * 14, b"\xff" * 14, b"\x80\x01" * 7]
    return [{"key": hex_upper(key), "hash": hex_upper(lm_one_way(key))} for key in keys]


def lm_passwords():
    source = stream("lmhash")
    printable = [(0x20, 0x7E)]
    # Short of, at and past each key half's 7 bytes and the 14-byte cut.
    passwords = [text(source, n, printable) for n in list(range(17)) + [20, 40]]
    # Every ASCII byte, NUL and the neighbours of a-z among them.
    ascii_ = "".join(chr(b) for b in range(128))
    passwords += [ascii_[i:i + 14] for i in range(0, 128, 14)]
    passwords += ["\x00", "a\x00b", "\x00" * 14 + "X", "Password", "password", "`az{@AZ[", "abcdefghijklmnopqrstuvwxyz"]
    return [{"password": p, "hash": lm(p)} for p in passwords]


def nt_passwords():
    source = stream("nthash")
    passwords = []
    # Every length from 0 to 64 code units (0 to 128 bytes of UTF-16LE: every
    # MD4 tail) in one-byte characters, and again in each wider width a str
    # may store them in, odd lengths in one, even in the other.
    for units in range(65):
        passwords.append(text(source, units, LATIN1))
        if units % 2:
            passwords.append(text(source, units, BMP, first=BMP[-1]))
        elif units:
            passwords.append(text(source, units, BMP + [ASTRAL], first=ASTRAL))
    # Past the 256-byte staging of UTF-16 before MD4, a pair split across it.
    for units in (127, 128, 129, 130):
        passwords.append(text(source, units, LATIN1))
        passwords.append(text(source, units, BMP + [ASTRAL] * 2, first=ASTRAL))
    passwords.append("x" + "\U0001F600" * 70)
    passwords += ["\x00", "\x00" * 27, "a\x00b", "\xe9t\xe9", "\u20ac", "\ud7ff", "\ue000", "\uffff",
                  "\U00010000", "\U0010FFFF", "x" * 26 + "\U0001F600", "Password", "PASSWORD"]
    return [{"password": p, "hash": nt(p)} for p in passwords]


def dump(sections, comment):
    """One entry a line, so a change shows as a readable diff."""
    lines = ["{", '  "_comment": %s,' % json.dumps(comment)]
    for i, (name, entries) in enumerate(sections):
        lines.append('  "%s": [' % name)
        lines += ["    " + json.dumps(e, ensure_ascii=False) + ("," if j < len(entries) - 1 else "")
                  for j, e in enumerate(entries)]
        lines.append("  ]" + ("," if i < len(sections) - 1 else ""))
    lines.append("}")
    return "\n".join(lines) + "\n"


def main():
    check_published()
    version = LIBCRYPTO.OpenSSL_version(0).decode("ascii")
    comment = ("Generated by tests/make_known_answers.py from %s (libcrypto): md4 by MD4; lm_keys, the LM one-way "
               "function of a raw 14-byte key, by DES_set_key_unchecked and DES_ecb_encrypt of \"KGS!@#$%%\" under "
               "each 7-byte half spread to 8 bytes with zero parity bits; lmhash of ASCII passwords cut to 14 "
               "bytes, a-z upper-cased, zero-filled; nthash by MD4 of the password's UTF-16LE. "
               "Rerun the script to change it; do not edit by hand." % version)
    sections = [("md4", md4_messages()), ("lm_keys", lm_keys()), ("lmhash", lm_passwords()),
                ("nthash", nt_passwords())]
    with io.open(OUTPUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(dump(sections, comment))
    print("%s: %s" % (OUTPUT, ", ".join("%d %s" % (len(e), name) for name, e in sections)))


if __name__ == "__main__":
    main()
