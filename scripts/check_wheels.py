"""Checks the binding's three wheels in an SDK folder's python/: the files
each one holds, its RECORD (every other file once, with its hash and size),
its bundled library, licence and notices byte for byte against the SDK's
files, and its tags as pip sees them: a dry-run install for its own
platform says it would install it, and one for each other platform refuses
it. The Linux wheel's tag must be the manylinux one that its libraries'
versioned symbols call for (--linux-tag prints it): the newest glibc they
need, or that of the oldest manylinux policy whose C++ runtime has the
versions they need.

Usage: check_wheels.py SDK_FOLDER VERSION
       check_wheels.py --linux-tag LIBRARY...
"""

import base64
import hashlib
import re
import struct
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path
from typing import Dict, List, Tuple

PACKAGE = ["corvane/__init__.py", "corvane/_capture.py", "corvane/_card.py", "corvane/_errors.py",
           "corvane/_identity.py", "corvane/_loader.py", "corvane/_recording.py", "corvane/_setup.py",
           "corvane/_stream.py", "corvane/_streaming.py", "corvane/_version.py", "corvane/py.typed"]
# Pip's --platform of each wheel, and the SDK's file of each bundled one.
# The streaming library stands beside each corvane library.
WINDOWS_WHEELS = {
    "win_amd64": {"corvane/lib/corvane.dll": "x64/corvane.dll",
                  "corvane/lib/corvane_stream.dll": "x64/corvane_stream.dll",
                  "corvane/lib/sim/corvane.dll": "x64/sim/corvane.dll",
                  "corvane/lib/sim/corvane_stream.dll": "x64/sim/corvane_stream.dll"},
    "win32": {"corvane/lib/corvane.dll": "x86/corvane.dll",
              "corvane/lib/corvane_stream.dll": "x86/corvane_stream.dll",
              "corvane/lib/sim/corvane.dll": "x86/sim/corvane.dll",
              "corvane/lib/sim/corvane_stream.dll": "x86/sim/corvane_stream.dll"},
}
LINUX_BUNDLED = {"corvane/lib/libcorvane.so": "linux-x86_64/libcorvane.so",
                 "corvane/lib/libcorvane_stream.so": "linux-x86_64/libcorvane_stream.so"}

# What a manylinux system provides besides glibc: these libraries, and of
# the C++ runtime's symbol versions those that the x86_64 manylinux
# policies list, by the oldest policy that has each (a version, then the
# glibc of that policy). A version newer than all of them fails the check.
MANYLINUX_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                       "ld-linux-x86-64.so.2", "libstdc++.so.6", "libgcc_s.so.1"}
RUNTIME_POLICIES = {
    "GLIBCXX": [((3, 4, 19), (2, 17)), ((3, 4, 22), (2, 24)), ((3, 4, 25), (2, 28)), ((3, 4, 28), (2, 31)),
                ((3, 4, 29), (2, 34)), ((3, 4, 30), (2, 35))],
    "CXXABI": [((1, 3, 7), (2, 17)), ((1, 3, 10), (2, 24)), ((1, 3, 11), (2, 28)), ((1, 3, 12), (2, 31)),
               ((1, 3, 13), (2, 34))],
    "GCC": [((4, 8, 0), (2, 17)), ((7, 0, 0), (2, 28))],
}
SHT_GNU_VERNEED = 0x6FFFFFFE
SHT_DYNAMIC = 6
DT_NEEDED = 1


def needed_versions(library: bytes) -> Tuple[List[str], List[Tuple[str, str]]]:
    """The libraries a 64-bit little-endian ELF file needs, and the
    versioned symbols it needs of them: (file, version name) pairs, as its
    .gnu.version_r and .dynamic sections say."""
    if library[:6] != b"\x7fELF\x02\x01":
        raise ValueError("not a 64-bit little-endian ELF file")
    section_offset, = struct.unpack_from("<Q", library, 0x28)
    entry_size, count = struct.unpack_from("<HH", library, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", library, section_offset + index * entry_size)
                for index in range(count)]

    def string(table: int, offset: int) -> str:
        start = sections[table][4] + offset
        return library[start:library.index(b"\0", start)].decode()

    needed, versions = [], []
    for _, kind, _, _, offset, size, link, info, _, item_size in sections:
        if kind == SHT_DYNAMIC:
            for position in range(offset, offset + size, item_size):
                tag, value = struct.unpack_from("<qQ", library, position)
                if tag == DT_NEEDED:
                    needed.append(string(link, value))
        elif kind == SHT_GNU_VERNEED:
            position = offset
            for _ in range(info):
                _, aux_count, file_name, aux, following = struct.unpack_from("<HHIII", library, position)
                aux_position = position + aux
                for _ in range(aux_count):
                    _, _, _, name, aux_following = struct.unpack_from("<IHHII", library, aux_position)
                    versions.append((string(link, file_name), string(link, name)))
                    aux_position += aux_following
                position += following
    return needed, versions


def glibc_needed(name: str, library: bytes) -> Tuple[Tuple[int, int], str, List[str]]:
    """The glibc that the library needs, the symbol version that makes it
    so, and what no manylinux system provides."""
    needed, versions = needed_versions(library)
    problems = [f"{name} needs {file}, which manylinux systems need not have"
                for file in needed if file not in MANYLINUX_LIBRARIES]
    newest, why = (2, 17), "manylinux's oldest glibc"
    for _, version in versions:
        found = re.fullmatch(r"(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9.]+)", version)
        if found is None:
            problems.append(f"{name} needs {version}, which no manylinux policy names")
            continue
        family, number = found.group(1), tuple(int(part) for part in found.group(2).split("."))
        if family == "GLIBC":
            glibc = number[:2]
        else:
            eras = [glibc for highest, glibc in RUNTIME_POLICIES[family] if number <= highest]
            if not eras:
                problems.append(f"{name} needs {version}, newer than any manylinux policy known here")
                continue
            glibc = eras[0]
        if glibc > newest:
            newest, why = glibc, version
    return newest, why, problems


def linux_tag(libraries: Dict[str, bytes]) -> Tuple[str, str, List[str]]:
    """The manylinux platform tag the libraries call for, why, and problems."""
    newest, why, problems = (2, 17), "", []
    for name, data in libraries.items():
        glibc, reason, found = glibc_needed(name, data)
        problems += found
        # The first library that needs the newest glibc is the one named.
        if not why or glibc > newest:
            newest, why = glibc, f"{name} needs {reason}"
    return f"manylinux_{newest[0]}_{newest[1]}_x86_64", why, problems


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
    if sys.argv[1] == "--linux-tag":
        tag, _, problems = linux_tag({Path(path).name: Path(path).read_bytes() for path in sys.argv[2:]})
        for problem in problems:
            print(f"check_wheels: {problem}", file=sys.stderr)
        print(tag)
        return 1 if problems else 0
    sdk, version = Path(sys.argv[1]), sys.argv[2]
    needed_tag, why, linux_problems = linux_tag(
        {Path(file).name: (sdk / file).read_bytes() for file in LINUX_BUNDLED.values()})
    linux_wheels = sorted((sdk / "python").glob(f"corvane-{version}-py3-none-manylinux_*_x86_64.whl"))
    linux_tags = [wheel.name[len(f"corvane-{version}-py3-none-"):-len(".whl")] for wheel in linux_wheels]
    wheels = [(tag, bundled, []) for tag, bundled in WINDOWS_WHEELS.items()]
    if len(linux_wheels) == 1:
        wheels.append((linux_tags[0], LINUX_BUNDLED, linux_problems if linux_tags[0] == needed_tag else
                       linux_problems + [f"is tagged {linux_tags[0]}, but {why}: its tag must be {needed_tag}"]))
    else:
        print(f"check_wheels: python/ holds {len(linux_wheels)} manylinux wheels, not one", file=sys.stderr)
        wheels.append((needed_tag, LINUX_BUNDLED, linux_problems))
    status = 0
    for tag, bundled, problems in wheels:
        wheel = sdk / "python" / f"corvane-{version}-py3-none-{tag}.whl"
        problems = problems + (check_contents(wheel, sdk, version, tag, bundled) if wheel.is_file() else
                               ["is missing"])
        # pip given a platform takes that tag alone.
        for platform in (*WINDOWS_WHEELS, needed_tag):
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
