"""hashcat as the audit's oracle: a generated domain (its hashes OpenSSL's,
through the suite's own data), cracked by hashcat with a word list, must
give exactly the accounts `hashwick audit` reports as weak.

    python .ci/hashcat_oracle.py HASHWICK_COMMAND WORK_DIR

hashcat reads a word as UTF-8; a line that is not UTF-8, which the audit
reads as Latin-1, reaches hashcat re-encoded. The accounts whose LM hash is
stored, where the audit tries a word's case variants, go through hashcat's
toggle rules too. Machine accounts and disabled ones are never weak.
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from audit_data import ORACLE, Domain, encode, nt  # noqa: E402

RULES = "/usr/share/hashcat/rules/toggles5.rule"


def hashcat(work, name, hashes, words, *options):
    """The NT hashes hashcat cracks of hashes (a set) with words."""
    target = os.path.join(work, name + ".hashes")
    with open(target, "w") as f:
        f.write("".join(h.lower() + "\n" for h in sorted(hashes)))
    cracked = os.path.join(work, name + ".cracked")
    if os.path.exists(cracked):
        os.remove(cracked)
    # -D 1: the CPU, through pocl (--force: hashcat warns that pocl is no
    # vendor's runtime); the pure kernels take words of any length.
    command = ["hashcat", "-m", "1000", "-a", "0", "-D", "1", "--force", "--potfile-disable", "--quiet",
               "--session", name, "-o", cracked, "--outfile-format", "1", target, words] + list(options)
    run = subprocess.run(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    # 0: all cracked, 1: the list exhausted.
    if run.returncode not in (0, 1):
        sys.exit("hashcat failed (%d): %s" % (run.returncode, run.stdout.decode("utf-8", "replace")[-2000:]))
    if not os.path.exists(cracked):
        return set()
    with open(cracked) as f:
        return set(line.strip().upper() for line in f if line.strip())


def main():
    command, work = sys.argv[1], os.path.abspath(sys.argv[2])
    if not ORACLE:
        sys.exit("OpenSSL's MD4 and DES cannot be loaded: the domain's hashes would have no source of their own")
    os.makedirs(work, exist_ok=True)
    domain = Domain(seed=11, bulk=2000, noise=20000)
    dump, words = os.path.join(work, "domain.ntds"), os.path.join(work, "words.txt")
    with open(dump, "wb") as f:
        f.write(encode(domain.secretsdump()))
    with open(words, "wb") as f:
        f.write(domain.words())
    audit = subprocess.run([command, "audit", dump, "--words", words, "--json"], stdout=subprocess.PIPE)
    if audit.returncode not in (0, 1):
        sys.exit("hashwick audit failed (%d)" % audit.returncode)
    weak = set(entry["account"] for entry in json.loads(audit.stdout.decode("utf-8"))["findings"]["weak"])

    accounts = [a for a in domain.accounts if not a.machine and not a.disabled]
    as_read = os.path.join(work, "words-utf8.txt")
    with open(words, "rb") as f, open(as_read, "wb") as out:
        for line in f:
            try:
                line.decode("utf-8")
            except UnicodeDecodeError:
                line = line.decode("latin-1").encode("utf-8")
            out.write(line)
    cracked = hashcat(work, "words", set(nt(a.password) for a in domain.accounts), as_read)
    lm_stored = set(nt(a.password) for a in domain.accounts if a.lm is not None and a.password)
    cracked |= hashcat(work, "toggles", lm_stored, as_read, "-r", RULES)
    by_hashcat = set(a.name for a in accounts if nt(a.password) in cracked)

    if weak != by_hashcat or not weak:
        print("the audit alone: %s\nhashcat alone: %s" % (sorted(weak - by_hashcat), sorted(by_hashcat - weak)))
        return 1
    print("hashcat cracked the same %d of %d enabled user accounts that hashwick audit reports as weak, from %d "
          "words (and its toggle rules for the %d accounts whose LM hash is stored)"
          % (len(weak), len(accounts), domain.words().count(b"\n"), len(lm_stored)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
