"""Answers OpenSSL gave once (tests/make_known_answers.py wrote them), so
that every boundary is checked where no libcrypto can be loaded: MD4 tails,
every key byte at every LM key position, the LM cut, and passwords of every
length in each width a str stores."""
import binascii

import pytest

import hashwick
from conftest import E_P16, KNOWN, PY2, hexdigest, mdfour


def unhex(text):
    return binascii.unhexlify(text.encode("ascii"))


def utf16_units(password):
    return len(password.encode("utf-16-le")) // 2


def lm_forms(password):
    return [password, password.encode("ascii")]


def nt_forms(password):
    # Python 2 reads a byte string as ASCII, Python 3 as UTF-8.
    if PY2 and any(ord(c) > 0x7F for c in password):
        return [password]
    return [password, password.encode("utf-8")]


# Each section: how an entry's input is shown, and what the module gives
# for it in each form the input may take.
SECTIONS = {
    "md4": ("message", "digest", lambda e: "%d bytes %s" % (len(e) // 2, e[:32]),
            lambda message: [hexdigest(mdfour(unhex(message)))]),
    "lm_keys": ("key", "hash", lambda e: e, lambda key: [hexdigest(E_P16(unhex(key)))]),
    "lmhash": ("password", "hash", repr, lambda password: [hashwick.lmhash(p) for p in lm_forms(password)]),
    "nthash": ("password", "hash", lambda e: "%d units %r" % (utf16_units(e), e[:20]),
               lambda password: [hashwick.nthash(p) for p in nt_forms(password)]),
}


@pytest.mark.parametrize("section", sorted(SECTIONS))
def test_every_entry(section):
    given, answer, show, compute = SECTIONS[section]
    wrong = []
    for entry in KNOWN[section]:
        results = compute(entry[given])
        if any(r != entry[answer] for r in results):
            wrong.append("%s: %s, not %s" % (show(entry[given]), "/".join(results), entry[answer]))
    assert not wrong, "%d of %d wrong:\n%s" % (len(wrong), len(KNOWN[section]), "\n".join(wrong[:20]))


def test_the_file_covers_the_boundaries():
    md4_lengths = set(len(e["message"]) // 2 for e in KNOWN["md4"])
    assert md4_lengths >= set([0, 55, 56, 63, 64, 65, 119, 120, 128])
    keys = [bytearray(unhex(e["key"])) for e in KNOWN["lm_keys"]]
    assert all(set(k[p] for k in keys) == set(range(256)) for p in range(14))
    lm_lengths = set(len(e["password"]) for e in KNOWN["lmhash"])
    assert lm_lengths >= set([0, 7, 13, 14, 15])
    nt = [e["password"] for e in KNOWN["nthash"]]
    assert set(utf16_units(p) for p in nt) >= set(range(65))
    high_bytes = [bytearray(p.encode("utf-16-le"))[1::2] for p in nt]
    assert any(u"\x00" in p for p in nt)
    assert any(any(0 < b < 0xD8 or b >= 0xE0 for b in high) for high in high_bytes)  # wider than Latin-1
    assert any(any(0xD8 <= b <= 0xDB for b in high) for high in high_bytes)  # surrogate pairs
