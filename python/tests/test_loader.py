"""Where the library is looked for, and what happens when it is missing."""

import os
import shutil
from pathlib import Path

import pytest

import corvane
from corvane import LibraryChoice, choose_library

WIN_SDK = "C:\\Program Files\\Corvane"
LINUX_SDK = "/opt/corvane"
LINUX_DEFAULT = LibraryChoice((LINUX_SDK + "/linux-x86_64/libcorvane.so", "libcorvane.so"))


@pytest.mark.parametrize("platform, pointer_size, sdk, environ, expected", [
    ("win32", 8, WIN_SDK, {},
     LibraryChoice((WIN_SDK + "\\x64\\corvane.dll",), True, WIN_SDK + "\\x64")),
    ("win32", 4, WIN_SDK, {},
     LibraryChoice((WIN_SDK + "\\x86\\corvane.dll",), True, WIN_SDK + "\\x86")),
    ("linux", 8, LINUX_SDK, {}, LINUX_DEFAULT),
    ("linux", 8, LINUX_SDK, {"CORVANE_LIBRARY": ""}, LINUX_DEFAULT),
    ("linux", 8, LINUX_SDK, {"CORVANE_LIBRARY": "/srv/corvane-build/libcorvane.so"},
     LibraryChoice(("/srv/corvane-build/libcorvane.so",))),
    ("win32", 4, WIN_SDK, {"CORVANE_LIBRARY": "D:\\dev\\corvane.dll"},
     LibraryChoice(("D:\\dev\\corvane.dll",), True, "D:\\dev")),
    ("win32", 8, WIN_SDK, {"CORVANE_LIBRARY": "corvane.dll"},
     LibraryChoice(("corvane.dll",), True, None)),
], ids=["win64", "win32", "linux", "linux-empty-env", "linux-env", "win32-env", "win64-env-bare"])
def test_choose_library(platform, pointer_size, sdk, environ, expected):
    assert choose_library(platform, pointer_size, sdk, environ) == expected


def test_missing_library_says_where_it_looked(tmp_path):
    absent_file = str(tmp_path / "absent" / "libcorvane.so")
    with pytest.raises(corvane.LibraryError) as info:
        corvane.open_library(LibraryChoice((absent_file, "libcorvane-absent.so")))
    message = str(info.value)
    assert f"{absent_file} (no such file)" in message, message
    assert "libcorvane-absent.so on the loader's search path" in message, message


def test_import_never_loads_and_env_names_the_library(run_python, tmp_path):
    missing = str(tmp_path / "missing.so")
    result = run_python(["-c", "import corvane; print('imported', flush=True); corvane.open_card(0)"],
                        {"CORVANE_LIBRARY": missing})
    assert (result.returncode, result.stdout) == (1, "imported\n"), result
    assert f"corvane._errors.LibraryError: the corvane library could not be loaded; " \
           f"looked for {missing} (no such file)" in result.stderr, result.stderr


def test_sdk_layout_is_found_without_env(run_python, tmp_path):
    sdk = tmp_path / "sdk"
    shutil.copytree(Path(corvane.__file__).parent, sdk / "python" / "corvane",
                    ignore=shutil.ignore_patterns("__pycache__"))
    (sdk / "linux-x86_64").mkdir()
    shutil.copy(os.environ[corvane.ENV_VAR], sdk / "linux-x86_64" / "libcorvane.so")
    program = ("import corvane\n"
               "with corvane.open_card(0):\n"
               "    print(corvane.library()._name)\n")
    result = run_python(["-c", program], {"CORVANE_LIBRARY": None, "PYTHONPATH": str(sdk / "python")})
    assert (result.returncode, result.stdout) == \
        (0, str(sdk / "linux-x86_64" / "libcorvane.so") + "\n"), result
