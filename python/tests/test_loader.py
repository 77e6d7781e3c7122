"""Where the library is looked for, and what happens when it is missing."""

import ctypes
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
     LibraryChoice(("/srv/corvane-build/libcorvane.so",), setting="CORVANE_LIBRARY")),
    ("win32", 4, WIN_SDK, {"CORVANE_LIBRARY": "D:\\dev\\corvane.dll"},
     LibraryChoice(("D:\\dev\\corvane.dll",), True, "D:\\dev", "CORVANE_LIBRARY")),
    ("win32", 8, WIN_SDK, {"CORVANE_LIBRARY": "corvane.dll"},
     LibraryChoice(("corvane.dll",), True, None, "CORVANE_LIBRARY")),
    ("win32", 8, WIN_SDK, {"CORVANE_SIMULATED": "1"},
     LibraryChoice((WIN_SDK + "\\x64\\sim\\corvane.dll",), True, WIN_SDK + "\\x64\\sim",
                   "CORVANE_SIMULATED=1")),
    ("win32", 4, WIN_SDK, {"CORVANE_SIMULATED": "1"},
     LibraryChoice((WIN_SDK + "\\x86\\sim\\corvane.dll",), True, WIN_SDK + "\\x86\\sim",
                   "CORVANE_SIMULATED=1")),
    ("win32", 8, WIN_SDK, {"CORVANE_SIMULATED": "0"},
     LibraryChoice((WIN_SDK + "\\x64\\corvane.dll",), True, WIN_SDK + "\\x64")),
    ("win32", 8, WIN_SDK, {"CORVANE_SIMULATED": "1", "CORVANE_LIBRARY": "D:\\dev\\corvane.dll"},
     LibraryChoice(("D:\\dev\\corvane.dll",), True, "D:\\dev", "CORVANE_LIBRARY")),
    ("linux", 8, LINUX_SDK, {"CORVANE_SIMULATED": "1"}, LINUX_DEFAULT),
], ids=["win64", "win32", "linux", "linux-empty-env", "linux-env", "win32-env", "win64-env-bare",
        "win64-simulated", "win32-simulated", "win64-not-simulated", "env-over-simulated",
        "linux-simulated"])
def test_choose_library(platform, pointer_size, sdk, environ, expected):
    assert choose_library(platform, pointer_size, sdk, environ) == expected


@pytest.mark.parametrize("value", ["yes", "true", " 1", "2"])
def test_simulated_takes_0_or_1(value):
    with pytest.raises(corvane.LibraryError, match=rf"^CORVANE_SIMULATED must be 0 or 1, got '{value}'$"):
        choose_library("win32", 8, WIN_SDK, {"CORVANE_SIMULATED": value})


@pytest.mark.parametrize("setting, advice", [
    (None, "Set CORVANE_LIBRARY to the library file to use another."),
    ("CORVANE_SIMULATED=1", "Set CORVANE_LIBRARY to the library file to use another."),
    ("CORVANE_LIBRARY", "Correct CORVANE_LIBRARY, or unset it to load the SDK's own library."),
], ids=["sdk", "simulated", "env"])
def test_missing_library_says_where_it_looked(tmp_path, setting, advice):
    absent_file = str(tmp_path / "absent" / "libcorvane.so")
    with pytest.raises(corvane.LibraryError) as info:
        corvane.open_library(LibraryChoice((absent_file, "libcorvane-absent.so"), setting=setting))
    message = str(info.value)
    chosen_by = f" (chosen by {setting})" if setting else ""
    assert message.startswith(f"the corvane library could not be loaded{chosen_by}; looked for "
                              f"{absent_file} (no such file); libcorvane-absent.so on the loader's "
                              "search path ("), message
    assert message.endswith(f"). {advice}"), message


def test_import_never_loads_and_env_names_the_library(run_python, tmp_path):
    missing = str(tmp_path / "missing.so")
    result = run_python(["-c", "import corvane; print('imported', flush=True); corvane.open_card(0)"],
                        {"CORVANE_LIBRARY": missing})
    assert (result.returncode, result.stdout) == (1, "imported\n"), result
    assert f"corvane._errors.LibraryError: the corvane library could not be loaded (chosen by " \
           f"CORVANE_LIBRARY); looked for {missing} (no such file). Correct CORVANE_LIBRARY, or unset " \
           "it to load the SDK's own library.\n" in result.stderr, result.stderr


def test_a_file_that_is_no_library_says_why(tmp_path):
    not_a_library = tmp_path / "libcorvane.so"
    not_a_library.write_text("not a library\n")
    with pytest.raises(OSError) as loading:
        ctypes.CDLL(str(not_a_library))
    with pytest.raises(corvane.LibraryError) as info:
        corvane.open_library(choose_library("linux", 8, LINUX_SDK, {"CORVANE_LIBRARY": str(not_a_library)}))
    assert f"looked for {not_a_library} ({loading.value}). Correct CORVANE_LIBRARY" in str(info.value), info.value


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
