"""Native-side checks: the wipe survives the release optimisation level, and
the header serves a plain C caller linked against the built module."""
import os
import platform
import shlex
import subprocess
import sys
import sysconfig

import pytest

import hashwick
from conftest import FLAGS, HERE, PYPY, SRC, VECTORS, hexdigest, native_program
from support import BUILDS, build

# These build native programs with g++ and gcc and run them, and link one
# against the module and libpython, as ELF programs on Linux do. Elsewhere
# the module is a macOS bundle, which no program may link against, or a
# Windows DLL built by MSVC, while a g++ on the PATH would be MinGW's
# (.ci/windows builds and runs these programs for Windows under Wine).
pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"),
                                reason="native programs are built and run as ELF programs on Linux")


@native_program
@BUILDS
def test_wipe_is_not_optimised_away(tmpdir, variant):
    exe = build(tmpdir, "g++", [os.path.join(HERE, "native", "wipe.cpp")],
                FLAGS["product"] + FLAGS["warnings"] + variant)
    out = subprocess.check_output([exe]).decode()
    assert out.strip().endswith("after wipe 0"), out


@native_program
@BUILDS
def test_mdfour_through_the_header_gives_rfc1320s_answers(tmpdir, variant):
    md4 = str(tmpdir.join("md4.o"))
    try:
        subprocess.check_call(["g++"] + FLAGS["product"] + FLAGS["strict"] + variant
                              + ["-I" + SRC, "-c", os.path.join(SRC, "md4.cpp"), "-o", md4])
    except OSError:
        pytest.skip("g++ is not installed")
    exe = build(tmpdir, "gcc", [os.path.join(HERE, "native", "md4kat.c"), md4], FLAGS["c"] + FLAGS["warnings"])
    # The program reads each message in hex and writes upper-case digests.
    messages = "".join(hexdigest(v["message"].encode("ascii")) + "\n" for v in VECTORS["md4"]).encode("ascii")
    run = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = run.communicate(messages)[0].decode().split()
    assert run.returncode == 0 and out == [v["digest"].upper() for v in VECTORS["md4"]]


@pytest.mark.skipif(PYPY, reason="links against libpython, which PyPy does not have")
def test_c_caller_through_the_header(tmpdir):
    module = hashwick.__file__
    flags = FLAGS["c"] + FLAGS["strict"]
    # The module refers to the interpreter's symbols, so libpython comes
    # along, though the program never starts an interpreter.
    libdir = sysconfig.get_config_var("LIBDIR")
    # manylinux and musllinux interpreters are static, their libpython removed.
    if not any(os.path.exists(os.path.join(libdir or "", sysconfig.get_config_var(name) or "-"))
               for name in ("LDLIBRARY", "LIBRARY")):
        pytest.skip("this interpreter has no libpython to link against")
    libpython = "-lpython" + sysconfig.get_config_var("VERSION") + (sysconfig.get_config_var("ABIFLAGS") or "")
    # A static libpython brings none of the libraries and link flags it needs
    # (-lm, -ldl, a sanitizer's runtime): those the interpreter was linked with.
    system = []
    shared = sysconfig.get_config_var("LDLIBRARY") or "-"
    if not (shared.endswith(".so") and os.path.exists(os.path.join(libdir, shared))):
        system = [flag for name in ("LDFLAGS", "LIBS", "SYSLIBS")
                  for flag in shlex.split(sysconfig.get_config_var(name) or "")]
    exe = build(tmpdir, "gcc", [os.path.join(HERE, "native", "caller.c")], flags,
                [module, "-Wl,-rpath," + os.path.dirname(module), "-L" + libdir, libpython, "-Wl,-rpath," + libdir]
                + system)
    out = subprocess.check_output([exe]).decode().split()
    assert out == [VECTORS["lmhash"][0]["hash"], VECTORS["nthash"][0]["hash"]]


@native_program
@BUILDS
@pytest.mark.skipif(platform.machine() not in ("x86_64", "AMD64"), reason="the AVX2 check is x86-64's")
def test_the_avx2_check_reads_each_bit_it_needs_and_asks_only_what_it_may(tmpdir, variant):
    # -O2: conftest's build of this program, for this CPU, has the product's -O3.
    flags = [f if f != "-O3" else "-O2" for f in FLAGS["product"]] + FLAGS["strict"]
    exe = build(tmpdir, "g++", [os.path.join(HERE, "native", "cpucheck.cpp")], flags + variant)
    run = subprocess.Popen([exe], stdout=subprocess.PIPE)
    out = run.communicate()[0].decode()
    assert run.returncode == 0, out
    assert out.count("\n") == 8 and out.count(": AVX2") == 2, out


@native_program
@pytest.mark.skipif(platform.machine() not in ("x86_64", "AMD64"), reason="the AVX2 check is x86-64's")
def test_the_cpu_check_agrees_with_the_kernel(cpu_features):
    # Every test that expects a form asks cpu_features, which is the
    # module's own answer: a check that never said yes, or said yes where
    # the system does not save the ymm registers (Linux then hides the
    # flag), would pass those. The kernel's flags are an independent view.
    try:
        with open("/proc/cpuinfo") as f:
            flags = [line.split(":", 1)[1].split() for line in f if line.startswith("flags")]
    except IOError:
        pytest.skip("no /proc/cpuinfo to compare with")
    assert flags and set(cpu_features) <= {"avx2"}
    assert ("avx2" in cpu_features) == ("avx2" in flags[0]), (cpu_features, sorted(flags[0]))
