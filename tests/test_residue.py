# -*- coding: utf-8 -*-
"""What a call leaves behind. A test-only extension (tests/native/probe.cpp)
zeroes a stretch of stack, calls a function, and looks there for the
password material it handled: the password, its UTF-8 and UTF-16LE forms,
the upper-cased LM key, the MD4 message words, the DES round keys. It also
makes the interpreter's allocations fail, one at a time: each call then
raises MemoryError or gives its result, leaks nothing and leaves nothing on
the stack, and the interpreter goes on working."""
import io
import os
import platform
import re
import shlex
import subprocess
import sys
import sysconfig

import pytest

import hashwick
from conftest import FLAGS, HERE, PY2, PYPY, SRC, has_neon_form
from support import BUILDS, utf8_sweep

pytestmark = [
    # The probe is built as Linux builds a Python extension (g++, -shared,
    # dlfcn), and what it expects of the stack below a call was seen on Linux
    # alone.
    pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the stack scan is built and checked on Linux"),
    pytest.mark.skipif(PY2 or PYPY, reason="the probe is a CPython 3 extension; a stack scan means nothing where "
                                           "objects and frames are the JIT's (PyPy)"),
    pytest.mark.skipif("ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ,
                       reason="a sanitizer build moves frames and copies values about; the scan is of the build "
                              "that ships"),
    pytest.mark.thread_unsafe(reason="the probe swaps the process's allocators to count and fail allocations, "
                                     "and counts the process's blocks"),
]

PASSWORD = u"Qz8#kW2!mN5&vRt"  # 15 characters, none alike by chance


def product_flags():
    """The flags setup.py compiles the module with on this interpreter, in
    setuptools' order: the interpreter's own CFLAGS and CCSHARED (-fwrapv,
    -DNDEBUG, its -O) and the environment's, then the product's flags and
    warnings from compiler-flags.txt, which setup.py reads too. The probe
    holds its own copy of the portable DES form and of MD4, and they are
    scanned as the module's are: built the same way."""
    flags = []
    for name in ("CFLAGS", "CCSHARED"):
        flags += shlex.split(sysconfig.get_config_var(name) or "")
    # setuptools adds these from the environment (one module of CI is built
    # so, as other compilers get the code).
    for name in ("CFLAGS", "CPPFLAGS", "CXXFLAGS"):
        flags += shlex.split(os.environ.get(name, ""))
    flags += FLAGS["product"] + FLAGS["warnings"]
    # As setup.py's build_ext does: a C-only warning flag g++ complains of.
    return [f for f in flags if f != "-Wstrict-prototypes"]


@pytest.fixture(scope="module")
def probe(tmpdir_factory):
    out = str(tmpdir_factory.mktemp("probe"))
    target = os.path.join(out, "hashwick_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    try:
        sources = [os.path.join(HERE, "native", "probe.cpp"), os.path.join(SRC, "md4.cpp")]
        includes = ["-I" + SRC, "-I" + sysconfig.get_paths()["include"]]
        subprocess.check_call(["g++"] + product_flags() + ["-shared"] + includes + sources + ["-o", target])
    except OSError:
        pytest.skip("g++ is not installed")
    sys.path.insert(0, out)
    try:
        import hashwick_probe
    finally:
        sys.path.remove(out)
    return hashwick_probe


def again_if_found(call, *args):
    """call(*args) -> (..., found). What a call leaves is the same each time
    it is made; a signal frame written below the stack mid-scan is not. So a
    find counts only if the call, made again, leaves it too."""
    first = call(*args)
    if not first[-1]:
        return first
    second = call(*args)
    return second[:-1] + ([i for i in second[-1] if i in first[-1]],)


def slices(raw, size=12):
    """Pieces of raw that a stack copy of it would contain."""
    return [raw[i:i + size] for i in range(0, max(1, len(raw) - size + 1), size)] or [raw]


def lm_patterns(probe, raw):
    key = bytes(bytearray(b - 32 if 0x61 <= b <= 0x7A else b for b in bytearray(raw[:14]))).ljust(14, b"\0")
    words = []
    for half in (key[:7], key[7:]):
        schedule = probe.schedule(half)
        words += [schedule[i:i + 8] for i in range(0, len(schedule), 8) if schedule[i:i + 8].count(b"\0") < 3]
    return [raw[:14], key] + words


def nt_patterns(probe, text):
    message = text.encode("utf-16-le")
    return slices(message) + probe.md4_states(message)


def str_patterns(probe, text):
    return lm_patterns(probe, text.encode("utf-8")) + nt_patterns(probe, text)


# (name, argument, patterns maker): every path a password takes, errors too.
def cases(probe):
    latin1, bmp, astral = PASSWORD + u"\xe9" * 20, PASSWORD + u"\u20ac" * 40, PASSWORD + u"\U0001F511" * 40
    # Past the UTF-16 staging buffer (256 bytes), and 60 bytes of UTF-16,
    # whose padding takes a second block.
    long_, padded = PASSWORD * 20, PASSWORD * 2
    found = []
    for text in (PASSWORD, latin1, bmp, astral, long_, padded):
        found += [("lmhash", text, lm_patterns(probe, text.encode("utf-8"))),
                  ("nthash", text, nt_patterns(probe, text)),
                  ("hash", text, str_patterns(probe, text)),
                  ("hash", text.encode("utf-8"), str_patterns(probe, text))]
    # Refused, after password material was handled: a surrogate past the LM
    # cut, in each width; ill-formed UTF-8. Short ones fail with their UTF-16
    # still in the staging buffer; long ones (past 256 bytes of UTF-16) after
    # MD4 has taken whole blocks, so that its chaining words hold password
    # material when the error path must wipe them too.
    for text in (PASSWORD + u"\udc00", bmp + u"\ud800", astral + u"\udfff",
                 long_ + u"\udc00", bmp * 3 + u"\ud800", astral * 2 + u"\udfff"):
        found += [("lmhash", text, lm_patterns(probe, text[:14].encode("utf-8"))),
                  ("nthash", text, nt_patterns(probe, text[:-1]))]
    for text in (bmp, long_, astral * 2):
        found.append(("nthash", text.encode("utf-8") + b"\xff", nt_patterns(probe, text)))
    return found


def test_no_password_material_is_left_on_the_stack(probe):
    for name, arg, patterns in cases(probe):
        result, _, found = again_if_found(probe.run, getattr(hashwick, name), (arg,), 0, patterns)
        assert not found, (name, arg, [patterns[i] for i in found], result)


def test_the_primitives_leave_nothing_on_the_stack(probe):
    # Here the outputs are off the stack, so the last chaining words, which
    # are the digest, must not be left on it either.
    key = PASSWORD.upper().encode("ascii")[:14]
    hash16 = probe.native(hashwick.__file__, "E_P16", key, [])[0]
    # The halves each form ends with: side by side in the portable form's
    # arrays, one a 64-bit lane in the AVX2 form's. On x86-64 each 32-bit
    # half is looked for alone too: the compiler may keep one element of an
    # array in memory and the other in a register (it does: without its
    # wipe, the portable form leaves l[1] or r[0] behind). Elsewhere that
    # finer look is not yet known to be clean on the unmutated build.
    halves = probe.halves(hash16)
    patterns = lm_patterns(probe, key) + [key[:7][::-1], key[7:][::-1], halves[:8], halves[8:]] + slices(hash16, 8)
    words = [halves[i:i + 4] for i in range(0, 16, 4)] if platform.machine() in ("x86_64", "AMD64") else []
    for form in ("E_P16", "E_P16 portable"):
        assert again_if_found(probe.native, hashwick.__file__, form, key, patterns + words) == (hash16, []), form
    for message in ((PASSWORD * 10).encode("utf-16-le"), b"x" * 70, b"y" * 40, b"z" * 60):
        digest, found = probe.native(hashwick.__file__, "mdfour", message, [])
        # The digest by halves as well: a wipe that stops short leaves half.
        patterns = slices(message) + probe.md4_states(message) + slices(digest, 8)
        assert not again_if_found(probe.native, hashwick.__file__, "mdfour", message, patterns)[1]
    assert hash16 != digest


def test_the_scan_finds_what_a_call_leaves(probe):
    # Every byte value: the digests and round keys looked for are mostly
    # bytes from 0x80 up, which a scan through signed chars never matched.
    high = bytes(bytearray(range(0xFF, 0x7F, -1)))
    data = PASSWORD.encode("ascii") + high
    absent = bytes(bytearray(range(0x80, 0x90)))  # high bytes, in an order data does not hold
    found = probe.run(probe.leave, (data,), 0, [data, b"not on the stack", high[:16], high[-16:], absent])[2]
    assert found == [0, 2, 3]


# What each call allocates when it takes its direct path: its result alone
# (hash: two strs, and the pair unless the interpreter has a spare one).
# More is the interpreter's codec doing the work.
DIRECT = [(b"Password", 1), (u"Password", 1), (u"caf\xe9 \u20ac \U0001F511", 1),
          (u"\u0080\u07ff\u0800\uffff\U00010000\U0010ffff".encode("utf-8"), 1), (b"\xc2\x80" * 200, 1)]


@pytest.mark.parametrize("arg, allocations", DIRECT, ids=["bytes", "ascii", "wide", "utf-8 edges", "long utf-8"])
def test_passwords_take_the_direct_path(probe, arg, allocations):
    for name, least, most in (("lmhash", 1, 1), ("nthash", 1, 1), ("hash", 2, 3)):
        made = probe.run(getattr(hashwick, name), (arg,), 0, [])[1]
        assert allocations * least <= made <= allocations * most, (name, made)


@pytest.mark.skipif(PY2, reason="Python 2 decodes byte strings as ASCII")
def test_well_formed_utf8_takes_the_direct_path(probe):
    # A decoder that refused well-formed input would still give the right
    # hash, through the interpreter's codec: its str (one allocation more)
    # is the sign of it, and it leaves the password in freed memory.
    taken = 0
    for raw in utf8_sweep():
        try:
            raw.decode("utf-8")
        except UnicodeDecodeError:
            continue
        taken += 1
        assert probe.run(hashwick.nthash, (raw,), 0, [])[1] == 1, raw
    assert taken > 100


def outcome(function, arg):
    try:
        return function(arg)
    except Exception as error:  # noqa: B902 - compared by type and args
        return error


def same(a, b):
    return a == b if not isinstance(b, Exception) else type(a) is type(b) and a.args == b.args


OUT_OF_MEMORY = (MemoryError, LookupError) if sys.version_info < (3, 8) else MemoryError


def test_failing_allocations(probe):
    arguments = [b"Password", PASSWORD, PASSWORD + u"\u20ac", PASSWORD + u"\U0001F511", type(u"T", (type(u""),), {})(
        PASSWORD), type("B", (bytes,), {})(b"Password"), PASSWORD + u"\udc00", b"pass\xff", None, bytearray(b"x")]
    calls = 0
    for round_ in range(3):
        if round_ == 2:
            calls = 0
            blocks = sys.getallocatedblocks()
            refs = getattr(sys, "gettotalrefcount", lambda: 0)()
        for name in ("lmhash", "nthash", "hash"):
            function = getattr(hashwick, name)
            for arg in arguments:
                want = outcome(function, arg)
                patterns = str_patterns(probe, arg) if isinstance(arg, type(u"")) and u"\udc00" not in arg else []
                _, allocations, _ = probe.run(function, (arg,), 0, [])
                for at in range(1, allocations + 1):
                    got, _, found = again_if_found(probe.run, function, (arg,), at, patterns)
                    calls += 1
                    # A refused argument may lose its message when the
                    # interpreter cannot allocate it, but not its type; on
                    # 3.6 and 3.7 the codec's error-handler lookup reports a
                    # failed allocation as an unknown handler.
                    assert isinstance(got, OUT_OF_MEMORY) or same(got, want) or (
                        isinstance(want, Exception) and type(got) is type(want)), (name, arg, at, got)
                    assert not found, (name, arg, at)
                assert same(outcome(function, arg), want)
    # The third round repeats the second, over fifty failing calls:
    # a leak on any path would hold a block or a reference for each. The
    # interpreter may fill a cache or two of its own on the way.
    assert calls > 50
    assert sys.getallocatedblocks() - blocks <= 8
    if hasattr(sys, "gettotalrefcount"):
        assert sys.gettotalrefcount() - refs <= 8


def compilers():
    """The C++ compilers on PATH: each may lay out the forms' frames its own way."""
    found = []
    for name in ["g++", "clang++"] + ["clang++-%d" % v for v in range(11, 23)]:
        for folder in os.environ.get("PATH", "").split(os.pathsep):
            path = os.path.join(folder, name)
            if os.access(path, os.X_OK):
                resolved = os.path.realpath(path)
                if resolved not in [r for _, r in found]:
                    found.append((name, resolved))
                break
    return [name for name, _ in found]


@pytest.mark.parametrize("compiler", compilers() or ["g++"])
@BUILDS
def test_the_scrub_covers_each_forms_frame(compiler, variant, tmpdir):
    # Each form's frame, any function it calls, and the 128 bytes below the
    # stack pointer that a function calling nothing may use, all within the
    # bytes scrubbed after it. A compiler that lays out a bigger frame must
    # come with a bigger scrub.
    source = os.path.join(SRC, "smbdes.cpp")
    with io.open(source, encoding="utf-8") as f:
        scrubs = dict(re.findall(r"constexpr std::size_t (\w+)_scrub = (\d+);", f.read()))
    assert set(scrubs) == {"portable", "avx2", "neon"}, scrubs
    out = str(tmpdir.join("smbdes.o"))
    try:
        subprocess.check_call([compiler] + product_flags() + variant + ["-fstack-usage", "-I" + SRC, "-c", source,
                                                                        "-o", out])
    except OSError:
        pytest.skip(compiler + " is not installed")
    frames = []  # (function, bytes); g++ writes names demangled, clang mangled
    with io.open(out[:-2] + ".su", encoding="utf-8") as f:
        for line in f:
            where, size, _ = line.rsplit("\t", 2)
            frames.append((where, int(size)))
    need = {}
    for where, size in frames:
        # A form, and what it calls that was not inlined (clang keeps the
        # portable key schedule apart): each named after its form.
        form = re.search(r"(?:smbhash|schedule|rounds|round_keys|f_windows)_(portable|avx2|neon)", where)
        if form:
            need[form.group(1)] = need.get(form.group(1), 128) + size
    # Where NEON is the form, the portable one is not built into E_P16.
    assert ("neon" in need) == has_neon_form(), frames
    assert "portable" in need or has_neon_form(), frames
    if platform.machine() in ("x86_64", "AMD64"):
        assert "avx2" in need, frames
    for form, size in need.items():
        assert size <= int(scrubs[form]), (compiler, form, size, scrubs[form], frames)
