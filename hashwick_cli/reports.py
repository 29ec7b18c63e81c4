"""The audit's reports: the text a person reads, JSON and CSV, and the
writing of report files, which hold secrets, with mode 0600."""
import csv
import io
import json
import os
import re
import tempfile

# In their order in every report.
FINDINGS = ("empty", "lm", "shared", "weak", "leaked", "username", "default_computer", "history")
EXPLAINED = {
    "empty": "the NT hash of the empty password, which secretsdump also writes where no NT hash is stored",
    "lm": "an LM hash is stored",
    "shared": "user accounts with the same password, by group",
    "weak": "the password is a word of the lists given",
    "leaked": "the password is in the leaked list, with the times it was seen there",
    "username": "the password is the account's own name",
    "default_computer": "a machine account with the password Windows sets on a reset: its name",
    "history": "the password is one the account had before",
}
# Why a finding was not looked for.
UNCHECKED = {"weak": "no --words or --potfile", "leaked": "no --pwned"}
# Control characters would act on the terminal the report is read on: a
# name could move the cursor or rewrite the lines above it.
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")
# A spreadsheet reads a cell starting with one of these as a formula.
FORMULA = ("=", "+", "-", "@", "\t", "\r")


def shown(value):
    """value for a terminal: control characters as \\xNN."""
    return CONTROL.sub(lambda m: "\\x%02x" % ord(m.group()), value)


def share(part, whole):
    return "%.1f%%" % (100.0 * part / whole) if whole else "-"


def plural(count, one, many):
    return "%s %s" % (format(count, ","), one if count == 1 else many)


def text(result):
    findings = result["findings"]
    accounts = result["accounts"]
    out = ["%s read, %s skipped" % (plural(accounts, "account", "accounts"),
                                    plural(result["skipped"], "line", "lines"))]
    if result.get("disabled"):
        out[0] += ", %s left out" % plural(result["disabled"], "disabled account", "disabled accounts")
    out += ["incomplete: %s" % shown(note) for note in result["incomplete"]]
    out += ["", "%-18s %9s %7s" % ("finding", "accounts", "share")]
    for name in FINDINGS:
        count = len(findings[name])
        if name in result.get("unchecked", ()):
            out.append("%-18s %9s %7s  not checked: %s" % (name, "-", "-", UNCHECKED[name]))
        else:
            out.append("%-18s %9s %7s" % (name, format(count, ","), share(count, accounts)))
    for name in FINDINGS:
        entries = findings[name]
        if not entries:
            continue
        out += ["", "%s (%s): %s" % (name, format(len(entries), ","), EXPLAINED[name])]
        group = None
        for entry in entries:
            line = "  " + shown(entry["account"])
            if name == "shared":
                if entry["group"] != group:
                    group = entry["group"]
                    out.append("  group %d, %d accounts:" % (group, entry["size"]))
                line = "  " + line
            if name == "leaked":
                line += "  seen %s times" % format(entry["count"], ",")
            if "password" in entry:
                line += "  password: %s" % shown(entry["password"])
            out.append(line)
    return "\n".join(out) + "\n"


def json_text(result):
    return json.dumps(result) + "\n"


def csv_text(result, show_passwords):
    """One row per finding and account; the columns a finding has not stay empty."""
    columns = ["finding", "account", "group", "size", "count"] + (["password"] if show_passwords else [])
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\r\n")
    writer.writerow(columns)
    for name in FINDINGS:
        for entry in result["findings"][name]:
            row = dict(entry, finding=name)
            writer.writerow([cell(row.get(column, "")) for column in columns])
    return buffer.getvalue()


def cell(value):
    """A CSV cell a spreadsheet shows as text: an account named =HYPERLINK(...)
    must not become a formula on the auditor's machine."""
    if isinstance(value, str) and value.startswith(FORMULA):
        return "'" + value
    return value


def check_writable(path):
    """Why path cannot take a report, or None: asked before the audit runs,
    so that a typo costs no word pass."""
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        return "%s is a folder" % path
    if not os.path.isdir(folder):
        return "%s: no such folder" % folder
    if os.path.exists(path) and not os.path.isfile(path):
        return None if os.access(path, os.W_OK) else "%s: not writable" % path
    if not os.access(folder, os.W_OK):
        return "%s: the folder is not writable" % folder
    return None


def write_private(path, text):
    """text into path, a file created with mode 0600 whatever was there: a
    new file is renamed over the old one, whose mode might be wider. A path
    that is no regular file (/dev/stdout, a pipe) is written to as it is."""
    data = text.encode("utf-8")
    if os.path.exists(path) and not os.path.isfile(path):
        with io.open(path, "wb") as f:
            f.write(data)
        return
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".hashwick-report-")
    try:
        with io.open(fd, "wb") as f:
            f.write(data)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
