"""Every command block that a document marks as tested is run by a test.

    check_tested_blocks.py ROOT TREE...

A block marked "<!-- test: NAME ... -->" belongs to the scenarios named;
the scenario NAME of sdk/README.md runs as the CTest test sdk_readme_NAME
(or sdk_NAME, a test of its own around the scenario), that of README.md,
CONTRIBUTING.md, CHANGELOG.md, the README of another top-level folder or
docs/*.md as docs_commands_NAME. The tests are looked up in the build trees given, as
`ctest` lists them; a scenario that needs the SDK's wheels is run by the
script that makes them, which must name it. Prints each marker without its
test, or without a block after it, and exits 1 if there is any.
"""

import json
import re
import subprocess
import sys
from pathlib import Path

MARKER = re.compile(r"^<!-- test: (.*) -->$")
FENCE = re.compile(r"^```")
# (document, scenario): the script that runs it, since it needs what only
# scripts/sdk.sh makes.
RUN_BY_SCRIPTS = {
    ("README.md", "python-wheel"): "scripts/wheels.sh",
    ("README.md", "python-wheel-numpy"): "scripts/wheels.sh",
    ("sdk/README.md", "python-wheel"): "scripts/sdk.sh",
}


def documents(root):
    named = [(root / "sdk/README.md", ("sdk_readme_", "sdk_"))]
    named += [(root / name, ("docs_commands_",)) for name in ("README.md", "CONTRIBUTING.md", "CHANGELOG.md")]
    named += [(path, ("docs_commands_",)) for path in sorted(root.glob("*/README.md")) if path.parent.name != "sdk"]
    named += [(path, ("docs_commands_",)) for path in sorted((root / "docs").glob("*.md"))]
    return [(path, prefix) for path, prefix in named if path.exists()]


def marked_scenarios(path, text):
    """(line number, scenario) for each scenario of each marker; a marker
    must stand right before a block, blank lines aside."""
    lines = text.splitlines()
    found, problems = [], []
    for index, line in enumerate(lines):
        match = MARKER.match(line)
        if not match:
            continue
        following = next((later for later in lines[index + 1:] if later.strip()), "")
        if not FENCE.match(following):
            problems.append(f"{path}:{index + 1}: the marker is not followed by a code block")
        found += [(index + 1, name) for name in match.group(1).split()]
    return found, problems


def tests_of(tree):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=tree, capture_output=True, text=True, check=True)
    return {test["name"] for test in json.loads(listing.stdout)["tests"]}


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = Path(argv[1]).resolve()
    tests = set().union(*(tests_of(tree) for tree in argv[2:]))
    problems, count = [], 0
    for path, prefixes in documents(root):
        found, misplaced = marked_scenarios(path.relative_to(root), path.read_text(encoding="utf-8"))
        problems += misplaced
        for number, name in found:
            count += 1
            script = RUN_BY_SCRIPTS.get((path.relative_to(root).as_posix(), name))
            if script is not None and name in (root / script).read_text(encoding="utf-8"):
                continue
            if not any(prefix + name in tests for prefix in prefixes):
                problems.append(f"{path.relative_to(root)}:{number}: no test {prefixes[0]}{name} runs the block of {name}")
    for problem in problems:
        print(problem)
    print(f"check_tested_blocks: {count} marked scenarios, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
