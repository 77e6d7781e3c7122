"""Checks that every binary of an SDK folder's parts has its debug information
beside it: FILE.debug holds the DWARF sections, and FILE's .gnu_debuglink
names FILE.debug and carries its CRC-32, as a debugger checks it.

Usage: check_debug_symbols.py OBJCOPY SDK_FOLDER PART...
Prints each problem and exits 1 when there is one."""

import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

BINARY_SUFFIXES = (".dll", ".exe", ".so")


def section(objcopy: str, file: Path, name: str, scratch: Path):
    """The bytes of section `name` of `file`, or None when it has none."""
    dumped = scratch / "section"
    dumped.unlink(missing_ok=True)
    result = subprocess.run([objcopy, f"--dump-section={name}={dumped}", str(file), str(scratch / "copy")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return dumped.read_bytes() if result.returncode == 0 and dumped.exists() else None


def problems_of(objcopy: str, binary: Path, scratch: Path):
    debug = binary.with_name(binary.name + ".debug")
    if not debug.is_file():
        yield f"no {debug.name} beside it"
        return
    link = section(objcopy, binary, ".gnu_debuglink", scratch)
    if link is None:
        yield "no .gnu_debuglink"
    else:
        name = link.split(b"\0", 1)[0].decode(errors="replace")
        crc = int.from_bytes(link[-4:], "little")
        if name != debug.name:
            yield f".gnu_debuglink names {name}, not {debug.name}"
        elif crc != zlib.crc32(debug.read_bytes()):
            yield f".gnu_debuglink's CRC-32 {crc:08x} is not that of {debug.name}"
    if section(objcopy, debug, ".debug_info", scratch) is None:
        yield f"{debug.name} has no .debug_info"


def main() -> int:
    objcopy, sdk = sys.argv[1], Path(sys.argv[2])
    binaries = sorted(path for part in sys.argv[3:] for path in (sdk / part).rglob("*")
                      if path.is_file() and path.name.endswith(BINARY_SUFFIXES))
    problems = 0
    with tempfile.TemporaryDirectory() as scratch:
        for binary in binaries:
            for problem in problems_of(objcopy, binary, Path(scratch)):
                print(f"{binary.relative_to(sdk)}: {problem}")
                problems += 1
    print(f"check_debug_symbols: {len(binaries)} binaries, {problems} problems")
    return 1 if problems or not binaries else 0


if __name__ == "__main__":
    sys.exit(main())
