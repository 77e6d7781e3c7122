"""Where the library is looked for, and what happens when it is missing."""

import ctypes
import os
import shutil
from pathlib import Path

import pytest

import corvane
from corvane._loader import ENV_VAR, LibraryChoice, choose_library, open_library

WIN_SDK = "C:\\Program Files\\Corvane"
WIN_PACKAGE = "C:\\Python311\\Lib\\site-packages\\corvane"
LINUX_SDK = "/opt/corvane"
LINUX_PACKAGE = "/srv/venv/lib/python3.11/site-packages/corvane"
LINUX_SDK_PATHS = (LINUX_SDK + "/linux-x86_64/libcorvane.so", "libcorvane.so")
LINUX_SDK_REASONS = ("the simulation build of the SDK folder", "found on the system loader's search path")
LINUX_DEFAULT = LibraryChoice((LINUX_PACKAGE + "/lib/libcorvane.so", *LINUX_SDK_PATHS),
                              ("the simulation build bundled with the corvane package", *LINUX_SDK_REASONS))
BUNDLED = "the library bundled with the corvane package"
BUNDLED_SIMULATION = "the simulation DLL bundled with the corvane package, chosen by CORVANE_SIMULATED=1"


def windows(bits, sim=False):
    """The choice without CORVANE_LIBRARY: the package's DLL, then the SDK's."""
    arch = "x64" if bits == 64 else "x86"
    folders = (WIN_PACKAGE + "\\lib", f"{WIN_SDK}\\{arch}")
    if sim:
        return LibraryChoice(tuple(folder + "\\sim\\corvane.dll" for folder in folders),
                             (BUNDLED_SIMULATION, f"the simulation DLL of the SDK folder for {bits}-bit Python, "
                                                  "chosen by CORVANE_SIMULATED=1"), True, "CORVANE_SIMULATED=1")
    return LibraryChoice(tuple(folder + "\\corvane.dll" for folder in folders),
                         (BUNDLED, f"the library of the SDK folder for {bits}-bit Python"), True)


def named(path, winapi):
    return LibraryChoice((path,), ("named by CORVANE_LIBRARY",), winapi, "CORVANE_LIBRARY")


@pytest.mark.parametrize("platform, pointer_size, environ, expected", [
    ("win32", 8, {}, windows(64)),
    ("win32", 4, {}, windows(32)),
    ("linux", 8, {}, LINUX_DEFAULT),
    ("linux", 8, {"CORVANE_LIBRARY": ""}, LINUX_DEFAULT),
    ("linux", 8, {"CORVANE_LIBRARY": "/srv/corvane-build/libcorvane.so"},
     named("/srv/corvane-build/libcorvane.so", False)),
    ("win32", 4, {"CORVANE_LIBRARY": "D:\\dev\\corvane.dll"}, named("D:\\dev\\corvane.dll", True)),
    ("win32", 8, {"CORVANE_LIBRARY": "corvane.dll"}, named("corvane.dll", True)),
    ("win32", 8, {"CORVANE_SIMULATED": "1"}, windows(64, sim=True)),
    ("win32", 4, {"CORVANE_SIMULATED": "1"}, windows(32, sim=True)),
    ("win32", 8, {"CORVANE_SIMULATED": "0"}, windows(64)),
    ("win32", 8, {"CORVANE_SIMULATED": "1", "CORVANE_LIBRARY": "D:\\dev\\corvane.dll"},
     named("D:\\dev\\corvane.dll", True)),
    ("linux", 8, {"CORVANE_SIMULATED": "1"}, LINUX_DEFAULT),
], ids=["win64", "win32", "linux", "linux-empty-env", "linux-env", "win32-env", "win64-env-bare",
        "win64-simulated", "win32-simulated", "win64-not-simulated", "env-over-simulated",
        "linux-simulated"])
def test_choose_library(platform, pointer_size, environ, expected):
    package = WIN_PACKAGE if platform == "win32" else LINUX_PACKAGE
    sdk = WIN_SDK if platform == "win32" else LINUX_SDK
    assert choose_library(platform, pointer_size, sdk, environ, package) == expected


def test_choose_library_without_package_folder():
    assert choose_library("linux", 8, LINUX_SDK, {}) == LibraryChoice(LINUX_SDK_PATHS, LINUX_SDK_REASONS)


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
        open_library(LibraryChoice((absent_file, "libcorvane-absent.so"), ("a", "b"), setting=setting))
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
    assert f"corvane.LibraryError: the corvane library could not be loaded (chosen by " \
           f"CORVANE_LIBRARY); looked for {missing} (no such file). Correct CORVANE_LIBRARY, or unset " \
           "it to load the SDK's own library.\n" in result.stderr, result.stderr


def test_a_file_that_is_no_library_says_why(tmp_path):
    not_a_library = tmp_path / "libcorvane.so"
    not_a_library.write_text("not a library\n")
    with pytest.raises(OSError) as loading:
        ctypes.CDLL(str(not_a_library))
    with pytest.raises(corvane.LibraryError) as info:
        open_library(choose_library("linux", 8, LINUX_SDK, {"CORVANE_LIBRARY": str(not_a_library)}))
    assert f"looked for {not_a_library} ({loading.value}). Correct CORVANE_LIBRARY" in str(info.value), info.value


# The package bundles the library as a wheel installs it (corvane/lib/), the
# SDK folder has it as the SDK ships it, or both: the bundled one wins.
@pytest.mark.parametrize("places, loaded, reason", [
    (["sdk"], "linux-x86_64/libcorvane.so", "the simulation build of the SDK folder"),
    (["bundled"], "python/corvane/lib/libcorvane.so", "the simulation build bundled with the corvane package"),
    (["sdk", "bundled"], "python/corvane/lib/libcorvane.so",
     "the simulation build bundled with the corvane package"),
], ids=["sdk", "bundled", "both"])
def test_library_is_found_without_env_and_says_why(run_python, tmp_path, places, loaded, reason):
    sdk = tmp_path / "sdk"
    shutil.copytree(Path(corvane.__file__).parent, sdk / "python" / "corvane",
                    ignore=shutil.ignore_patterns("__pycache__"))
    for place in places:
        folder = sdk / ("linux-x86_64" if place == "sdk" else "python/corvane/lib")
        folder.mkdir()
        shutil.copy(os.environ[ENV_VAR], folder / "libcorvane.so")
    program = ("import corvane\n"
               "with corvane.open_card(0):\n"
               "    lib = corvane.library()\n"
               "    print(lib.path, lib.version, lib.simulated, lib.reason, sep='\\n')\n"
               "    print(lib)\n")
    result = run_python(["-c", program], {"CORVANE_LIBRARY": None, "PYTHONPATH": str(sdk / "python")})
    path = str(sdk / loaded)
    assert (result.returncode, result.stdout) == \
        (0, f"{path}\nNone\nTrue\n{reason}\n{path} (the simulation; {reason})\n"), result


def test_streams_without_the_streaming_library_beside_raise_and_reads_work(run_python, tmp_path):
    alone = tmp_path / "alone" / "libcorvane.so"
    alone.parent.mkdir()
    shutil.copy(os.environ[ENV_VAR], alone)
    program = ("import corvane\n"
               "with corvane.open_card(0) as card:\n"
               "    card.configure(0, 1000, 0)\n"
               "    card.start()\n"
               "    print(list(card.read(3)))\n"
               "    card.stop()\n"
               "    try:\n"
               "        card.stream(mode=0, rate=1000)\n"
               "    except corvane.LibraryError as error:\n"
               "        print(error)\n")
    result = run_python(["-c", program], {"CORVANE_LIBRARY": str(alone)})
    missing = alone.parent / "libcorvane_stream.so"
    assert result.returncode == 0 and result.stdout.startswith(
        f"[0, 1, 2]\nstreams and recordings read through the streaming library beside {alone}, which could "
        f"not be loaded: {missing} ("), result
