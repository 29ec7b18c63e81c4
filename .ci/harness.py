#!/usr/bin/env python3
"""One input set and one comparison for the native programs built for other
targets (zig's, MinGW's under Wine, arm64 mutants under qemu): the LM keys
and MD4 messages of tests/known-answers.json, whose answers OpenSSL gave, and
MS-NLMP's "Password" for the C caller.

    harness.py inputs DIR           DIR/keys and DIR/messages, hex, one a line
    harness.py check forms OUTPUT [FORM...]
                                    tests/native/forms.cpp's output: every form
                                    it names (FORMs among them) gives every
                                    key's answer
    harness.py check mdfour OUTPUT  tests/native/md4kat.c's: every digest
    harness.py check caller OUTPUT  tests/native/caller.c's: LM and NT of Password

A check prints one line and exits 1 if anything differs.
"""
import json
import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests")


def answers():
    with open(os.path.join(TESTS, "known-answers.json")) as f:
        known = json.load(f)
    with open(os.path.join(TESTS, "vectors.json")) as f:
        published = json.load(f)
    caller = [next(v["hash"] for v in published[kind] if v["password"] == "Password") for kind in ("lmhash", "nthash")]
    return {
        "keys": [(v["key"], v["hash"]) for v in known["lm_keys"]],
        "messages": [(v["message"], v["digest"].upper()) for v in known["md4"]],
        "caller": " ".join(caller),
    }


def check_forms(lines, expected, needed):
    forms = lines[0].split() if lines else []
    missing = [f for f in needed if f not in forms]
    if missing:
        return False, "forms %s ran; %s missing" % (" ".join(forms) or "none", " ".join(missing))
    rows = [line.split() for line in lines[1:]]
    wrong = [i for i, (row, (_, answer)) in enumerate(zip(rows, expected)) if row != [answer] * len(forms)]
    if wrong or len(rows) != len(expected):
        return False, "forms %s: %d of %d keys wrong (first: %s), %d answers for %d keys" % (
            " ".join(forms), len(wrong), len(expected), expected[wrong[0]][0] if wrong else "-", len(rows),
            len(expected))
    return True, "forms %s: %d keys' LM one-way function as OpenSSL's" % (" ".join(forms), len(rows))


def check_mdfour(lines, expected):
    digests = [line.strip().upper() for line in lines]
    wrong = [m for (m, d), got in zip(expected, digests) if got != d]
    if wrong or len(digests) != len(expected):
        return False, "mdfour: %d of %d digests wrong, %d for %d messages" % (
            len(wrong), len(expected), len(digests), len(expected))
    sizes = sorted(len(m) // 2 for m, _ in expected)
    return True, "mdfour: %d messages of %d to %d bytes as OpenSSL's MD4" % (len(digests), sizes[0], sizes[-1])


def main(argv):
    data = answers()
    if argv[:1] == ["inputs"] and len(argv) == 2:
        os.makedirs(argv[1], exist_ok=True)
        for name in ("keys", "messages"):
            with open(os.path.join(argv[1], name), "w") as f:
                f.write("".join(item + "\n" for item, _ in data[name]))
        return 0
    if argv[:1] != ["check"] or len(argv) < 3:
        sys.exit(__doc__)
    with open(argv[2], errors="replace") as f:
        lines = f.read().replace("\r\n", "\n").splitlines()
    if argv[1] == "forms":
        good, said = check_forms(lines, data["keys"], argv[3:])
    elif argv[1] == "mdfour":
        good, said = check_mdfour(lines, data["messages"])
    else:
        good = lines == [data["caller"]]
        said = "E_P16 and mdfour through the header: LM and NT of Password%s" % (
            "" if good else ", not %r" % " / ".join(lines))
    print(said)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
