"""The audit's report as one HTML page: a summary, charts of it and a table
per finding, in a single file that loads nothing from anywhere.

The page holds no script: the charts are bars drawn by inline SVG, and the
only style sheet is inline and allowed by its hash in the page's
Content-Security-Policy, which forbids every other load. Every text taken
from the result is escaped, and isolated from the text around it, since
account names come from the dump and may hold anything.
"""
import base64
import hashlib
import html

# Every finding, in the order of every report: what it is in short, and in full.
FINDINGS = [
    ("empty", "empty password",
     "The password is empty. secretsdump writes the empty password's NT hash where an account has no NT hash "
     "stored, so this also lists those accounts."),
    ("lm", "LM hash stored",
     "An LM hash is stored: it holds the password upper-cased, in two halves of 7 characters, each quick to crack."),
    ("shared", "password shared with another account",
     "User accounts that share one NT hash, and so one password, in numbered groups."),
    ("weak", "password in a word list", "The password is a word from the word lists, or one of its case variants."),
    ("leaked", "password in the leaked list",
     "The NT hash is in the list of leaked passwords; the count is how often the list saw it."),
    ("username", "password is the account's name", "The password is the account's own name."),
    ("default_computer", "machine account's reset password",
     "A machine account whose password is its name in lower case, as Windows sets it when the computer account "
     "is reset."),
    ("history", "password reused from its history", "The current password is one this account had before."),
]
SHORT = {name: short for name, short, _ in FINDINGS}
# Why a finding the audit did not look for was not looked for.
UNCHECKED = {"weak": "no word list was given (--words, --potfile)", "leaked": "no leaked list was given (--pwned)"}
EXPLAINED = {name: full for name, _, full in FINDINGS}

# Leaked accounts by how often their password was seen, one bucket a power of ten.
LEAK_BUCKETS = [(1, 1, "once"), (2, 9, "2\u20139"), (10, 99, "10\u201399"), (100, 999, "100\u2013999"),
                (1000, 9999, "1,000\u20139,999"), (10000, 99999, "10,000\u201399,999"),
                (100000, 999999, "100,000\u2013999,999"), (1000000, None, "1,000,000+")]
# More distinct group sizes than this share one last bar.
SIZE_BARS = 10

STYLE = """
:root { color-scheme: light dark; --fg: #1f2328; --bg: #fff; --muted: #59636e; --line: #d1d9e0;
  --bar: #0969da; --track: #eef1f4; --warn: #fff8c5; --warnline: #d4a72c; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e6edf3; --bg: #0d1117; --muted: #9198a1; --line: #3d444d;
    --bar: #4493f8; --track: #1c2128; --warn: #2e2610; --warnline: #9e6a03; }
}
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 64rem; padding: 1rem; font: 1rem/1.5 system-ui, sans-serif;
  color: var(--fg); background: var(--bg); }
h1 { font-size: 1.6rem; margin: 0 0 .25rem; }
h2 { font-size: 1.25rem; margin: 2rem 0 .5rem; }
h3 { font-size: 1.05rem; margin: 1.5rem 0 .5rem; }
code { font-family: ui-monospace, monospace; }
.muted { color: var(--muted); }
.secret { background: var(--warn); border-left: .3rem solid var(--warnline); padding: .5rem .75rem; }
.scroll { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; min-width: 100%; }
#summary table { min-width: min(100%, 36rem); }
th, td { text-align: left; vertical-align: top; padding: .3rem .6rem; border-bottom: 1px solid var(--line); }
th { font-weight: 600; white-space: nowrap; }
.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.finding th.n, .finding td.n { width: 1%; }
.account { overflow-wrap: anywhere; }
.cp { font-family: ui-monospace, monospace; font-size: .85em; border: 1px solid var(--muted);
  border-radius: .2rem; padding: 0 .15rem; color: var(--muted); }
.chart { display: grid; grid-template-columns: minmax(5rem, max-content) minmax(4rem, 1fr) max-content;
  gap: .3rem .75rem; align-items: center; }
.chart svg { display: block; width: 100%; height: 1rem; }
.chart .track { fill: var(--track); }
.chart .fill { fill: var(--bar); }
@media (max-width: 30rem) {
  body { padding: .6rem; }
  th, td { padding: .25rem .4rem; }
  .chart { grid-template-columns: minmax(4rem, max-content) minmax(3rem, 1fr) max-content; gap: .25rem .5rem; }
}
@media print {
  :root { --fg: #000; --bg: #fff; --muted: #333; --line: #999; --bar: #555; }
  @page { margin: 1.5cm; }
  body { max-width: none; padding: 0; font-size: 10pt; }
  .chart .track { fill: none; stroke: #999; }
  a { color: inherit; text-decoration: none; }
  .secret { background: none; border: 1px solid #000; }
  .scroll { overflow: visible; }
  .finding { break-before: page; }
  tr, .chart > * { break-inside: avoid; }
  h2, h3 { break-after: avoid; }
}
"""
STYLE_HASH = base64.b64encode(hashlib.sha256(STYLE.encode("utf-8")).digest()).decode("ascii")
# Nothing may load: no image, font, frame, script, style sheet or connection,
# and no form or base URL to send anything elsewhere.
POLICY = "default-src 'none'; style-src 'sha256-%s'; base-uri 'none'; form-action 'none'" % STYLE_HASH


def text(value):
    """value as HTML text, isolated from its neighbours' direction: a name in
    Hebrew or one holding a right-to-left override cannot reorder the page.
    Characters that print nothing or look like others (controls, direction
    marks, zero-width and unusual spaces, lone surrogates) are shown as their
    code point, so that two names that differ never look the same."""
    value = value if isinstance(value, str) else str(value)
    if value.isprintable():
        shown = html.escape(value)
    else:
        shown = "".join(html.escape(c) if c.isprintable() else '<span class="cp">U+%04X</span>' % ord(c)
                        for c in value)
    return "<bdi>%s</bdi>" % shown


def number(value):
    return "{:,}".format(value) if isinstance(value, int) and not isinstance(value, bool) else text(value)


def plural(count, word):
    return "%s %s%s" % (number(count), word, "" if count == 1 else "s")


def share(part, whole):
    if not whole:
        return "\u2013"  # no account, no share
    percent = 100.0 * part / whole
    # A share that rounds to nothing is still some.
    return "<0.1%" if 0 < percent < 0.05 else "%.1f%%" % percent


def bars(ident, rows):
    """A bar chart: rows of (label, value, shown, fraction of the full bar)."""
    out = ['<div class="chart" id="%s" role="figure" aria-labelledby="%s-title">' % (ident, ident)]
    for name, value, shown, fraction in rows:
        # A value too small to see still gets a sliver, so that it is not read as none.
        width = 0 if not value else max(0.5, min(100.0, 100.0 * fraction))
        out.append('<span class="label">%s</span>' % name)
        out.append('<svg aria-hidden="true" focusable="false"><rect class="track" width="100%%" height="100%%"/>'
                   '<rect class="fill" width="%.2f%%" height="100%%"/></svg>' % width)
        out.append('<span class="n">%s</span>' % shown)
    out.append("</div>")
    return "\n".join(out)


def group_sizes(entries):
    """{size: number of groups} of the shared finding, counting the accounts
    each group lists."""
    members = {}
    for entry in entries:
        members[entry.get("group")] = members.get(entry.get("group"), 0) + 1
    sizes = {}
    for size in members.values():
        sizes[size] = sizes.get(size, 0) + 1
    return sizes


def size_rows(sizes):
    known = sorted(sizes)
    if len(known) > SIZE_BARS:
        head, tail = known[:SIZE_BARS - 1], known[SIZE_BARS - 1:]
        counted = [(s, sizes[s]) for s in head] + [("%d or more" % tail[0], sum(sizes[s] for s in tail))]
    else:
        counted = [(s, sizes[s]) for s in known]
    top = max([n for _, n in counted] + [1])
    return [("%s accounts" % (number(s) if isinstance(s, int) else s), n, plural(n, "group"), n / top)
            for s, n in counted]


def leak_rows(entries):
    counts = [0] * len(LEAK_BUCKETS)
    for entry in entries:
        seen = entry.get("count")
        for i, (low, high, _) in enumerate(LEAK_BUCKETS):
            if isinstance(seen, int) and seen >= low and (high is None or seen <= high):
                counts[i] += 1
                break
    top = max(counts + [1])
    return [(name, n, plural(n, "account"), n / top) for (_, _, name), n in zip(LEAK_BUCKETS, counts)]


def columns(name, entries):
    """The table's columns for a finding: (heading, key, numeric)."""
    cols = []
    if name == "shared":
        cols += [("Group", "group", True), ("Size", "size", True)]
    cols.append(("Account", "account", False))
    if name == "leaked" or any("count" in e for e in entries):
        cols.append(("Times seen", "count", True))
    if any("password" in e for e in entries):
        cols.append(("Password", "password", False))
    return cols


def table(name, entries, unchecked=None):
    cols = columns(name, entries)
    out = ['<div class="scroll"><table id="table-%s">' % html.escape(name), "<thead><tr>"]
    out += ['<th%s scope="col">%s</th>' % (' class="n"' if numeric else "", heading) for heading, _, numeric in cols]
    out.append("</tr></thead><tbody>")
    for entry in entries:
        cells = []
        for _, key, numeric in cols:
            value = entry.get(key, "")
            if numeric:
                cells.append('<td class="n %s">%s</td>' % (key, number(value)))
            else:
                cells.append('<td class="%s">%s</td>' % (key, text(value)))
        out.append("<tr>%s</tr>" % "".join(cells))
    if unchecked:
        out.append('<tr><td colspan="%d" class="none muted">Not checked: %s.</td></tr>'
                   % (len(cols), html.escape(unchecked)))
    elif not entries:
        out.append('<tr><td colspan="%d" class="none muted">No account.</td></tr>' % len(cols))
    out.append("</tbody></table></div>")
    return "\n".join(out)


def render(result, generated=None):
    """The whole page, as text, for the audit's result (see the audit's JSON
    report); generated, if given, is shown as the time the audit ran."""
    accounts = result.get("accounts", 0)
    findings = result.get("findings", {})
    names = [name for name, _, _ in FINDINGS] + [name for name in findings if name not in EXPLAINED]
    lists = [(name, findings.get(name) or []) for name in names]
    # A finding not looked for is no finding of none: it shows as not checked, never as 0.
    unchecked = dict((name, UNCHECKED.get(name, "the audit did not look for it"))
                     for name in result.get("unchecked") or [])
    holds_passwords = any("password" in e for _, entries in lists for e in entries)

    out = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
           '<meta http-equiv="Content-Security-Policy" content="%s">' % POLICY,
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           '<meta name="referrer" content="no-referrer">',
           "<title>Password audit: %s accounts</title>" % number(accounts),
           "<style>%s</style>" % STYLE, "</head>", "<body>", "<header>", "<h1>Password audit</h1>"]
    if generated is not None:
        out.append('<p class="muted">Generated <span id="generated">%s</span></p>' % text(generated))
    out.append('<p class="secret">This page names the accounts whose passwords can be guessed%s. Keep it where only '
               "you can read it (mode 0600), and delete it when you are done.</p>"
               % (", <strong>and holds their passwords</strong>" if holds_passwords else ""))
    out.append("</header>")

    out += ['<section id="summary">', "<h2>Summary</h2>", "<table>", "<tbody>",
            '<tr><th scope="row">Accounts read</th><td class="n" id="accounts">%s</td></tr>' % number(accounts),
            '<tr><th scope="row">Lines skipped</th><td class="n" id="skipped">%s</td></tr>'
            % number(result.get("skipped", 0))]
    if "disabled" in result:
        out.append('<tr><th scope="row">Disabled accounts left out</th><td class="n" id="disabled">%s</td></tr>'
                   % number(result["disabled"]))
    out += ["</tbody>", "</table>"]
    if result.get("skipped"):
        out.append('<p class="muted">Skipped lines were named, by file and line number, on the audit\'s standard '
                   "error.</p>")
    incomplete = result.get("incomplete") or []
    if incomplete:
        out.append('<div class="secret" id="incomplete"><p>An input was incomplete, so the findings may miss '
                   "accounts:</p><ul>")
        out += ["<li>%s</li>" % text(note) for note in incomplete]
        out.append("</ul></div>")
    out += ['<div class="scroll"><table id="findings">', '<thead><tr><th scope="col">Finding</th>'
            '<th scope="col" class="n">Accounts</th><th scope="col" class="n">Share</th></tr></thead>', "<tbody>"]
    for name, entries in lists:
        count, part = ("not checked", "\u2013") if name in unchecked else (number(len(entries)),
                                                                        share(len(entries), accounts))
        out.append('<tr data-finding="%s"><td class="name"><a href="#finding-%s"><code>%s</code></a>'
                   '<br><span class="muted">%s</span></td><td class="n count">%s</td><td class="n share">%s</td></tr>'
                   % (html.escape(name), html.escape(name), text(name), html.escape(SHORT.get(name, "")), count,
                      part))
    out += ["</tbody></table></div>", "</section>"]

    shared = findings.get("shared") or []
    leaked = findings.get("leaked") or []
    out += ['<section id="charts">', "<h2>Charts</h2>",
            '<h3 id="chart-share-title">Share of all accounts, by finding</h3>',
            bars("chart-share", [("<code>%s</code>" % text(name), len(entries),
                                  "not checked" if name in unchecked else share(len(entries), accounts),
                                  len(entries) / accounts if accounts else 0) for name, entries in lists]),
            '<h3 id="chart-leaked-title">Leaked accounts, by the times the list saw their password</h3>',
            '<p class="muted">Not checked: %s.</p>' % html.escape(unchecked["leaked"]) if "leaked" in unchecked
            else bars("chart-leaked", leak_rows(leaked)),
            '<h3 id="chart-shared-title">Shared-password groups, by size</h3>']
    sizes = group_sizes(shared)
    out.append(bars("chart-shared", size_rows(sizes)) if sizes else '<p class="muted">No group.</p>')
    out.append("</section>")

    for name, entries in lists:
        out += ['<section class="finding" id="finding-%s">' % html.escape(name),
                '<h2><code>%s</code>: %s</h2>' % (text(name), "not checked" if name in unchecked else "%s, %s" % (
                    plural(len(entries), "account"), share(len(entries), accounts)))]
        if EXPLAINED.get(name):
            out.append("<p>%s</p>" % html.escape(EXPLAINED[name]))
        out += [table(name, entries, unchecked.get(name)), "</section>"]
    out += ["</body>", "</html>", ""]
    return "\n".join(out)
