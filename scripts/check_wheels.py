"""Checks the binding's three wheels in an SDK folder's python/: the files
each one holds, its RECORD (every other file once, with its hash and size),
its bundled library, licence and notices byte for byte against the SDK's
files, and its tags as pip sees them: a dry-run install for its own
platform says it would install it, and one for each other platform refuses
it.

Usage: check_wheels.py SDK_FOLDER VERSION
"""

import base64
import hashlib
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

PACKAGE = ["corvane/__init__.py", "corvane/_card.py", "corvane/_errors.py", "corvane/_identity.py",
           "corvane/_loader.py", "corvane/_stream.py", "corvane/py.typed"]
# The platform tag, pip's --platform and the SDK's file of each bundled one.
WHEELS = {
    "win_amd64": {"corvane/lib/corvane.dll": "x64/corvane.dll",
                  "corvane/lib/sim/corvane.dll": "x64/sim/corvane.dll"},
    "win32": {"corvane/lib/corvane.dll": "x86/corvane.dll",
              "corvane/lib/sim/corvane.dll": "x86/sim/corvane.dll"},
    "linux_x86_64": {"corvane/lib/libcorvane.so": "linux-x86_64/libcorvane.so"},
}


def record_hash(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def check_contents(wheel: Path, sdk: Path, version: str, tag: str, bundled: dict) -> list:
    problems = []
    info = f"corvane-{version}.dist-info"
    with zipfile.ZipFile(wheel) as archive:
        names = sorted(archive.namelist())
        expected = sorted(PACKAGE + list(bundled) +
                          [f"{info}/{name}" for name in ("METADATA", "WHEEL", "top_level.txt", "RECORD", "LICENSE",
                                                         "THIRD-PARTY-NOTICES.txt")])
        if names != expected:
            problems.append(f"holds {names}, not {expected}")
        record = {}
        for line in archive.read(f"{info}/RECORD").decode().splitlines():
            path, digest, size = line.rsplit(",", 2)
            if path in record:
                problems.append(f"RECORD lists {path} twice")
            record[path] = (digest, size)
        for name in names:
            data = archive.read(name)
            want = ("", "") if name == f"{info}/RECORD" else (record_hash(data), str(len(data)))
            if record.get(name) != want:
                problems.append(f"RECORD has {record.get(name)} for {name}, the file {want}")
        for name in set(record) - set(names):
            problems.append(f"RECORD lists {name}, which the wheel lacks")
        shipped = {**bundled, f"{info}/LICENSE": "LICENSE",
                   f"{info}/THIRD-PARTY-NOTICES.txt": "THIRD-PARTY-NOTICES.txt"}
        for name, sdk_file in shipped.items():
            if name in names and archive.read(name) != (sdk / sdk_file).read_bytes():
                problems.append(f"{name} is not the SDK's {sdk_file}")
        wheel_file = archive.read(f"{info}/WHEEL").decode()
        for line in (f"Tag: py3-none-{tag}", "Root-Is-Purelib: false"):
            if line not in wheel_file.splitlines():
                problems.append(f"its WHEEL lacks {line!r}")
    return problems


def pip_accepts(wheel: Path, platform: str) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as target:
        return subprocess.run(
            [sys.executable, "-m", "pip", "install", "--dry-run", "--no-index", "--no-deps",
             "--disable-pip-version-check", "--platform", platform, "--only-binary=:all:",
             "--target", target, str(wheel)], capture_output=True, text=True, timeout=120)


def main() -> int:
    sdk, version = Path(sys.argv[1]), sys.argv[2]
    status = 0
    for tag, bundled in WHEELS.items():
        wheel = sdk / "python" / f"corvane-{version}-py3-none-{tag}.whl"
        problems = check_contents(wheel, sdk, version, tag, bundled) if wheel.is_file() else ["is missing"]
        for platform in WHEELS:
            result = pip_accepts(wheel, platform)
            accepted = result.returncode == 0 and f"Would install corvane-{version}" in result.stdout
            if accepted != (platform == tag):
                problems.append(f"pip {'takes' if accepted else 'refuses'} it for {platform}: "
                                f"{result.stdout.strip()} {result.stderr.strip()}")
        for problem in problems:
            print(f"check_wheels: {wheel.name} {problem}", file=sys.stderr)
        if problems:
            status = 1
        else:
            print(f"check_wheels: {wheel.name}: files, RECORD, bundled library and tags right")
    return status


if __name__ == "__main__":
    sys.exit(main())
