"""Have I Been Pwned's NTLM list, searched where it lies on disk.

The list comes as one file ordered by hash (HASH:COUNT lines) or as a folder
of 1,048,576 range files, XXXXX.txt, each holding the SUFFIX:COUNT lines of
the hashes that begin with XXXXX. Nothing is loaded, copied or indexed: a
lookup reads a few blocks, so memory stays flat whatever the list's size.
NT hashes are uniform, so the search guesses a hash's place from its value
(interpolation) and needs a few reads where bisection needs about twenty; a
guess that does not narrow enough hands the next step to bisection, so a
list that is not uniform still costs at most a few times bisection's reads.

A broken download (a folder missing files, a file out of order or holding
stray bytes) is noted once in `problems`, and the search goes on: a count is
only ever read from the line holding that very hash.
"""
import errno
import os
import re
import stat

__all__ = ["LeakedList", "RANGE_FILES"]

# Bytes read per step: a few pages, about a hundred lines.
BLOCK = 4096
RANGE_FILES = 1 << 20
PREFIX = 5
HASH = 32
_NAME = re.compile(r"[0-9A-Fa-f]{%d}\.txt\Z" % PREFIX)
_HEX = re.compile(r"[0-9A-Fa-f]{%d}\Z" % HASH)
# A line of the list: the hash or its suffix, a colon, the count (CRLF's carriage return aside).
_LINE = {width: re.compile(br"[0-9A-Fa-f]{%d}:[0-9]+\r?" % width) for width in (HASH, HASH - PREFIX)}

ABOVE, BELOW, BETWEEN, NONE = range(4)
# The problems noted, in the order given; where in the file, or how many range files.
NOTES = ["empty", "unopenable", "unreadable", "order"]
_FILE_NOTES = {"empty": "the leaked list is empty",
               "unreadable": "the leaked list holds lines that are not HASH:COUNT (first near byte {})",
               "order": "the leaked list is out of order (first noticed near byte {}): hashes there may be missed"}
_FOLDER_NOTES = {"empty": ("is empty", "are empty"), "unopenable": ("cannot be read", "cannot be read"),
                 "unreadable": ("holds lines that are not SUFFIX:COUNT", "hold lines that are not SUFFIX:COUNT"),
                 "order": ("is out of order", "are out of order")}


def _plural(n, one, many):
    return "%s %s" % (format(n, ","), one if n == 1 else many)


class LeakedList(object):
    """The list at path: a file ordered by hash or a folder of range files.

    count(nt_hex) is the times the list has seen that NT hash (0 if never);
    reads counts the reads from disk so far; problems holds notes on an
    incomplete or damaged list, each once, with no hash in them. Opening
    raises OSError for a path that cannot be read, and ValueError for a
    folder holding no range file or a file that does not start with
    HASH:COUNT lines: a wrong path, not a damaged list. One thread at a time.

    search="binary" bisects at every step, for lists that are not uniform
    and for comparison.
    """

    def __init__(self, path, search="interpolation"):
        if search not in ("interpolation", "binary"):
            raise ValueError("search is 'interpolation' or 'binary', not %r" % (search,))
        self.path = path
        self.reads = 0
        self._binary = search == "binary"
        # kind -> first byte offset noticed (one file) or set of range-file prefixes (folder)
        self._notes = {}
        self._file = self._range = None
        self._prefix = None
        self.folder = os.path.isdir(path)
        if self.folder:
            self._lower, present = self._list_folder(path)
            if not present:
                raise ValueError("%s holds no range file (XXXXX.txt)" % path)
            self._missing = max(0, RANGE_FILES - present)
        else:
            self._file = _SortedFile(self, _open(path), HASH, None)
            if not self._file.readable():
                self.close()
                raise ValueError("%s does not start with HASH:COUNT lines" % path)

    @staticmethod
    def _list_folder(path):
        # Counted, not kept: a list of a million names would cost more than the search.
        present, lower = 0, False
        with os.scandir(path) as entries:
            for entry in entries:
                if _NAME.match(entry.name):
                    present += 1
                    lower = lower or entry.name[:PREFIX] != entry.name[:PREFIX].upper()
        return lower, present

    def count(self, nt_hex):
        if not isinstance(nt_hex, str) or not _HEX.match(nt_hex):
            raise ValueError("not an NT hash: 32 hex digits expected")
        target = nt_hex.upper().encode("ascii")
        if not self.folder:
            return self._file.count(target)
        prefix = nt_hex[:PREFIX].upper()
        if prefix != self._prefix:
            self._close_range()
            self._prefix = prefix
            self._range = self._open_range(prefix)
        return self._range.count(target[PREFIX:]) if self._range else 0

    def _open_range(self, prefix):
        names = [prefix + ".txt"] + ([prefix.lower() + ".txt"] if self._lower else [])
        for name in names:
            try:
                return _SortedFile(self, _open(os.path.join(self.path, name)), HASH - PREFIX, prefix)
            except FileNotFoundError:
                continue
            except OSError:
                self._note("unopenable", prefix)
                return None
        if not self._missing:
            # Gone since the folder was listed.
            self._note("unopenable", prefix)
        return None

    def _close_range(self):
        if self._range is not None:
            self._range.close()
        self._range = self._prefix = None

    def _note(self, kind, where):
        if self.folder:
            self._notes.setdefault(kind, set()).add(where)
        else:
            self._notes.setdefault(kind, where)

    @property
    def problems(self):
        if not self.folder:
            return [_FILE_NOTES[kind].format(format(self._notes[kind], ",")) for kind in NOTES if kind in self._notes]
        notes = []
        if self._missing:
            notes.append("the leaked list lacks %s of %s range files" % (format(self._missing, ","),
                                                                         format(RANGE_FILES, ",")))
        for kind in NOTES:
            n = len(self._notes.get(kind, ()))
            if n:
                notes.append("%s of the leaked list %s" % (_plural(n, "range file", "range files"),
                                                            _FOLDER_NOTES[kind][n > 1]))
        return notes

    def close(self):
        if self._file is not None:
            self._file.close()
            self._file = None
        self._close_range()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _open(path):
    # Non-blocking: a named pipe with no writer would otherwise hang here.
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0) | getattr(os, "O_NONBLOCK", 0))
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        # A folder or a device opens, then fails or blocks on the first read.
        os.close(fd)
        raise OSError(errno.EINVAL, "not a regular file", path)
    return fd


class _SortedFile(object):
    """One file of KEY:COUNT lines ordered by KEY (width hex digits), searched
    in place. Bounds: every line that starts before lo has a key below the
    target, every line that starts at or after hi one above it; lo_key and
    hi_key are the keys next to them (None: the ends of the key space)."""

    def __init__(self, owner, fd, width, name):
        self.owner, self.fd, self.width, self.name = owner, fd, width, name
        self.size = os.fstat(fd).st_size
        self.line = _LINE[width]
        self.space = 1 << (4 * width)
        self.cache = (0, b"")
        # The bounds the last lookup ended with: a larger target starts from them.
        self.last = (0, None, self.size, None)
        self.damaged = False

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def _note(self, kind, offset):
        # Bounds carried over assume order: a damaged file is searched afresh each time.
        self.damaged = True
        self.owner._note(kind, offset if self.name is None else self.name)

    def _read(self, start, end):
        at, data = self.cache
        if at <= start and end <= at + len(data):
            return data[start - at:end - at]
        self.owner.reads += 1
        if hasattr(os, "pread"):
            data = os.pread(self.fd, end - start, start)
        else:
            os.lseek(self.fd, start, os.SEEK_SET)
            data = os.read(self.fd, end - start)
        self.cache = (start, data)
        return data

    def readable(self):
        """Whether the first block holds a readable line, or the file is empty."""
        if not self.size:
            return True
        data = self._read(0, min(self.size, BLOCK))
        pieces = data.split(b"\n")
        return any(self._key(p) for p in (pieces if len(data) == self.size else pieces[:-1]))

    def _key(self, line):
        return line[:self.width].upper() if self.line.fullmatch(line) else None

    def count(self, target):
        if not self.size:
            self._note("empty", 0)
            return 0
        lo, lo_key, hi, hi_key = self.last if not self.damaged else (0, None, self.size, None)
        if lo_key is None or lo_key >= target:
            lo, lo_key = 0, None
        if hi_key is None or hi_key <= target:
            hi, hi_key = self.size, None
        t = int(target, 16)
        mark, tries = hi - lo, 0
        while True:
            if hi <= lo:
                self.last = (lo, lo_key, hi, hi_key)
                return 0
            whole = hi - lo <= BLOCK
            bisect = self.owner._binary or tries >= 2
            if whole:
                s, e = lo, hi
            else:
                if bisect:
                    guess = lo + (hi - lo) // 2
                else:
                    low = int(lo_key, 16) if lo_key is not None else 0
                    high = int(hi_key, 16) if hi_key is not None else self.space
                    # Out-of-order bounds give a guess outside the span: clamped.
                    guess = lo + (t - low) * (hi - lo) // max(1, high - low)
                s = max(lo, min(guess - BLOCK // 2, hi - BLOCK))
                e = s + BLOCK
            place, found, first, last, first_key, last_key = self._probe(s, e, target, lo_key, hi_key, whole)
            if place is None:
                self.last = (last, target, hi, hi_key)
                return found
            if whole or place == BETWEEN:
                self.last = (lo, lo_key, hi, hi_key)
                return 0
            if place == ABOVE:
                lo, lo_key = last, last_key
            elif place == BELOW:
                hi, hi_key = first, first_key
            else:
                # Nothing readable here: go the way a uniform list would.
                low = int(lo_key, 16) if lo_key is not None else 0
                high = int(hi_key, 16) if hi_key is not None else self.space
                if (t - low) * (hi - lo) < (s + e - 2 * lo) // 2 * (high - low):
                    hi = first
                else:
                    lo = last
            tries += 1
            if bisect or hi - lo <= mark // 4:
                mark, tries = hi - lo, 0

    def _probe(self, s, e, target, lo_key, hi_key, final):
        """Where target lies among the lines that start and end in [s, e):
        (None, count, _, end of its line, _, _) when found; else (place, 0,
        start of the first line, end of the last, first key, last key). With
        no line there: where to cut instead, below and above."""
        lead = 1 if s else 0
        base = s - lead
        data = self._read(base, e)
        at_end = base + len(data) >= self.size
        # Read from one byte early: s starts a line exactly when that byte ends one.
        start = data.find(b"\n") + 1 if lead else 0
        stop = len(data) if at_end else data.rfind(b"\n") + 1
        if (lead and not start) or stop <= start:
            # No line ends in this block: a stretch of stray bytes.
            self._note("unreadable", s)
            below = base + start if start and base + start < e else s
            above = base + data.rfind(b"\n") + 1 if data.rfind(b"\n") >= lead else e
            return NONE, 0, below, above, None, None
        first, last = base + start, base + stop
        # Bisection over the block's bytes, upper-cased once: no list of its lines.
        up = data.upper()
        w = self.width
        a, b = start, stop
        low, high = lo_key, hi_key
        while a < b:
            m = (a + b) // 2
            at = up.rfind(b"\n", a, m) + 1 or a
            end = up.find(b"\n", at, stop)
            end = stop if end < 0 else end
            k = up[at:at + w]
            if up[at + w:at + w + 1] != b":" or (low is not None and k < low) or (high is not None and k > high):
                return self._scan(data, start, stop, target, first, last, s, lo_key, hi_key)
            if k < target:
                a, low = end + 1, k
            else:
                b, high = at, k
        if a < stop and high == target:
            end = up.find(b"\n", a, stop)
            line = data[a:stop if end < 0 else end]
            if self._key(line) == target:
                return None, self._value(line), first, min(base + (stop if end < 0 else end + 1), self.size), None, None
            return self._scan(data, start, stop, target, first, last, s, lo_key, hi_key)
        if (final or start < a < stop) and target in up:
            # "Absent", yet there: the block is out of order where bisection did not look.
            return self._scan(data, start, stop, target, first, last, s, lo_key, hi_key)
        if a == start:
            return BELOW, 0, first, last, high, None
        if a >= stop:
            return ABOVE, 0, first, last, None, low
        return BETWEEN, 0, first, last, None, None

    def _scan(self, data, start, stop, target, first, last, s, lo_key, hi_key):
        """_probe over a block that is out of order or holds stray lines: every line read."""
        lines = data[start:stop].split(b"\n")
        if not lines[-1]:
            lines.pop()
        keys = [self._key(line) for line in lines]
        known = [k for k in keys if k is not None]
        if len(known) < len(keys):
            self._note("unreadable", s)
        bounded = [lo_key or known[0]] + known + [hi_key or known[-1]] if known else []
        if any(x > y for x, y in zip(bounded, bounded[1:])):
            self._note("order", s)
        if target in keys:
            at = keys.index(target)
            return None, self._value(lines[at]), first, self._end(first, lines, at), None, None
        if not known:
            return NONE, 0, first, last, None, None
        # Out of order, the lines at the block's ends best tell what lies beyond them.
        if known[-1] < target:
            return ABOVE, 0, first, last, None, known[-1]
        if known[0] > target:
            return BELOW, 0, first, last, known[0], None
        return BETWEEN, 0, first, last, None, None

    def _value(self, line):
        return int(line[self.width + 1:].rstrip(b"\r"))

    def _end(self, first, lines, index):
        return min(self.size, first + len(b"\n".join(lines[:index + 1])) + 1)
