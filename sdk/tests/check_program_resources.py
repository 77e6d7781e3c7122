"""Checks the resources of a shipped Windows program as the system reads
them: a version resource naming the file, the product and its copyright,
and the application manifest that makes its ANSI calls take UTF-8, lets
its paths exceed MAX_PATH and runs it with the caller's rights.

Usage: check_program_resources.py PROGRAM VERSION COPYRIGHT"""
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def manifest(pe):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            if name.id == CREATEPROCESS_MANIFEST_RESOURCE_ID:
                data = name.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def main(program, version, copyright_line):
    failures = []
    pe = pefile.PE(program)
    strings = version_strings(pe)
    print("version resource:", strings)
    expected = {"OriginalFilename": os.path.basename(program), "ProductName": "Corvane",
                "FileVersion": version, "ProductVersion": version, "LegalCopyright": copyright_line}
    for key, value in expected.items():
        if strings.get(key) != value:
            failures.append(f"{key} is {strings.get(key)!r}, expected {value!r}")
    if not strings.get("FileDescription"):
        failures.append("no FileDescription")

    text = manifest(pe)
    if text is None:
        failures.append("no manifest resource 1")
    else:
        print(text.decode("utf-8"))
        root = ElementTree.fromstring(text)
        settings = {
            "activeCodePage": (root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings/{SETTINGS_2019}activeCodePage"),
                               "UTF-8"),
            "longPathAware": (root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings/{SETTINGS_2016}longPathAware"),
                              "true"),
        }
        for name, (element, value) in settings.items():
            got = None if element is None else element.text
            if got != value:
                failures.append(f"manifest {name} is {got!r}, expected {value!r}")
        level = root.find(f".//{ASM_V3}requestedExecutionLevel")
        if level is None or level.get("level") != "asInvoker":
            failures.append("the manifest does not run the program as its invoker")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
