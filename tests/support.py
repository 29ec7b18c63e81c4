# -*- coding: utf-8 -*-
"""What several test modules share that is no fixture: building a native
program, the two builds each native check runs in, the tables of
passwords, and holding --help to the documentation's page. Fixtures and
the facts of this run are conftest's."""
import difflib
import io
import os
import re
import subprocess
import textwrap

import pytest

from conftest import FLAGS, PARSER_TAKES_BUFFERS, PY2, SRC


def build(tmpdir, compiler, sources, flags, libraries=()):
    exe = str(tmpdir.join("a.out"))
    try:
        subprocess.check_call([compiler] + flags + ["-I" + SRC] + sources + list(libraries) + ["-o", exe])
    except OSError:
        pytest.skip(compiler + " is not installed")
    return exe


# The build as GNU compilers get it, and as others (MSVC) do: the volatile
# wipe loop and no asm barriers. The DES forms are the same in both: the
# AVX2 one on x86-64, the NEON one on AArch64.
BUILDS = pytest.mark.parametrize("variant", [[], FLAGS["no-gnu"]], ids=["gnu", "no-gnu"])


def utf8_sweep():
    """Every lead byte from 0xC0 up with a second byte at each edge of the
    ranges the leads allow, and the rest at both ends of a continuation
    byte's range: each decoder rule's boundary from both sides."""
    seconds = [0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0]
    width = lambda lead: 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
    return [bytes(bytearray([lead, second] + [rest] * (width(lead) - 2))) for lead in range(0xC0, 0x100)
            for second in seconds for rest in (0x80, 0xBF)]


OK = "ok"
text_type = type(u"")


class Text(text_type):
    pass


class Bytes(bytes):
    pass


class BadStr(object):
    def __str__(self):
        raise RuntimeError("never called: the parser does not convert objects")


def posix_upper(raw):
    return bytes(bytearray(b - 32 if 0x61 <= b <= 0x7A else b for b in bytearray(raw)))


def lm_key(arg):
    raw = arg.encode("ascii" if PY2 else "utf-8") if isinstance(arg, text_type) else bytes(arg)
    return posix_upper(raw[:14]).ljust(14, b"\0")


def nt_message(arg):
    text = arg if isinstance(arg, text_type) else bytes(arg).decode("ascii" if PY2 else "utf-8")
    return text.encode("utf-16-le")


TEN_MIB = 10 * 1024 * 1024
BUFFER = OK if PARSER_TAKES_BUFFERS else TypeError

# Hostile and boundary arguments, (argument, lmhash, nthash): OK or the
# exception class.
CASES = [
    (None, TypeError, TypeError),
    (0, TypeError, TypeError),
    (1.5, TypeError, TypeError),
    ([u"a"], TypeError, TypeError),
    (BadStr(), TypeError, TypeError),
    (Text(u"Password"), OK, OK),
    (Bytes(b"Password"), OK, OK),
    (u"", OK, OK),
    (b"x", OK, OK),
    (u"fourteen chars", OK, OK),
    (b"fifteen chars!!", OK, OK),
    (u"a\x00b\x00", OK, OK),
    (b"\x00" * 20, OK, OK),
    (b"k" * TEN_MIB, OK, OK),
    (u"K" * TEN_MIB, OK, OK),
]
if PY2:
    CASES += [
        (b"caf\xc3\xa9", OK, UnicodeDecodeError),  # ASCII is the default encoding
        (b"\xff", OK, UnicodeDecodeError),
        (u"caf\xe9", UnicodeEncodeError, OK),
    ]
else:
    CASES += [
        # The parser's s# rule takes no buffer that must be released.
        (bytearray(b"a"), BUFFER, BUFFER),
        (memoryview(bytearray(b"a")), BUFFER, BUFFER),
        (memoryview(b"a"), BUFFER, BUFFER),
        # Lone surrogates: high, low, at the start and at the end.
        (u"\ud800", UnicodeEncodeError, UnicodeEncodeError),
        (u"\udc00", UnicodeEncodeError, UnicodeEncodeError),
        (u"\ud83dPassword", UnicodeEncodeError, UnicodeEncodeError),
        (u"Password\udfff", UnicodeEncodeError, UnicodeEncodeError),
        (u"\udc00\ud800", UnicodeEncodeError, UnicodeEncodeError),  # the wrong order for a pair
        (u"\U0001F600\udc00\ud800", UnicodeEncodeError, UnicodeEncodeError),
        (u"0123456789abcdefgh\udfff", UnicodeEncodeError, UnicodeEncodeError),  # past the 14 bytes LM uses
        (u"0123456789abcdefgh\udfff\udfff", UnicodeEncodeError, UnicodeEncodeError),  # two: neither cancels
        (u"\u00e9" * 20 + u"\ud83d", UnicodeEncodeError, UnicodeEncodeError),
        # Ill-formed UTF-8: the LM half takes bytes as they are.
        (b"\xff", OK, UnicodeDecodeError),
        (b"\xe2\x82", OK, UnicodeDecodeError),  # truncated
        (b"a" * 1000 + b"\xe2\x82", OK, UnicodeDecodeError),  # after a few chunks of good input
        # Cut after its lead, at the end of an object the C allocator holds
        # (so that under ASan a read past the end is caught).
        (b"a" * 1000 + b"\xf0", OK, UnicodeDecodeError),
        (b"\xc0\xaf", OK, UnicodeDecodeError),  # overlong
        (b"\xe0\x80\xaf", OK, UnicodeDecodeError),  # overlong
        (b"\xed\xa0\x80", OK, UnicodeDecodeError),  # an encoded surrogate
        (b"\xf4\x90\x80\x80", OK, UnicodeDecodeError),  # above U+10FFFF
        (u"caf\xe9 \u20ac \U0001F600", OK, OK),
        ((u"\u00e9" * 7 + u"\U0001F600").encode("utf-8"), OK, OK),
    ]
    # Each encoding step at its edges, in each storage width of a str (the
    # prefix widens it) and as UTF-8 bytes: the last code point of each
    # UTF-8 and UTF-16 width and the first of the next, around the surrogates.
    for cp in (0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF):
        for prefix in (u"", u"\u0100", u"\U00010000"):
            text = prefix + chr(cp) + u"x"
            CASES += [(text, OK, OK), (text.encode("utf-8"), OK, OK)]
    for cp in (0xD800, 0xDBFF, 0xDC00, 0xDFFF):
        for prefix in (u"", u"\U00010000"):
            CASES += [(prefix + chr(cp), UnicodeEncodeError, UnicodeEncodeError),
                      (Text(prefix + u"x" + chr(cp)), UnicodeEncodeError, UnicodeEncodeError)]
    # Characters of each UTF-8 width, in runs that end on both sides of the
    # UTF-16 staging buffer's end (256 bytes) and of its second fill.
    for char in (u"\u00e9", u"\u20ac", u"\U0001F600"):
        units = 2 if char == u"\U0001F600" else 1
        for n in (127, 128, 129, 255, 256, 257):
            text = char * (n // units) + u"a" * (n % units)
            CASES += [(text, OK, OK), (text.encode("utf-8"), OK, OK), (Bytes(text.encode("utf-8")), OK, OK)]
    # The LM key's 14-byte cut falling inside a character of each width.
    for char, width in ((u"\u00e9", 2), (u"\u20ac", 3), (u"\U0001F600", 4)):
        for inside in range(1, width):
            text = u"a" * (14 - inside) + char + u"b"
            CASES += [(text, OK, OK), (Text(text), OK, OK), (text.encode("utf-8"), OK, OK)]


# Passwords hash() takes, and what it refuses with which exception.
ACCEPTED = [u"", u"Password", b"Password", u"a\x00b", b"x" * 200, u"\u00e9\u00e9"]
if PY2:
    ACCEPTED = [a for a in ACCEPTED if not isinstance(a, unicode) or all(ord(c) < 128 for c in a)]  # noqa: F821
else:
    ACCEPTED += [u"\U0001F600 and more than fourteen bytes", u"ÄÖÜäöü".encode("utf-8")]

FAILING = [(None, TypeError)]
if PY2:
    FAILING += [(b"\xff", UnicodeDecodeError), (u"\xe9", UnicodeEncodeError)]
else:
    # bytes the NT half cannot decode; a surrogate the LM half cannot encode.
    FAILING += [(b"\xff", UnicodeDecodeError), (u"\ud800", UnicodeEncodeError)]
    if not PARSER_TAKES_BUFFERS:
        FAILING.append((memoryview(b"a"), TypeError))


def prose(text):
    """Markdown or --help text as the words a reader gets: no fences, code
    marks or definition marks, line wrapping undone."""
    lines = [line for line in text.splitlines() if not line.lstrip().startswith("```")]
    return " ".join(re.sub(r"^: ", "", line) for line in lines).replace("`", "").split()


def epilog_blocks(epilog):
    """Each run of indented lines of a --help epilogue (its headings and
    blank lines part them), as words."""
    blocks, block = [], []
    for line in epilog.splitlines() + [""]:
        if line.startswith(" "):
            block.append(line)
        elif block:
            blocks.append(prose("\n".join(block)))
            block = []
    return blocks


def word_diff(page, block):
    """Where block departs from the stretch of page most like it, marked
    [-page's words-] {+block's words+}."""
    longest = difflib.SequenceMatcher(None, page, block, autojunk=False).find_longest_match(
        0, len(page), 0, len(block))
    start = max(0, longest[0] - longest[1])
    stretch = page[start:start + len(block) + 10]
    codes = difflib.SequenceMatcher(None, stretch, block, autojunk=False).get_opcodes()
    if codes and codes[-1][0] == "delete":
        codes.pop()  # the page going on past the block
    out = []
    for tag, i1, i2, j1, j2 in codes:
        if tag == "equal":
            # Eight words of context each side of a change.
            same = block[j1:j2]
            head = same[:8] if j1 else []
            tail = same[-8:] if j2 < len(block) else []
            out += same if len(head) + len(tail) >= len(same) else head + ["..."] + tail
        else:
            out += ["[-%s-]" % " ".join(stretch[i1:i2])] if i2 > i1 else []
            out += ["{+%s+}" % " ".join(block[j1:j2])] if j2 > j1 else []
    return textwrap.fill(" ".join(out), 100, break_on_hyphens=False)


def assert_page_says(path, block, what):
    """The page at path says block's words, whole and in order; a block may
    end its sentence where the page goes on into an example."""
    if not os.path.exists(path):
        pytest.skip("no docs/ beside tests/")
    with io.open(path, encoding="utf-8") as f:
        page = prose(f.read())
    found = re.search(r"(?:^| )%s(?=[.:]?(?: |$))" % re.escape(" ".join(block).rstrip(".")), " ".join(page))
    assert found, "%s says what %s does not:\n%s" % (what, path, word_diff(page, block))
