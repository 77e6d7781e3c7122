"""Checks that the notices have a part for each npm package the panel's page
embeds, at the version installed, whose text is the licence that package
gives (its LICENSE file, or failing that its README).

Usage: check_page_notices.py NOTICES PACKAGE_JSON NODE_MODULES"""
import json
import re
import sys
from pathlib import Path


def parts(notices):
    """{(name, version): text} of the notices' npm parts."""
    found = {}
    for match in re.finditer(r"^npm package: (\S+) (\S+)\n=+\n\n(.*?)(?=\n\n=+\n|\Z)", notices, re.M | re.S):
        found[(match.group(1), match.group(2))] = match.group(3).strip()
    return found


def main(notices_path, package_json, node_modules):
    found = parts(Path(notices_path).read_text(encoding="utf-8"))
    failures = 0
    for name in json.loads(Path(package_json).read_text(encoding="utf-8"))["dependencies"]:
        package = Path(node_modules) / name
        version = json.loads((package / "package.json").read_text(encoding="utf-8"))["version"]
        text = found.get((name, version))
        given = [path for pattern in ("LICEN[CS]E*", "README*") for path in sorted(package.glob(pattern))]
        if text is None:
            print(f"FAIL {name} {version}: no part in {notices_path}")
            failures += 1
        elif not any(text in path.read_text(encoding="utf-8") for path in given):
            print(f"FAIL {name} {version}: its part is not the licence of {', '.join(p.name for p in given)}")
            failures += 1
        else:
            print(f"ok   {name} {version}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
