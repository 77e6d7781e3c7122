"""The streaming library beside the corvane library that the package loads:
its reading thread is native, so that no Python code delays the card's reads."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Any, Optional

from . import _loader
from ._errors import LibraryError

# The outcomes and failures of corvane_stream.h that the binding tells apart.
OK = 0
BLOCK_AFTER_LOSS = 1
TIMED_OUT = 2
ENDED = 3
BAD_ARGUMENT = -1
NO_LIBRARY = -2
NO_CARD = -3
BUSY = -4
CONFIGURE_FAILED = -5
START_FAILED = -6
READ_FAILED = -7
STOP_FAILED = -8
OUT_OF_MEMORY = -10

_I32, _I64, _P = ctypes.c_int32, ctypes.c_int64, ctypes.c_void_p

# The kinds of trigger of corvane_stream_capture_open.
TRIGGER_KINDS = {"rising": 0, "falling": 1, "both": 2}
TRIGGER_RMS = 3


class Event(ctypes.Structure):
    """corvane_stream_event."""
    _fields_ = [(name, _I64) for name in ("first_frame", "trigger_frame", "frames", "trigger", "channel", "peak",
                                          "peak_frame", "joined", "complete")]

_PROTOTYPES = {
    "corvane_stream_open": (_I32, (ctypes.c_char_p, _I32, _I32, _I32, _I32, _I32, _I32, _I32, _I32,
                                   ctypes.POINTER(_P), ctypes.c_char_p, _I32)),
    "corvane_stream_rate": (_I32, (_P,)),
    "corvane_stream_block_frames": (_I32, (_P,)),
    "corvane_stream_ring_blocks": (_I32, (_P,)),
    "corvane_stream_take": (_I32, (_P, _P, _I32, _I32, ctypes.POINTER(_I32), ctypes.POINTER(_I64))),
    "corvane_stream_samples_lost": (_I64, (_P,)),
    "corvane_stream_stop": (None, (_P,)),
    "corvane_stream_close": (_I32, (_P,)),
    "corvane_stream_capture_open": (_I32, (_P, _I32, ctypes.POINTER(_I32), ctypes.POINTER(_I32),
                                           ctypes.POINTER(ctypes.c_double), ctypes.POINTER(_I32), _I64, _I64, _I64,
                                           _I64, ctypes.POINTER(_P), ctypes.c_char_p, _I32)),
    "corvane_stream_capture_event_samples": (_I64, (_P,)),
    "corvane_stream_capture_frames_seen": (_I64, (_P,)),
    "corvane_stream_capture_take": (_I32, (_P, _P, _I64, _I32, ctypes.POINTER(Event))),
    "corvane_stream_capture_close": (None, (_P,)),
    "corvane_stream_channel_scales": (_I32, (ctypes.c_char_p, _I32, ctypes.POINTER(ctypes.c_double), ctypes.c_char_p,
                                             _I32, ctypes.POINTER(_I32), ctypes.c_char_p, _I32)),
}


def file_name(platform: str) -> str:
    return "corvane_stream.dll" if platform == "win32" else "libcorvane_stream.so"


class StreamingLibrary:
    """The loaded streaming library and the corvane library it reads through."""

    def __init__(self, dll: Any, path: str, corvane_path: str) -> None:
        self.dll = dll
        self.path = path
        self.corvane_path = corvane_path

    def __getattr__(self, name: str) -> Any:
        if name in _PROTOTYPES:
            return getattr(self.dll, name)
        raise AttributeError(name)


_streaming: Optional[StreamingLibrary] = None
_lock = threading.Lock()


def streaming_library() -> StreamingLibrary:
    """The streaming library in the folder of the loaded corvane library,
    loading it on first use."""
    global _streaming
    corvane = _loader.library()
    with _lock:
        if _streaming is None:
            path = os.path.join(os.path.dirname(corvane.path), file_name(sys.platform))
            loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL  # type: ignore[attr-defined]
            try:
                dll = loader(path)
            except OSError as error:
                raise LibraryError(f"streams and recordings read through the streaming library beside "
                                   f"{corvane.path}, which could not be loaded: {path} ({error})") from None
            for name, (restype, argtypes) in _PROTOTYPES.items():
                try:
                    function = getattr(dll, name)
                except AttributeError:
                    raise LibraryError(f"{path} has no function {name}", function=name) from None
                function.restype = restype
                function.argtypes = argtypes
            _streaming = StreamingLibrary(dll, path, corvane.path)
        return _streaming
