# -*- coding: utf-8 -*-
"""The audit's HTML page: its figures equal the result's, every text from the
result is escaped and isolated, nothing is loaded, and no hash or unasked
password shows. Then the page in a real browser (Debian's chromium,
headless, driven over the DevTools protocol on a pipe): it renders with no
console error, shows the JSON's figures, makes no request, fits a phone's
width and prints each finding on a page of its own."""
import base64
import collections
import copy
import hashlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import LIBCRYPTO, PY2, VECTORS, openssl_md4

if PY2:
    pytest.skip("the audit needs Python 3", allow_module_level=True)

from html.parser import HTMLParser  # noqa: E402

from hashwick_cli import html as page  # noqa: E402

NT_EMPTY = "31D6CFE0D16AE931B73C59D7E0C089C0"
NO_LM = "AAD3B435B51404EEAAD3B435B51404EE"

# Names as hostile as a dump can make them: markup, quotes, ampersands, a
# URL, non-ASCII, right-to-left letters, a direction override, controls.
RESULT = {
    "accounts": 12345,
    "skipped": 2,
    "disabled": 1,
    "incomplete": ["the leaked list lacks 12 range files", "pwned.txt is out of order <near line 7>"],
    "findings": {
        "empty": [{"account": "CORP\\guest"}, {"account": "CORP\\<script>alert(1)</script>"}],
        "lm": [{"account": "CORP\\o'brien & \"sons\""}, {"account": "CORP\\WS01$"}],
        "shared": [{"account": "CORP\\alice", "group": 1, "size": 3}, {"account": "CORP\\bob", "group": 1, "size": 3},
                   {"account": "CORP\\carol", "group": 1, "size": 3}, {"account": "CORP\\dave", "group": 2, "size": 2},
                   {"account": "CORP\\erin", "group": 2, "size": 2}, {"account": "x", "group": 3, "size": 2},
                   {"account": "y", "group": 3, "size": 2}],
        "weak": [{"account": u"CORP\\Zoë Ångström"}, {"account": u"CORP\\\u05d3\u05d5\u05d3 \u05db\u05d4\u05df"},
                 {"account": "https://evil.example/x.png"}],
        "leaked": [{"account": "CORP\\alice", "count": 52256179}, {"account": "CORP\\bob", "count": 120000},
                   {"account": "CORP\\carol", "count": 10}, {"account": "CORP\\frank", "count": 9},
                   {"account": "CORP\\gina", "count": 1}],
        "username": [{"account": u"CORP\\admin\u202egpj.exe"}],
        "default_computer": [{"account": "CORP\\WS01$"}],
        "history": [],
    },
}
EMPTY = {"accounts": 0, "skipped": 0, "incomplete": [],
         "findings": collections.OrderedDict((name, []) for name in RESULT["findings"])}


def with_passwords(result):
    shown = copy.deepcopy(result)
    for name in ("weak", "username"):
        for i, entry in enumerate(shown["findings"][name]):
            entry["password"] = u"<Pa$$ & wörd %d>" % i
    return shown


def many_groups():
    """Groups of 2 to 15 accounts: more sizes than the chart has bars."""
    shared = [{"account": "u%d-%d" % (size, i), "group": size - 1, "size": size}
              for size in range(2, 16) for i in range(size)]
    result = copy.deepcopy(EMPTY)
    result["accounts"] = len(shared) + 1
    result["findings"]["shared"] = shared
    return result


def unchecked():
    """No word list and no leaked list given: two findings not looked for."""
    result = copy.deepcopy(RESULT)
    result["unchecked"] = ["weak", "leaked"]
    result["findings"]["weak"] = result["findings"]["leaked"] = []
    return result


CASES = [RESULT, with_passwords(RESULT), EMPTY, many_groups(), unchecked()]
IDS = ["hostile", "passwords", "empty", "many-groups", "unchecked"]


class Node(object):
    def __init__(self, tag, attrs):
        self.tag, self.attrs, self.children = tag, dict(attrs), []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def iter(self, tag=None):
        for child in self.children:
            if isinstance(child, Node):
                if tag in (None, child.tag):
                    yield child
                for node in child.iter(tag):
                    yield node


class Tree(HTMLParser):
    """The page as a tree of elements, parsed as a browser parses it for
    what matters here (void elements, end tags closing what they open)."""
    VOID = {"meta", "link", "br", "img", "input", "hr", "col", "area", "base", "embed", "source", "track", "wbr"}

    def __init__(self, text):
        HTMLParser.__init__(self, convert_charrefs=True)
        self.root = Node("#document", [])
        self.open = [self.root]
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs)
        self.open[-1].children.append(node)
        if tag not in self.VOID:
            self.open.append(node)

    def handle_startendtag(self, tag, attrs):
        self.open[-1].children.append(Node(tag, attrs))

    def handle_endtag(self, tag):
        for i in range(len(self.open) - 1, 0, -1):
            if self.open[i].tag == tag:
                del self.open[i:]
                return

    def handle_data(self, data):
        self.open[-1].children.append(data)


def shown(name):
    """A name as the page shows it: what prints nothing as its code point."""
    return "".join(c if c.isprintable() else "U+%04X" % ord(c) for c in name)


def integer(text):
    assert re.match(r"^\d{1,3}(,\d{3})*$", text), text
    return int(text.replace(",", ""))


def by_id(root):
    return dict((node.attrs["id"], node) for node in root.iter() if "id" in node.attrs)


def chart(node):
    """[(label, shown value, bar width in percent)] of a bar chart."""
    parts = [child for child in node.children if isinstance(child, Node)]
    assert [p.tag for p in parts] == ["span", "svg", "span"] * (len(parts) // 3)
    rows = []
    for label, bar, value in zip(parts[::3], parts[1::3], parts[2::3]):
        fill = [r for r in bar.iter("rect") if r.attrs.get("class") == "fill"]
        rows.append((label.text(), value.text(), float(fill[0].attrs["width"].rstrip("%"))))
    return rows


def check_figures(text, result):
    """Every figure the page shows equals the result's."""
    root = Tree(text).root
    ids = by_id(root)
    accounts = result["accounts"]
    assert integer(ids["accounts"].text()) == accounts
    assert integer(ids["skipped"].text()) == result["skipped"]
    if "disabled" in result:
        assert integer(ids["disabled"].text()) == result["disabled"]
    notes = [li.text() for li in ids["incomplete"].iter("li")] if "incomplete" in ids else []
    assert notes == result["incomplete"]

    names = list(result["findings"])
    unchecked = result.get("unchecked", [])
    summary = [row for row in ids["findings"].iter("tr") if "data-finding" in row.attrs]
    assert [row.attrs["data-finding"] for row in summary] == names
    shares = {}
    for row in summary:
        entries = result["findings"][row.attrs["data-finding"]]
        cells = dict((td.attrs.get("class", "").split()[-1], td.text()) for td in row.iter("td"))
        if row.attrs["data-finding"] in unchecked:
            # Not looked for is not none found.
            assert cells["count"] == "not checked" and not entries
            shares[row.attrs["data-finding"]] = "not checked"
            continue
        assert integer(cells["count"]) == len(entries)
        shares[row.attrs["data-finding"]] = cells["share"]
        percent = 100.0 * len(entries) / accounts if accounts else 0
        if not accounts:
            assert cells["share"] == u"\u2013"
        elif cells["share"] == "<0.1%":
            assert 0 < percent < 0.05
        else:
            assert abs(float(cells["share"].rstrip("%")) - percent) <= 0.05, (cells["share"], percent)

    for name in names:
        entries = result["findings"][name]
        table = ids["table-" + name]
        headings = [th.text() for th in table.iter("th")]
        rows = [[td.text() for td in tr.iter("td")] for tr in list(table.iter("tbody"))[0].iter("tr")]
        if name in unchecked:
            assert len(rows) == 1 and len(rows[0]) == 1 and rows[0][0].startswith("Not checked: ")
            continue
        if not entries:
            assert rows == [["No account."]]
            continue
        column = dict((heading, [row[i] for row in rows]) for i, heading in enumerate(headings))
        assert column["Account"] == [shown(e["account"]) for e in entries]
        # The account's text is isolated, so a right-to-left name cannot reorder its row.
        assert all(list(td.iter("bdi")) for td in table.iter("td") if td.attrs.get("class") == "account")
        if any("password" in e for e in entries):
            assert column["Password"] == [e["password"] for e in entries]
        else:
            assert "Password" not in headings
        if name == "leaked":
            assert [integer(n) for n in column["Times seen"]] == [e["count"] for e in entries]
        if name == "shared":
            assert [integer(n) for n in column["Group"]] == [e["group"] for e in entries]
            assert [integer(n) for n in column["Size"]] == [e["size"] for e in entries]

    share_chart = chart(ids["chart-share"])
    assert [(label, value) for label, value, _ in share_chart] == [(name, shares[name]) for name in names]
    for (_, _, width), name in zip(share_chart, names):
        percent = 100.0 * len(result["findings"][name]) / accounts if accounts else 0
        # True to scale, but for a sliver that keeps a tiny share visible.
        assert abs(width - percent) < 0.01 or (0 < percent < width <= 0.5), (name, width, percent)

    leaked = [0] * 8
    for entry in result["findings"]["leaked"]:
        leaked[0 if entry["count"] == 1 else min(len(str(entry["count"])), 7)] += 1
    if "leaked" in unchecked:
        assert "chart-leaked" not in ids
    else:
        rows = chart(ids["chart-leaked"])
        assert [integer(value.split()[0]) for _, value, _ in rows] == leaked
        assert [width > 0 for _, _, width in rows] == [n > 0 for n in leaked]
        assert max(width for _, _, width in rows) == (100 if any(leaked) else 0)

    members = collections.Counter(e["group"] for e in result["findings"]["shared"])
    sizes = collections.Counter(members.values())
    if not sizes:
        assert "chart-shared" not in ids
    else:
        rows = chart(ids["chart-shared"])
        drawn = [(label.split()[0], integer(value.split()[0])) for label, value, _ in rows]
        assert sum(n for _, n in drawn) == len(members)
        if len(sizes) <= page.SIZE_BARS:
            assert drawn == [("{:,}".format(size), sizes[size]) for size in sorted(sizes)]
        else:
            assert len(drawn) == page.SIZE_BARS and rows[-1][0].endswith("or more accounts")
    return root


@pytest.mark.parametrize("result", CASES, ids=IDS)
def test_page_figures_equal_the_result(result):
    text = page.render(result)
    root = check_figures(text, result)
    # Markup in a name stays text: the page has no script element, nor any
    # element the page itself does not write.
    tags = set(node.tag for node in root.iter())
    assert tags <= {"html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "h3", "p", "strong",
                    "section", "table", "thead", "tbody", "tr", "th", "td", "div", "span", "code", "bdi", "ul",
                    "li", "a", "br", "svg", "rect"}, tags


def test_names_that_print_nothing_show_as_code_points():
    result = copy.deepcopy(EMPTY)
    result["accounts"] = 1
    result["findings"]["weak"] = [{"account": u"a\u202eb\x00c\td\u200be\udcff"}]
    text = page.render(result)
    cells = [td.text() for td in by_id(Tree(text).root)["table-weak"].iter("td")]
    assert cells == [u"aU+202EbU+0000cU+0009dU+200BeU+DCFF"]
    # Lone surrogates are gone too, so the page can be written as UTF-8.
    text.encode("utf-8")


def test_no_hash_and_no_password_unless_the_result_holds_one():
    result = copy.deepcopy(RESULT)
    # Entries may carry keys the page does not know: none of them shows.
    for entries in result["findings"].values():
        for entry in entries:
            entry.update(nt=NT_EMPTY, lm=NO_LM, hash=NT_EMPTY.lower(), note="secret-key-value")
    text = page.render(result)
    for hidden in (NT_EMPTY, NO_LM, NT_EMPTY.lower(), "secret-key-value"):
        assert hidden not in text
    assert "Password</th>" not in text and "holds their passwords" not in text
    shown_passwords = page.render(with_passwords(RESULT))
    assert "holds their passwords" in shown_passwords and "Pa$$ &amp; w" in shown_passwords


def test_generated_time_is_the_callers():
    assert "Generated" not in page.render(RESULT)
    root = Tree(page.render(RESULT, generated="2025-01-02 <03:04> UTC")).root
    assert by_id(root)["generated"].text() == "2025-01-02 <03:04> UTC"


def test_nothing_can_load():
    text = page.render(RESULT)
    root = Tree(text).root
    head = list(root.iter("head"))[0]
    first = [n for n in head.children if isinstance(n, Node)]
    # A policy in a meta element covers only what follows it.
    assert [n.tag for n in first[:2]] == ["meta", "meta"] and first[0].attrs == {"charset": "utf-8"}
    policy = first[1].attrs["content"]
    assert first[1].attrs["http-equiv"] == "Content-Security-Policy"
    directives = dict((d.split()[0], d.split()[1:]) for d in policy.split(";"))
    assert directives["default-src"] == ["'none'"] and "script-src" not in directives
    styles = list(root.iter("style"))
    assert len(styles) == 1
    digest = base64.b64encode(hashlib.sha256(styles[0].text().encode("utf-8")).digest()).decode("ascii")
    assert directives["style-src"] == ["'sha256-%s'" % digest]
    # No reference at all, other than to the page's own sections.
    for node in root.iter():
        assert "style" not in node.attrs
        for attr in ("href", "src", "srcset", "action", "data", "poster", "xlink:href", "background"):
            assert node.attrs.get(attr, "#").startswith("#"), (node.tag, attr)
    assert not re.search(r"url\(|@import|//", styles[0].text())
    # The name holding a URL is the page's only one, and it is text.
    assert re.findall(r"https?:", text) == ["https:"]
    assert re.search(r"<td class=\"account\"><bdi>https://evil\.example/x\.png</bdi>", text)


# The browser: Debian's chromium, headless. CI sets HASHWICK_TEST_BROWSER=1,
# where a missing browser fails rather than skips.
BROWSER_NEEDED = os.environ.get("HASHWICK_TEST_BROWSER", "") not in ("", "0")
WAIT = 60


class Browser(object):
    """Headless chromium over the DevTools protocol on a pipe (fds 3 and 4 of
    the browser): no port to listen on, and every event of the page seen."""

    def __init__(self, exe, folder):
        import fcntl  # POSIX only, as is the browser test
        commands, self.replies = os.pipe(), os.pipe()
        # Moved above 9, so that placing them at 3 and 4 overwrites neither.
        theirs = [fcntl.fcntl(commands[0], fcntl.F_DUPFD, 10), fcntl.fcntl(self.replies[1], fcntl.F_DUPFD, 10)]
        os.close(commands[0])
        os.close(self.replies[1])
        self.commands = commands[1]
        self.log = open(os.path.join(folder, "chromium.log"), "wb")
        args = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                "--user-data-dir=" + os.path.join(folder, "profile"), "--remote-debugging-pipe",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-default-apps", "--disable-extensions", "--mute-audio",
                # Should the page ask for anything, it would get nowhere.
                "--proxy-server=127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND",
                "about:blank"]
        place = ("import os, sys; os.dup2(%d, 3); os.dup2(%d, 4); os.closerange(5, 1024); "
                 "os.execv(sys.argv[1], sys.argv[1:])")
        # A sanitizer runtime preloaded for the module under test is not the
        # browser's: chromium hangs at start with ASan's.
        env = dict((k, v) for k, v in os.environ.items() if k != "LD_PRELOAD")
        try:
            self.process = subprocess.Popen([sys.executable, "-c", place % tuple(theirs)] + args, pass_fds=theirs,
                                            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                            start_new_session=True, env=env)
        finally:
            for fd in theirs:
                os.close(fd)
        self.buffer, self.events, self.last, self.silent = b"", [], 0, False

    def stop(self):
        """Stops the browser and every process it started, by its id."""
        try:
            self.call("Browser.close")
        except Exception:  # gone or hung: it is killed below
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            pass
        # Its own process group: the renderers and helpers go with it.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except OSError:
            pass
        self.process.wait()
        os.close(self.commands)
        os.close(self.replies[0])
        self.log.close()

    def receive(self, deadline):
        # Once silent, it stays so: each test after the first fails at once.
        assert not self.silent, "the browser stopped answering in an earlier test"
        left = deadline - time.time()
        if left <= 0 or not select.select([self.replies[0]], [], [], left)[0]:
            self.silent = True
            raise AssertionError("the browser did not answer in %d s" % WAIT)
        data = os.read(self.replies[0], 1 << 20)
        if not data:
            raise AssertionError("the browser exited with status %s" % self.process.poll())
        self.buffer += data
        messages = self.buffer.split(b"\0")
        self.buffer = messages.pop()
        for message in messages:
            self.events.append(json.loads(message.decode("utf-8")))

    def call(self, method, session=None, **params):
        self.last += 1
        message = {"id": self.last, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode("utf-8") + b"\0"
        while data:
            data = data[os.write(self.commands, data):]
        deadline = time.time() + WAIT
        while True:
            for event in self.events:
                if event.get("id") == self.last:
                    self.events.remove(event)
                    assert "error" not in event, (method, event["error"])
                    return event["result"]
            self.receive(deadline)

    def wait_for(self, method, session):
        deadline = time.time() + WAIT
        while not any(e.get("method") == method and e.get("sessionId") == session for e in self.events):
            self.receive(deadline)

    def open(self, url, width=1280, height=900, mobile=False):
        """A new tab that loads url: its session, once the page has loaded."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable", session)
        self.call("Emulation.setDeviceMetricsOverride", session, width=width, height=height, deviceScaleFactor=1,
                  mobile=mobile)
        self.call("Page.navigate", session, url=url)
        self.wait_for("Page.loadEventFired", session)
        return session

    def evaluate(self, session, expression):
        return self.call("Runtime.evaluate", session, expression=expression, returnByValue=True)["result"]["value"]

    def problems(self, session):
        """What the page reported: console errors and warnings, exceptions,
        the browser's own log entries (a blocked load, a policy violation)."""
        seen = []
        for event in self.events:
            if event.get("sessionId") != session:
                continue
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.consoleAPICalled" and params["type"] in ("error", "warning", "assert"):
                seen.append("console %s: %s" % (params["type"], params["args"]))
            elif method == "Runtime.exceptionThrown":
                seen.append("exception: %s" % params["exceptionDetails"])
            elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
                seen.append("%s: %s" % (params["entry"]["level"], params["entry"]["text"]))
        return seen

    def requests(self, session):
        return [e["params"]["request"]["url"] for e in self.events
                if e.get("sessionId") == session and e.get("method") == "Network.requestWillBeSent"]


@pytest.fixture(scope="module")
def browser(tmpdir_factory):
    exe = shutil.which("chromium") or shutil.which("chromium-browser")
    if exe is None:
        if BROWSER_NEEDED:
            pytest.fail("HASHWICK_TEST_BROWSER is set, and chromium is not installed")
        pytest.skip("chromium is not installed (HASHWICK_TEST_BROWSER=1 makes this a failure)")
    running = Browser(exe, str(tmpdir_factory.mktemp("chromium")))
    try:
        yield running
    finally:
        running.stop()


def written(tmpdir, text, name="audit.html"):
    path = tmpdir.join(name)
    path.write_binary(text.encode("utf-8"))
    return "file://" + str(path)


# One browser serves the module's tests, one at a time.
browsed = pytest.mark.thread_unsafe(reason="the tests share one browser and its pipe")


@browsed
def test_browser_shows_the_json_figures_and_loads_nothing(browser, tmpdir):
    result = with_passwords(RESULT)
    # The figures are checked against the JSON report, which is the result as json.dumps writes it.
    expected = json.loads(json.dumps(result))
    url = written(tmpdir, page.render(result, generated="2025-01-02 03:04:05 UTC"))
    session = browser.open(url)
    assert browser.problems(session) == []
    assert browser.requests(session) == [url]
    dom = browser.evaluate(session, "document.documentElement.outerHTML")
    check_figures(dom, expected)
    assert browser.evaluate(session, "document.scripts.length") == 0
    # The style sheet was applied (a hash that did not match would have blocked it).
    assert browser.evaluate(session, "getComputedStyle(document.querySelector('.chart')).display") == "grid"


def audit_files(folder):
    """A dump with an account in every finding, a word list and a leaked
    list (HASH:COUNT, ordered by hash). The hashes are MS-NLMP's for
    "Password", OpenSSL's for the machine's name, and made-up values that
    need no password behind them."""
    nt, lm = VECTORS["nthash"][0]["hash"], VECTORS["lmhash"][0]["hash"]
    assert VECTORS["nthash"][0]["password"] == "Password"
    other, third = "0123456789ABCDEF0123456789ABCDEF", "FEDCBA9876543210FEDCBA9876543210"
    lines = [
        u"CORP\\guest:501:%s:%s::: (pwdLastSet=never) (status=Enabled)" % (NO_LM, NT_EMPTY),
        u"CORP\\alice:1101:%s:%s::: (pwdLastSet=2024-01-02 10:11) (status=Enabled)" % (NO_LM, nt),
        u"CORP\\bob:1102:%s:%s:::" % (lm, nt.lower()),
        u"CORP\\Password:1103:%s:%s:::" % (NO_LM, nt),
        u"CORP\\<script>alert(1)</script>:1104:%s:%s:::" % (NO_LM, other),
        u"CORP\\o'brien & \"sons\":1105:%s:%s:::" % (NO_LM, other),
        u"CORP\\\u05d3\u05d5\u05d3:1106:%s:%s:::" % (NO_LM, third),
        u"CORP\\\u05d3\u05d5\u05d3_history0:1106:%s:%s:::" % (NO_LM, third),
        u"CORP\\gone:1107:%s:%s::: (status=Disabled)" % (NO_LM, NT_EMPTY),
        u"not a line of any dump",
    ]
    if LIBCRYPTO is not None:
        lines.append(u"CORP\\WS01$:1108:%s:%s:::" % (NO_LM, openssl_md4(u"ws01".encode("utf-16-le")).hex().upper()))
    counts = {nt: 52256179, other: 12345, third: 3, "7" * 32: 1}
    paths = dict((name, folder.join(name)) for name in ("dump.txt", "words.txt", "pwned.txt"))
    paths["dump.txt"].write_binary(u"\n".join(lines + [u""]).encode("utf-8"))
    paths["words.txt"].write_binary(b"letmein\nPassword\n")
    paths["pwned.txt"].write_binary(u"".join(u"%s:%d\n" % (h, counts[h]) for h in sorted(counts)).encode("ascii"))
    return dict((name, str(path)) for name, path in paths.items())


@browsed
def test_browser_shows_what_the_audit_reports(browser, tmpdir):
    files = audit_files(tmpdir)
    html_path = str(tmpdir.join("audit.html"))
    process = subprocess.Popen([sys.executable, "-m", "hashwick_cli", "audit", files["dump.txt"], "--words",
                                files["words.txt"], "--pwned", files["pwned.txt"], "--jobs", "1", "--json",
                                "--html", html_path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 1, err
    reported = json.loads(out.decode("utf-8"))
    findings = reported["findings"]
    # Every finding this dump holds is there, so the page is checked on each kind of table.
    assert reported["skipped"] == 1 and len(findings["shared"]) == 5 and len(findings["leaked"]) == 6
    assert all(findings[name] for name in findings if name != "default_computer" or LIBCRYPTO is not None)
    url = "file://" + html_path
    session = browser.open(url)
    assert browser.problems(session) == []
    assert browser.requests(session) == [url]
    check_figures(browser.evaluate(session, "document.documentElement.outerHTML"), reported)


def long_password():
    """A password no line break can split: its table is wider than a phone."""
    result = with_passwords(RESULT)
    result["findings"]["weak"][0]["password"] = "Tr0ub4dor&3" * 10
    return result


@browsed
@pytest.mark.parametrize("result", [RESULT, many_groups(), long_password()],
                         ids=["hostile", "many-groups", "long-password"])
def test_browser_page_fits_a_phone(browser, tmpdir, result):
    session = browser.open(written(tmpdir, page.render(result)), width=360, height=740, mobile=True)
    assert browser.problems(session) == []
    # The page does not scroll sideways; wide tables scroll inside their own boxes.
    widths = browser.evaluate(session, "[document.documentElement.scrollWidth, window.innerWidth]")
    assert widths[0] <= widths[1] == 360, widths


@browsed
def test_browser_prints_each_finding_on_its_own_pages(browser, tmpdir):
    session = browser.open(written(tmpdir, page.render(RESULT)))
    pdf = base64.b64decode(browser.call("Page.printToPDF", session)["data"])
    pages = len(re.findall(br"/Type\s*/Page[^s]", pdf))
    assert pages >= 1 + len(RESULT["findings"]), pages


@browsed
def test_browser_check_sees_requests_and_errors(browser, tmpdir):
    # The checks above would pass on a page they could not see into: a page
    # that asks for an image is caught, with its policy and without one.
    image = '<img src="http://192.0.2.1/x.png" alt="">'
    session = browser.open(written(tmpdir, "<!DOCTYPE html><title>t</title>" + image, "open.html"))
    assert "http://192.0.2.1/x.png" in browser.requests(session)
    policy = page.render(EMPTY).replace("</body>", image + "</body>")
    session = browser.open(written(tmpdir, policy, "closed.html"))
    assert any("192.0.2.1" in problem for problem in browser.problems(session))
