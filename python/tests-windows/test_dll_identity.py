"""What the binding's corvane.library() makes of each DLL of a Windows tree.

No Windows Python runs here, so the version resource is read with pefile
the way the binding reads it with VerQueryValueW: the first language and
code page of \\VarFileInfo\\Translation name the string table, whose
strings go to the same identify() the binding uses. The ctypes calls
themselves are not run.
"""

import os
import sys
from pathlib import Path

import pefile
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from corvane._identity import VERSION_STRINGS, identify  # noqa: E402

VERSION = os.environ["CORVANE_VERSION"]


def version_strings(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    infos = [info for group in pe.FileInfo for info in group]
    translation = next(var.entry[b"Translation"] for info in infos if info.Key == b"VarFileInfo"
                       for var in info.Var)
    language, code_page = (int(part, 16) for part in translation.split())
    table = f"{language:04X}{code_page:04X}".encode()
    strings = next(table_.entries for info in infos if info.Key == b"StringFileInfo"
                   for table_ in info.StringTable if table_.LangID == table)
    return {name: strings[name.encode()].decode() for name in VERSION_STRINGS if name.encode() in strings}


@pytest.mark.parametrize("variable, expected", [
    ("CORVANE_DLL", (VERSION, False)),
    ("CORVANE_SIMULATION_DLL", (VERSION + "-simulation", True)),
], ids=["real", "simulation"])
def test_identity(variable, expected):
    strings = version_strings(os.environ[variable])
    assert identify(strings) == expected, strings
    # The binding looks for the word in both; each DLL has both strings.
    assert set(strings) == set(VERSION_STRINGS), strings


def test_the_versions_tell_the_dlls_apart():
    real, simulation = (identify(version_strings(os.environ[name]))[0]
                        for name in ("CORVANE_DLL", "CORVANE_SIMULATION_DLL"))
    assert real != simulation, real
