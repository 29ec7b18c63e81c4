"""The leaked-password list searched on disk: both layouts on generated lists,
damaged lists (noted, never a wrong count), reads per lookup against
bisection, and memory that does not grow with the list. The hashes are
random hex: the search only orders them."""
import math
import os
import random
import sys

import pytest

if sys.version_info < (3, 6):
    pytest.skip("the audit needs Python 3.6", allow_module_level=True)

from hashwick_cli import leaked  # noqa: E402
from hashwick_cli.leaked import LeakedList  # noqa: E402


def random_list(n, seed):
    """{hash: count} of n uniform hashes, counts 1 to 10 digits wide."""
    rng = random.Random(seed)
    found = {}
    while len(found) < n:
        width = rng.randint(1, 10)
        found["%032X" % rng.getrandbits(128)] = rng.randint(10 ** (width - 1), 10 ** width - 1)
    return found


def write_file(path, entries, newline="\n", lower=False, final=True, order=sorted):
    lines = ["%s:%d" % (h.lower() if lower else h, c) for h, c in ((h, entries[h]) for h in order(entries))]
    with open(str(path), "wb") as f:
        f.write((newline.join(lines) + (newline if final else "")).encode("ascii"))
    return str(path)


def write_folder(path, entries, newline="\r\n"):
    os.mkdir(str(path))
    groups = {}
    for h in sorted(entries):
        groups.setdefault(h[:5], []).append("%s:%d%s" % (h[5:], entries[h], newline))
    for prefix, lines in groups.items():
        with open(os.path.join(str(path), prefix + ".txt"), "w", newline="") as f:
            f.write("".join(lines))
    return str(path)


def neighbours(entries):
    """Hashes one above and one below present ones, themselves absent."""
    out = set()
    for h in entries:
        for step in (-1, 1):
            near = "%032X" % ((int(h, 16) + step) % (1 << 128))
            if near not in entries:
                out.add(near)
    return sorted(out)


LIST = random_list(3000, 1)
LAYOUTS = [("file", {"newline": "\n"}), ("file", {"newline": "\r\n"}), ("file", {"lower": True}),
           ("file", {"final": False}), ("folder", {}), ("folder", {"newline": "\n"})]


@pytest.mark.parametrize("layout,options", LAYOUTS)
@pytest.mark.parametrize("search", ["interpolation", "binary"])
def test_every_hash_found_and_no_other(tmp_path, layout, options, search):
    path = (write_file if layout == "file" else write_folder)(tmp_path / "list", LIST, **options)
    absent = neighbours(LIST)[::7] + sorted(random_list(300, 2))
    with LeakedList(path, search=search) as pwned:
        # Random order, then sorted (bounds carried from one lookup to the next), then one lower-case.
        order = sorted(LIST, key=lambda h: random.Random(h).random())
        assert [pwned.count(h) for h in order] == [LIST[h] for h in order]
        assert [pwned.count(h) for h in sorted(LIST)] == [LIST[h] for h in sorted(LIST)]
        assert [h for h in absent if pwned.count(h)] == []
        first = min(LIST)
        assert pwned.count(first.lower()) == LIST[first]
        notes = pwned.problems
    if layout == "file":
        assert notes == []
    else:
        assert notes == ["the leaked list lacks %s of 1,048,576 range files"
                         % format(leaked.RANGE_FILES - len(set(h[:5] for h in LIST)), ",")]


@pytest.mark.parametrize("content,expected", [
    (b"", {}),
    (b"0" * 32 + b":5", {"0" * 32: 5}),
    (b"F" * 32 + b":1234567890\r\n", {"F" * 32: 1234567890}),
    (b"a" * 32 + b":1\n" + b"b" * 32 + b":22", {"A" * 32: 1, "B" * 32: 22}),
])
def test_small_files(tmp_path, content, expected):
    path = tmp_path / "list.txt"
    path.write_bytes(content)
    with LeakedList(str(path)) as pwned:
        for h in ["0" * 32, "A" * 32, "B" * 32, "F" * 32, "7" * 32]:
            assert pwned.count(h) == expected.get(h, 0)
        assert pwned.problems == ([] if content else ["the leaked list is empty"])


def damaged(tmp_path, how):
    """A sorted list of 4000 hashes with one kind of damage; the hashes the
    damage leaves readable."""
    entries = random_list(4000, 3)
    hashes = sorted(entries)
    if how == "swapped":
        # Two stretches of 300 lines trade places, as a bad merge would leave them.
        hashes[500:800], hashes[3000:3300] = hashes[3000:3300], hashes[500:800]
    path = write_file(tmp_path / "list.txt", entries, newline="\r\n", order=lambda _: hashes)
    with open(path, "rb") as f:
        data = f.read()
    readable = dict(entries)
    if how == "stray":
        at = data.index(b"\n", len(data) // 3) + 1
        data = data[:at] + b"this is not a hash\n" + data[at:]
    elif how == "zeros":
        # A download cut short in a file made full size beforehand.
        at = data.index(b"\n", len(data) // 2) + 1
        readable = dict((h, c) for h, c in entries.items() if hashes.index(h) < data[:at].count(b"\n"))
        data = data[:at] + b"\0" * (len(data) - at)
    with open(path, "wb") as f:
        f.write(data)
    return path, entries, readable


@pytest.mark.parametrize("how,note", [
    ("swapped", "the leaked list is out of order (first noticed near byte "),
    ("stray", "the leaked list holds lines that are not HASH:COUNT (first near byte "),
    ("zeros", "the leaked list holds lines that are not HASH:COUNT (first near byte "),
])
def test_damaged_file_noted_once_and_never_a_wrong_count(tmp_path, how, note):
    path, entries, readable = damaged(tmp_path, how)
    absent = random_list(500, 4)
    with LeakedList(path) as pwned:
        counts = dict((h, pwned.count(h)) for h in list(entries) + list(absent))
        notes = pwned.problems
    assert [h for h, c in counts.items() if c not in (0, entries.get(h))] == []
    assert len(notes) == 1 and notes[0].startswith(note)
    missed = set(h for h in readable if counts[h] != readable[h])
    if how == "swapped":
        # Probes among the displaced lines may lead a few searches astray.
        assert len(missed - set(sorted(entries)[500:800] + sorted(entries)[3000:3300])) <= len(entries) // 100
    else:
        assert missed == set()


def test_folder_damage(tmp_path):
    entries = random_list(2000, 5)
    path = write_folder(tmp_path / "ranges", entries)
    prefixes = sorted(set(h[:5] for h in entries))
    gone, empty, unsorted, folder = prefixes[:3], prefixes[3], prefixes[4], prefixes[5]
    for prefix in gone:
        os.remove(os.path.join(path, prefix + ".txt"))
    open(os.path.join(path, empty + ".txt"), "w").close()
    name = os.path.join(path, unsorted + ".txt")
    with open(name) as f:
        lines = f.readlines()
    lines.insert(0, "F" * 27 + ":1\r\n")
    with open(name, "w", newline="") as f:
        f.write("".join(lines))
    # Out of order where bisection does not look: its middle line is the largest.
    swapped = next("%05X" % i for i in range(1 << 20) if "%05X" % i not in prefixes)
    with open(os.path.join(path, swapped + ".txt"), "w", newline="") as f:
        f.write("".join("%s:%d\r\n" % (d * 27, int(d * 2)) for d in "132"))
    entries.update(("%s%s" % (swapped, d * 27), int(d * 2)) for d in "123")
    os.remove(os.path.join(path, folder + ".txt"))
    os.mkdir(os.path.join(path, folder + ".txt"))
    with LeakedList(path) as pwned:
        counts = dict((h, pwned.count(h)) for h in sorted(entries))
        # A second pass in another order notices nothing twice.
        for h in sorted(entries, reverse=True):
            pwned.count(h)
        notes = pwned.problems
    lost = set(gone + [empty, folder])
    assert [h for h in entries if counts[h] != (0 if h[:5] in lost else entries[h])] == []
    present = len(prefixes) + 1 - len(gone)
    assert notes == ["the leaked list lacks %s of 1,048,576 range files" % format(leaked.RANGE_FILES - present, ","),
                     "1 range file of the leaked list is empty",
                     "1 range file of the leaked list cannot be read",
                     "2 range files of the leaked list are out of order"]


@pytest.mark.parametrize("content,error", [(None, "holds no range file"),
                                           (b"password\nletmein\n" * 300, "does not start with HASH:COUNT")])
def test_not_a_list(tmp_path, content, error):
    path = tmp_path / "x"
    if content is None:
        path.mkdir()
    else:
        path.write_bytes(content)
    with pytest.raises(ValueError, match=error):
        LeakedList(str(path))


def test_not_a_hash(tmp_path):
    with LeakedList(write_file(tmp_path / "l", LIST)) as pwned:
        for bad in ["", "A" * 31, "G" * 32, "A" * 33, b"A" * 32]:
            with pytest.raises(ValueError):
                pwned.count(bad)


def reads_per_lookup(path, lookups, search):
    with LeakedList(path, search=search) as pwned:
        start = pwned.reads
        for h in lookups:
            pwned.count(h)
        return (pwned.reads - start) / float(len(lookups))


def test_interpolation_reads_few_blocks_on_uniform_hashes(tmp_path):
    entries = random_list(100000, 6)
    path = write_file(tmp_path / "list.txt", entries, newline="\r\n")
    rng = random.Random(7)
    lookups = rng.sample(sorted(entries), 1000) + sorted(random_list(1000, 8))
    rng.shuffle(lookups)
    interpolation = reads_per_lookup(path, lookups, "interpolation")
    binary = reads_per_lookup(path, lookups, "binary")
    # The first guess lands about sqrt(n)/2 = 160 lines (1.5 blocks) away,
    # so the second read almost always holds the hash; bisection needs
    # about log2(size / block) reads, less the last one or two a block spans.
    assert interpolation <= 3
    assert binary >= math.log2(os.path.getsize(path) / leaked.BLOCK) - 2
    assert interpolation * 3 < binary


def test_bisection_bounds_reads_on_a_skewed_list(tmp_path):
    rng = random.Random(9)
    # Spread over the key space by exponent: interpolation's worst kind of list.
    entries = dict(("%032X" % int(2 ** rng.uniform(0, 127.9)), 1) for _ in range(30000))
    path = write_file(tmp_path / "list.txt", entries)
    ceiling = 3 * (math.log2(os.path.getsize(path) / leaked.BLOCK) + 2)
    lookups = rng.sample(sorted(entries), 300) + ["%032X" % int(2 ** rng.uniform(0, 127.9)) for _ in range(300)]
    worst = 0
    for h in lookups:
        with LeakedList(path) as pwned:
            start = pwned.reads
            assert pwned.count(h) == entries.get(h, 0)
            worst = max(worst, pwned.reads - start)
    assert worst <= ceiling


@pytest.mark.thread_unsafe(reason="tracemalloc counts every thread's memory")
def test_memory_does_not_grow_with_the_list(tmp_path):
    # PyPy has the module but not its C part.
    tracemalloc = pytest.importorskip("tracemalloc")

    n = 1000000
    rng = random.Random(10)
    path = str(tmp_path / "big.txt")
    with open(path, "w") as f:
        for start in range(0, n, 10000):
            # One uniform hash in each of n equal slices of the key space: sorted as written.
            f.write("".join("%032X:%d\n" % ((i << 108) + rng.getrandbits(108), rng.randint(1, 10 ** rng.randint(1, 9)))
                            for i in range(start, start + 10000)))
    lookups = ["%032X" % rng.getrandbits(128) for _ in range(500)]
    tracemalloc.start()
    try:
        with LeakedList(path) as pwned:
            for h in lookups:
                pwned.count(h)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert os.path.getsize(path) > 30 * 10 ** 6
    assert peak < 64 * 1024
