"""What zizmor cannot know about the workflows in .github/workflows (or the
folder given): which job is meant to hold each write permission, and the
house rules it leaves to taste. Every action is pinned to a commit with its
tag in a comment, every checkout drops its credentials, every job has a
timeout, and write permissions appear only where a job needs them.
Runs in .ci/lint's audit venv (ruamel.yaml comes with check-jsonschema)."""
import os
import re
import sys

from ruamel.yaml import YAML

# (workflow file, permission, access) -> the jobs that use it; every other
# write permission is refused.
WRITE_ALLOWED = {
    ("wheels.yml", "id-token", "write"): {"publish"},
    ("wheels.yml", "contents", "write"): {"github-release"},
}
PINNED = re.compile(r"[\w.-]+/[\w./-]+@[0-9a-f]{40}$")


def check_uses(name, where, node, lines):
    """The action node names is pinned to a commit, and its line says the tag."""
    uses = node["uses"]
    if uses.startswith("./"):
        return []  # this repository's own, at the same commit
    if not PINNED.match(uses):
        return ["%s: %s: %s is not pinned to a commit" % (name, where, uses)]
    line = lines[node.lc.value("uses")[0]]
    if not re.search(re.escape(uses) + r"""["']?\s+#\s*v\d""", line):
        return ["%s: %s: %s has no '# vX' comment naming its tag" % (name, where, uses)]
    return []


def check(path):
    name = os.path.basename(path)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = text.splitlines()
    workflow = YAML().load(text)
    wrong = [] if workflow.get("permissions") == {} else ["%s: the workflow: permissions must be {}" % name]
    for job, body in workflow["jobs"].items():
        perms = body.get("permissions")
        if not isinstance(perms, dict):
            wrong.append("%s: %s: permissions must be listed one by one, not %r" % (name, job, perms))
        else:
            wrong += ["%s: %s: %s: %s, which this job is not meant to hold" % (name, job, k, v)
                      for k, v in perms.items() if v == "write" and job not in WRITE_ALLOWED.get((name, k, v), ())]
        if "uses" in body:  # a reusable workflow: no steps, and no timeout of its own
            wrong += check_uses(name, job, body, lines)
            continue
        if "timeout-minutes" not in body:
            wrong.append("%s: %s: no timeout-minutes (a hung job would hold a runner for six hours)" % (name, job))
        for number, step in enumerate(body.get("steps", []), 1):
            if "uses" not in step:
                continue
            where = "%s, step %d" % (job, number)
            wrong += check_uses(name, where, step, lines)
            if step["uses"].startswith("actions/checkout@"):
                if (step.get("with") or {}).get("persist-credentials") not in (False, "false"):
                    wrong.append("%s: %s: a checkout must set persist-credentials: false" % (name, where))
    return wrong


def main(folder):
    paths = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith((".yml", ".yaml")))
    if not paths:
        sys.exit("no workflow in %s" % folder)
    wrong = [problem for path in paths for problem in check(path)]
    if wrong:
        sys.exit("workflow rules broken:\n" + "\n".join(wrong))
    print("%s: actions pinned to commits with their tags, checkouts without credentials, a timeout on every job, "
          "write permissions only where a job uses them" % ", ".join(os.path.basename(p) for p in paths))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".github/workflows")
