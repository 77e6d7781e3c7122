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

#: Names the library file to load, ahead of every other place.
ENV_VAR = "CORVANE_LIBRARY"

#: Set to 1, picks the SDK's simulation DLL on Windows (x64/sim or x86/sim),
#: which serves simulated cards 0 and 1 without a card or driver. The Linux
#: library is the simulation in any case.
SIMULATED_ENV_VAR = "CORVANE_SIMULATED"

#: The SDK folder: the one holding python/corvane/.
SDK_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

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

    ``paths`` are tried in order; a bare file name goes to the system
    loader's own search. ``winapi`` loads with ``ctypes.WinDLL`` (stdcall on
    32-bit Windows). ``dll_directory`` is added to the DLL search path first.
    ``setting`` is the environment setting that made the choice, or None
    for the SDK's own layout.
    """

    paths: Tuple[str, ...]
    winapi: bool = False
    dll_directory: Optional[str] = None
    setting: Optional[str] = None


def _simulated(environ: Mapping[str, str]) -> bool:
    value = environ.get(SIMULATED_ENV_VAR, "")
    if value not in ("", "0", "1"):
        raise LibraryError(f"{SIMULATED_ENV_VAR} must be 0 or 1, got {value!r}")
    return value == "1"


def choose_library(platform: str, pointer_size: int, sdk_dir: str,
                   environ: Mapping[str, str]) -> LibraryChoice:
    """The library to load for ``sys.platform``-style ``platform`` and a
    pointer size in bytes, from the SDK folder ``sdk_dir``, unless
    ``environ`` names a file in CORVANE_LIBRARY; CORVANE_SIMULATED=1 picks
    the SDK's simulation DLL on Windows."""
    windows = platform == "win32"
    # The path syntax follows the target platform, not the one running this.
    paths = ntpath if windows else posixpath
    override = environ.get(ENV_VAR, "")
    if override:
        folder = paths.dirname(override) if windows else None
        return LibraryChoice((override,), windows, folder or None, ENV_VAR)
    simulated = _simulated(environ)
    if windows:
        folder = paths.join(sdk_dir, "x64" if pointer_size == 8 else "x86")
        if simulated:
            folder = paths.join(folder, "sim")
        return LibraryChoice((paths.join(folder, "corvane.dll"),), True, folder,
                             f"{SIMULATED_ENV_VAR}=1" if simulated else None)
    return LibraryChoice((paths.join(sdk_dir, "linux-x86_64", "libcorvane.so"), "libcorvane.so"))


def _declare(lib: Any, path: str) -> Any:
    for name, argtypes in _PROTOTYPES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryError(f"{path} has no function {name}", function=name) from None
        function.argtypes = argtypes
        function.restype = _I32
    return lib


def open_library(choice: LibraryChoice) -> Any:
    """Loads the first library of ``choice`` that loads, with its six
    functions declared; LibraryError lists every place tried and why not."""
    global _dll_directory_handle
    if choice.dll_directory and hasattr(os, "add_dll_directory") and os.path.isdir(choice.dll_directory):
        # The directory stays on the search path only while the handle lives.
        _dll_directory_handle = os.add_dll_directory(choice.dll_directory)
    loader = ctypes.WinDLL if choice.winapi else ctypes.CDLL  # type: ignore[attr-defined]
    tried: List[str] = []
    for path in choice.paths:
        if os.path.dirname(path) and not os.path.isfile(path):
            tried.append(f"{path} (no such file)")
            continue
        try:
            return _declare(loader(path), path)
        except OSError as error:
            where = path if os.path.dirname(path) else f"{path} on the loader's search path"
            tried.append(f"{where} ({error})")
    if choice.setting == ENV_VAR:
        advice = f"Correct {ENV_VAR}, or unset it to load the SDK's own library."
    else:
        advice = f"Set {ENV_VAR} to the library file to use another."
    chosen_by = f" (chosen by {choice.setting})" if choice.setting else ""
    raise LibraryError(f"the corvane library could not be loaded{chosen_by}; looked for "
                       + "; ".join(tried) + f". {advice}")


_dll_directory_handle: Any = None
_library: Any = None
_lock = threading.Lock()


def library() -> Any:
    """The loaded library (a ctypes library object), loading it on first use."""
    global _library
    with _lock:
        if _library is None:
            _library = open_library(choose_library(sys.platform, struct.calcsize("P"),
                                                   SDK_DIR, os.environ))
        return _library
