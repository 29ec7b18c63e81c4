"""The audit as a plain script would do it over hashwick's functions, the
peer `hashwick audit` is measured against: one thread, every word hashed in
turn, the leaked list searched by binary search over its bytes.

    python benchmarks/plain_audit.py DUMP WORDS PWNED_FILE > result.json

Reads secretsdump's lines. Writes the findings it looks for in the audit's
JSON shape, plus the NT hashes the words cracked among every account's
(what hashcat would crack) and the probes its searches took.
"""
import json
import os
import sys

from hashwick import nthash

EMPTY = nthash("")
NO_LM = "AAD3B435B51404EEAAD3B435B51404EE"


def read_dump(path):
    accounts = []
    history = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\r\n").split(":")
            if len(fields) < 7:
                continue
            name, lm, nt = fields[0], fields[2].upper(), fields[3].upper()
            if "_history" in name:
                history.setdefault(name.rsplit("_history", 1)[0], []).append(nt)
                continue
            accounts.append({"name": name, "lm": lm, "nt": nt, "machine": name.endswith("$"),
                             "disabled": "(status=Disabled)" in fields[-1]})
    for a in accounts:
        a["history"] = history.get(a["name"], [])
    return accounts


def crack(words_path, targets):
    """{NT hash: word} of the words whose hash is among targets."""
    found = {}
    with open(words_path, "rb") as f:
        for line in f:
            if line.endswith(b"\r\n"):
                line = line[:-2]
            elif line.endswith(b"\n"):
                line = line[:-1]
            word = line.decode("utf-8", "replace")
            if word.startswith("$HEX[") and word.endswith("]"):
                word = bytes.fromhex(word[5:-1]).decode("utf-8", "replace")
            h = nthash(word)
            if h in targets:
                found.setdefault(h, word)
    return found


class Pwned(object):
    """Binary search over the bytes of a file of HASH:COUNT lines ordered by hash."""

    def __init__(self, path):
        self.f = open(path, "rb")
        self.size = os.fstat(self.f.fileno()).st_size
        self.probes = 0

    def line_at(self, pos):
        """The first line starting at or after pos."""
        self.probes += 1
        if pos:
            self.f.seek(pos - 1)
            self.f.readline()
        else:
            self.f.seek(0)
        return self.f.readline()

    def count(self, nt):
        target = nt.encode()
        lo, hi = 0, self.size
        while lo < hi:
            mid = (lo + hi) // 2
            line = self.line_at(mid)
            if line and line[:32].upper() < target:
                lo = mid + 1
            else:
                hi = mid
        line = self.line_at(lo)
        if line[:32].upper() == target:
            return int(line[33:].strip())
        return 0


def main():
    dump, words, pwned_path = sys.argv[1:4]
    accounts = read_dump(dump)
    covered = [a for a in accounts if not a["disabled"]]
    users = [a for a in covered if not a["machine"]]
    targets = set(a["nt"] for a in accounts if a["nt"] != EMPTY)
    cracked = crack(words, targets)
    pwned = Pwned(pwned_path)
    counts = {}
    for a in covered:
        if a["nt"] != EMPTY and a["nt"] not in counts:
            counts[a["nt"]] = pwned.count(a["nt"])
    groups = {}
    for a in users:
        if a["nt"] != EMPTY:
            groups.setdefault(a["nt"], []).append(a["name"])
    shared = sorted((names for names in groups.values() if len(names) > 1), key=lambda g: (-len(g), sorted(g)))
    findings = {
        "empty": [a for a in covered if a["nt"] == EMPTY],
        "lm": [a for a in covered if a["lm"] != NO_LM and a["nt"] != EMPTY],
        "weak": [a for a in users if a["nt"] in cracked],
        "leaked": [dict(a, count=counts[a["nt"]]) for a in covered if counts.get(a["nt"])],
        "username": [a for a in users if a["nt"] == nthash(a["name"].rpartition("\\")[2])],
        "default_computer": [a for a in covered if a["machine"]
                             and a["nt"] == nthash(a["name"].rpartition("\\")[2][:-1].lower()[:14])],
        "history": [a for a in covered if a["nt"] in a["history"]],
    }
    result = dict((name, [dict({"account": a["name"]}, **({"count": a["count"]} if "count" in a else {}))
                          for a in sorted(found, key=lambda a: a["name"])]) for name, found in findings.items())
    result["shared"] = [{"account": n, "group": i} for i, g in enumerate(shared, 1) for n in sorted(g)]
    json.dump({"accounts": len(accounts), "findings": result, "cracked": sorted(cracked),
               "probes": pwned.probes, "lookups": len(counts)}, sys.stdout)


if __name__ == "__main__":
    main()
