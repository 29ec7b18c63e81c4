# -*- coding: utf-8 -*-
"""Hostile and boundary arguments for every function, in one table (support's
CASES, which the thread test shares): each gives its documented result or
exception, and the interpreter keeps working."""
import sys
import warnings

import pytest

import hashwick
from conftest import PY2, PYPY, VECTORS, hexdigest
from support import CASES, OK, lm_key, nt_message, text_type

# The codec each half uses, to compare errors word for word.
ENCODING = {"lmhash": "ascii" if PY2 else "utf-8", "nthash": "ascii" if PY2 else "utf-16-le"}


def codec_error(name, arg):
    try:
        if isinstance(arg, text_type):
            arg.encode(ENCODING[name])
        else:
            bytes(arg).decode("ascii" if PY2 else "utf-8")
    except UnicodeError as error:
        return error
    raise AssertionError("the codec accepted %r" % (arg,))


def outcome(function, arg):
    try:
        return function(arg)
    except (TypeError, UnicodeError) as error:
        return error


def describe(case):
    return repr(case[0])[:30] if not isinstance(case[0], (bytes, text_type)) or len(case[0]) < 100 else "10 MiB"


@pytest.mark.parametrize("arg, lm, nt", CASES, ids=[describe(c) for c in CASES])
def test_each_function(arg, lm, nt, oracle, des_oracle):
    results = {}
    references = (lambda a: des_oracle(lm_key(a)), lambda a: oracle(nt_message(a)))
    for name, expect, reference in zip(("lmhash", "nthash"), (lm, nt), references):
        got = results[name] = outcome(getattr(hashwick, name), arg)
        if expect is OK:
            assert got == hexdigest(reference(arg)), name
        else:
            assert type(got) is expect, (name, got)
            if issubclass(expect, UnicodeError):
                assert got.args == codec_error(name, arg).args
    # hash is the pair, or fails as the first failing half (LM first).
    pair = outcome(hashwick.hash, arg)
    if lm is OK and nt is OK:
        assert pair == (results["lmhash"], results["nthash"])
    else:
        first = results["lmhash"] if lm is not OK else results["nthash"]
        assert type(pair) is type(first) and pair.args == first.args
    assert hashwick.hash(u"Password") == (VECTORS["lmhash"][0]["hash"], VECTORS["nthash"][0]["hash"])


def legacy_str(text):
    """A str made through the old Py_UNICODE API and not yet made ready."""
    import ctypes

    api = ctypes.pythonapi
    api.PyUnicode_FromUnicode.restype = ctypes.py_object
    api.PyUnicode_FromUnicode.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    api.PyUnicode_AsUnicode.restype = ctypes.c_void_p
    api.PyUnicode_AsUnicode.argtypes = [ctypes.py_object]
    # Py_UNICODE units in the machine's byte order (s390x is big-endian).
    codec = ("utf-32-" if ctypes.sizeof(ctypes.c_wchar) == 4 else "utf-16-") + sys.byteorder[0] + "e"
    units = text.encode(codec, "surrogatepass")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # the point: a str made the old way
        legacy = api.PyUnicode_FromUnicode(None, len(units) // ctypes.sizeof(ctypes.c_wchar))
    ctypes.memmove(api.PyUnicode_AsUnicode(legacy), units, len(units))
    return legacy


@pytest.mark.skipif(PY2 or PYPY or sys.version_info >= (3, 12), reason="CPython 3.3-3.11 have strs not yet ready")
@pytest.mark.parametrize("text", [u"Password", u"caf\xe9 \u0100", u"\u20ac" * 9, u"a\U0001F600" * 5, u"x\udfff"],
                         ids=["ascii", "latin-1 and more", "BMP", "astral", "surrogate"])
def test_a_str_not_yet_ready_is_hashed_as_the_same_ready_str(text):
    for name in ("lmhash", "nthash", "hash"):
        got, want = outcome(getattr(hashwick, name), legacy_str(text)), outcome(getattr(hashwick, name), text)
        assert type(got) is type(want) and (got == want if isinstance(want, (str, tuple)) else got.args == want.args)
