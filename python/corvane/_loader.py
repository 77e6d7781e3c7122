"""Finding and loading the library, on first use rather than on import."""

from __future__ import annotations

import ctypes
import ntpath
import os
import posixpath
import struct
import sys
import threading
from dataclasses import dataclass
from typing import Any, List, Mapping, Optional, Tuple

from ._errors import LibraryError
from ._identity import loaded_identity

#: Names the library file to load, ahead of every other place.
ENV_VAR = "CORVANE_LIBRARY"

#: Set to 1, picks the SDK's simulation DLL on Windows (x64/sim or x86/sim),
#: which serves simulated cards 0 and 1 without a card or driver. The Linux
#: library is the simulation in any case.
SIMULATED_ENV_VAR = "CORVANE_SIMULATED"

#: This package's folder; a wheel bundles the library in its lib/ folder.
PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

#: The SDK folder: the one holding python/corvane/.
SDK_DIR = os.path.dirname(os.path.dirname(PACKAGE_DIR))

# Argument types of the six functions; each returns an int32.
_I32 = ctypes.c_int32
_PROTOTYPES = {
    "VXR_OpenDevice": (_I32,),
    "VXR_CloseDevice": (_I32,),
    "VXR_Configure": (_I32, _I32, _I32, _I32),
    "VXR_Start": (_I32,),
    "VXR_Stop": (_I32,),
    "VXR_DataIn": (ctypes.c_void_p, _I32, _I32),
}


@dataclass(frozen=True)
class LibraryChoice:
    """Where to look for the library and how to load it.

    ``paths`` are tried in order, each chosen for the reason of the same
    place in ``reasons``; a bare file name goes to the system loader's own
    search. ``winapi`` loads with ``ctypes.WinDLL`` (stdcall on 32-bit
    Windows). ``setting`` is the environment setting that made the choice,
    or None for the package's and the SDK's own layout.
    """

    paths: Tuple[str, ...]
    reasons: Tuple[str, ...]
    winapi: bool = False
    setting: Optional[str] = None


def _simulated(environ: Mapping[str, str]) -> bool:
    value = environ.get(SIMULATED_ENV_VAR, "")
    if value not in ("", "0", "1"):
        raise LibraryError(f"{SIMULATED_ENV_VAR} must be 0 or 1, got {value!r}")
    return value == "1"


def choose_library(platform: str, pointer_size: int, sdk_dir: str, environ: Mapping[str, str],
                   package_dir: Optional[str] = None) -> LibraryChoice:
    """The library to load for ``sys.platform``-style ``platform`` and a
    pointer size in bytes: the file that ``environ`` names in
    CORVANE_LIBRARY, else the one a wheel bundles in ``package_dir``/lib,
    else the one of the SDK folder ``sdk_dir``. CORVANE_SIMULATED=1 picks
    the simulation DLL on Windows, bundled or of the SDK."""
    windows = platform == "win32"
    # The path syntax follows the target platform, not the one running this.
    paths = ntpath if windows else posixpath
    override = environ.get(ENV_VAR, "")
    if override:
        return LibraryChoice((override,), (f"named by {ENV_VAR}",), windows, ENV_VAR)
    simulated = _simulated(environ)
    bundled = [] if package_dir is None else [paths.join(package_dir, "lib")]
    if windows:
        bits = "64" if pointer_size == 8 else "32"
        sdk = paths.join(sdk_dir, "x64" if pointer_size == 8 else "x86")
        folders = [*bundled, sdk]
        if simulated:
            folders = [paths.join(folder, "sim") for folder in folders]
            what, setting = "simulation DLL", f"{SIMULATED_ENV_VAR}=1"
        else:
            what, setting = "library", None
        chosen_by = f", chosen by {setting}" if setting else ""
        reasons = [f"the {what} bundled with the corvane package{chosen_by}"] * len(bundled) + \
            [f"the {what} of the SDK folder for {bits}-bit Python{chosen_by}"]
        return LibraryChoice(tuple(paths.join(folder, "corvane.dll") for folder in folders),
                             tuple(reasons), True, setting)
    return LibraryChoice(
        (*(paths.join(folder, "libcorvane.so") for folder in bundled),
         paths.join(sdk_dir, "linux-x86_64", "libcorvane.so"), "libcorvane.so"),
        ("the simulation build bundled with the corvane package",) * len(bundled)
        + ("the simulation build of the SDK folder", "found on the system loader's search path"))


def _declare(lib: Any, path: str) -> Any:
    for name, argtypes in _PROTOTYPES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryError(f"{path} has no function {name}", function=name) from None
        function.argtypes = argtypes
        function.restype = _I32
    return lib


class Library:
    """The loaded library: which file, its version, whether it is the
    simulation and why that file was chosen. The six functions are its
    attributes too (``library().VXR_OpenDevice``), declared for ctypes."""

    def __init__(self, dll: Any, loaded_as: str, reason: str) -> None:
        self.dll = dll
        self.path, self.version, self.simulated = loaded_identity(dll, loaded_as)
        self.reason = reason

    def __getattr__(self, name: str) -> Any:
        if name in _PROTOTYPES:
            return getattr(self.dll, name)
        raise AttributeError(name)

    def __repr__(self) -> str:
        return f"<corvane.Library {self}>"

    def __str__(self) -> str:
        what = "the simulation" if self.simulated else "the card's library"
        version = f", version {self.version}" if self.version else ""
        return f"{self.path} ({what}{version}; {self.reason})"


def open_library(choice: LibraryChoice) -> Library:
    """Loads the first library of ``choice`` that loads, with its six
    functions declared; LibraryError lists every place tried and why not."""
    loader = ctypes.WinDLL if choice.winapi else ctypes.CDLL  # type: ignore[attr-defined]
    tried: List[str] = []
    for path, reason in zip(choice.paths, choice.reasons):
        folder = os.path.dirname(path)
        if folder and not os.path.isfile(path):
            tried.append(f"{path} (no such file)")
            continue
        if choice.winapi and folder and hasattr(os, "add_dll_directory"):
            # The folder stays on the DLL search path while the handle lives.
            _dll_directories.append(os.add_dll_directory(folder))  # type: ignore[attr-defined]
        try:
            return Library(_declare(loader(path), path), path, reason)
        except OSError as error:
            where = path if folder else f"{path} on the loader's search path"
            tried.append(f"{where} ({error})")
    if choice.setting == ENV_VAR:
        advice = f"Correct {ENV_VAR}, or unset it to load the SDK's own library."
    else:
        advice = f"Set {ENV_VAR} to the library file to use another."
    chosen_by = f" (chosen by {choice.setting})" if choice.setting else ""
    raise LibraryError(f"the corvane library could not be loaded{chosen_by}; looked for "
                       + "; ".join(tried) + f". {advice}")


_dll_directories: List[Any] = []
_library: Optional[Library] = None
_lock = threading.Lock()


def library() -> Library:
    """The loaded library, loading it on first use: ``path``, ``version``
    (None for a file without a version resource), ``simulated`` and
    ``reason``; printed, it says all four."""
    global _library
    with _lock:
        if _library is None:
            _library = open_library(choose_library(sys.platform, struct.calcsize("P"), SDK_DIR,
                                                   os.environ, PACKAGE_DIR))
        return _library
