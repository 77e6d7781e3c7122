"""Which file the library was loaded from, its version and whether it is the
simulation: on Windows from the loaded module's version resource."""

from __future__ import annotations

import ctypes
import struct
import sys
from typing import Any, Dict, Mapping, Optional, Tuple

# The version resource's strings that tell the two DLLs apart: the
# simulation DLL says "simulation" in its description and product name,
# and its file version differs from the real DLL's.
VERSION_STRINGS = ("FileDescription", "ProductName", "FileVersion")


def identify(strings: Mapping[str, str]) -> Tuple[Optional[str], bool]:
    """The file version and whether the file is the simulation, from the
    strings of a version resource (names of VERSION_STRINGS)."""
    simulated = any("simulation" in strings.get(name, "").lower()
                    for name in ("FileDescription", "ProductName"))
    return strings.get("FileVersion") or None, simulated


def _windows_module_path(handle: int) -> str:
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
    kernel32.GetModuleFileNameW.argtypes = (ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint32)
    kernel32.GetModuleFileNameW.restype = ctypes.c_uint32
    # Long paths can exceed MAX_PATH; the name is cut to the buffer's size.
    size = 32768
    name = ctypes.create_unicode_buffer(size)
    length = kernel32.GetModuleFileNameW(handle, name, size)
    return name.value if 0 < length < size else ""


def _windows_version_strings(path: str) -> Dict[str, str]:
    version = ctypes.WinDLL("version")  # type: ignore[attr-defined]
    version.GetFileVersionInfoSizeW.argtypes = (ctypes.c_wchar_p, ctypes.c_void_p)
    version.GetFileVersionInfoSizeW.restype = ctypes.c_uint32
    version.GetFileVersionInfoW.argtypes = (ctypes.c_wchar_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p)
    version.GetFileVersionInfoW.restype = ctypes.c_int
    version.VerQueryValueW.argtypes = (ctypes.c_void_p, ctypes.c_wchar_p, ctypes.POINTER(ctypes.c_void_p),
                                       ctypes.POINTER(ctypes.c_uint32))
    version.VerQueryValueW.restype = ctypes.c_int
    size = version.GetFileVersionInfoSizeW(path, None)
    if size == 0:
        return {}
    block = ctypes.create_string_buffer(size)
    if not version.GetFileVersionInfoW(path, 0, size, block):
        return {}
    value = ctypes.c_void_p()
    length = ctypes.c_uint32()

    def query(name: str) -> bool:
        return bool(version.VerQueryValueW(block, name, ctypes.byref(value), ctypes.byref(length))) \
            and bool(value.value) and length.value > 0

    # The first language and code page the resource lists; US English in
    # Unicode, as the DLLs are built, when it lists none.
    language, code_page = 0x0409, 1200
    if query("\\VarFileInfo\\Translation") and length.value >= 4:
        language, code_page = struct.unpack("<HH", ctypes.string_at(value.value, 4))
    strings = {}
    for name in VERSION_STRINGS:
        if query(f"\\StringFileInfo\\{language:04X}{code_page:04X}\\{name}"):
            # The length counts characters, the terminating zero among them.
            strings[name] = ctypes.wstring_at(value.value, length.value).rstrip("\0")
    return strings


def _linux_module_path(function: Any) -> str:
    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    dladdr = ctypes.CDLL(None).dladdr
    dladdr.argtypes = (ctypes.c_void_p, ctypes.POINTER(DlInfo))
    dladdr.restype = ctypes.c_int
    info = DlInfo()
    if not dladdr(ctypes.cast(function, ctypes.c_void_p), ctypes.byref(info)) or not info.dli_fname:
        return ""
    return info.dli_fname.decode(sys.getfilesystemencoding(), "surrogateescape")


def loaded_identity(dll: Any, loaded_as: str) -> Tuple[str, Optional[str], bool]:
    """The loaded module's path as the system reports it (``loaded_as``
    when it cannot), its version and whether it is the simulation. Only
    the simulation is built for Linux, and its file carries no version."""
    if sys.platform == "win32":
        path = _windows_module_path(dll._handle) or loaded_as
        version, simulated = identify(_windows_version_strings(path))
        return path, version, simulated
    return _linux_module_path(dll.VXR_OpenDevice) or loaded_as, None, True
