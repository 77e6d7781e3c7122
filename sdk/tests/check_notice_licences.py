"""Checks the notices' parts that carry one licence ("Licence: NAME") rather
than their packages' whole copyright files: every header of those packages
that the compiler's dependency files show compiled into a shipped binary
has that licence in the package's machine-readable copyright file (the last
"Files:" stanza that matches it decides, as the format says).

Usage: check_notice_licences.py NOTICES OBJECT_FOLDER...
Prints each header of another licence and exits 1 when there is one."""

import fnmatch
import re
import subprocess
import sys
from pathlib import Path

PART = re.compile(r"^Debian packages: (.*)\nLicence: (\S+)$", re.M)


def licences_by_pattern(package: str):
    """The (pattern, licence) pairs of the package's copyright file, in order."""
    text = Path(f"/usr/share/doc/{package}/copyright").read_text(encoding="utf-8")
    stanzas = []
    for paragraph in text.split("\n\n"):
        files = re.search(r"^Files:(.*?)(?=^\S|\Z)", paragraph, re.M | re.S)
        licence = re.search(r"^License: (\S+)", paragraph, re.M)
        if files and licence:
            patterns = [pattern.lstrip("./") for pattern in files.group(1).split()]
            matcher = re.compile("|".join(f"(?:{fnmatch.translate(pattern)})" for pattern in patterns))
            stanzas.append((matcher, licence.group(1)))
    return stanzas


def compiled_headers(folders):
    headers = set()
    for folder in folders:
        for dependencies in Path(folder).rglob("*.d"):
            for word in dependencies.read_text(encoding="utf-8", errors="replace").replace("\\\n", " ").split():
                if word.startswith("/usr/include/"):
                    headers.add(str(Path(word).resolve()))
    return headers


def main() -> int:
    notices, folders = Path(sys.argv[1]), sys.argv[2:]
    parts = PART.findall(notices.read_text(encoding="utf-8"))
    headers = compiled_headers(folders)
    problems = checked = 0
    for packages, licence in parts:
        for package in packages.split():
            owned = set(subprocess.run(["dpkg", "-L", package], capture_output=True, text=True,
                                       check=True).stdout.split())
            stanzas = licences_by_pattern(package)
            for header in sorted(headers & owned):
                checked += 1
                relative = header[len("/usr/include/"):]
                found = None
                for matcher, stanza_licence in stanzas:
                    if matcher.match(relative):
                        found = stanza_licence
                if found != licence:
                    print(f"{header} ({package}) is under {found}, not the notices' {licence}")
                    problems += 1
    print(f"check_notice_licences: {len(parts)} parts, {checked} headers, {problems} problems")
    return 1 if problems or not parts or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
