"""Cards opened through the library, with failures raised as exceptions."""

from __future__ import annotations

import ctypes
import enum
import math
import operator
import os
import sys
import weakref
from array import array
from types import TracebackType
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple, Type, TypeVar, Union, overload

from . import _loader, _setup, _streaming
from ._errors import (CardBusyError, CardClosedError, CardNotFound, CloseError, ConfigureError,
                      CorvaneError, LibraryError, StartError, StopError, TransferError)
from ._capture import Capture, Trigger, level_problem, triggers_of
from ._stream import OVERRUN_POLICIES, Stream, claim_card

if TYPE_CHECKING:
    import numpy
    from numpy.typing import NDArray
    from typing import Literal

    #: What a read or a recording gives: numpy int16, or array('h') without numpy.
    Samples = Union[NDArray[numpy.int16], "array[int]"]

#: A buffer given to read(out=), which it returns.
Buffer = TypeVar("Buffer")

INT32_MIN = -(2 ** 31)
INT32_MAX = 2 ** 31 - 1

#: The lowest rate the card runs at: it gets the rate in whole thousands.
RATE_MIN = 1000
#: The highest rate the card runs at; the library would cap a higher one to it.
RATE_MAX = 1_000_000
#: The highest option; the library sends a higher or negative one as 0.
OPTION_MAX = 3
#: The most channels a stream or recording interleaves.
CHANNELS_MAX = 16
#: Samples in one transfer request of the library.
CHUNK_SAMPLES = 32512
#: The most seconds a stream's ring holds.
BUFFER_MAX = 60.0

class Mode(enum.IntEnum):
    """The card's modes, named after the signal the simulated card sends in
    each. On a real card the card and its driver decide what a mode
    selects; the library sends the number."""

    COUNTER = 0
    SINE = 1
    TRIANGLE = 2
    SQUARE = 3
    SAWTOOTH = 4


# numpy is imported by the first read that allocates; False means not tried yet.
_numpy_module: Any = False


def _numpy() -> Any:
    global _numpy_module
    if _numpy_module is False:
        try:
            import numpy
        except ImportError:
            numpy = None
        _numpy_module = numpy
    return _numpy_module


def _is_boolean(value: Any) -> bool:
    # numpy's booleans pass operator.index too, with a warning only.
    return isinstance(value, bool) or getattr(getattr(value, "dtype", None), "kind", None) == "b"


def _int32(name: str, value: Any) -> int:
    # ctypes would silently wrap a wider value into the int32 argument, and
    # True would pass as 1.
    try:
        if _is_boolean(value):
            raise TypeError
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {value!r}") from None
    if not INT32_MIN <= number <= INT32_MAX:
        raise OverflowError(f"{name} {number} does not fit in int32 ({INT32_MIN} to {INT32_MAX})")
    return number


def _sample_count(count: Any) -> int:
    number = _int32("count", count)
    if number < 0:
        raise ValueError(f"count must not be negative, got {number}")
    return number


# Formats of 2-byte integers in this machine's byte order, which is the
# card's little-endian order on every machine the library runs on.
_NATIVE_ORDERS = ("", "@", "=", "<" if sys.byteorder == "little" else ">")
_SAMPLE_FORMATS = frozenset(order + code for order in _NATIVE_ORDERS for code in "hH")
_SAMPLE_BUFFER = "a writable, contiguous buffer of native-endian 2-byte integers " \
                 "(numpy int16 or uint16, array 'h' or 'H')"


def _sample_view(out: Any) -> memoryview:
    try:
        view = memoryview(out)
    except TypeError:
        raise TypeError(f"out must be {_SAMPLE_BUFFER}, got {type(out).__name__}") from None
    dtype = getattr(out, "dtype", None)
    if view.readonly:
        problem = "is read-only"
    elif view.itemsize != 2:
        problem = f"has {view.itemsize}-byte items"
    elif view.format not in _SAMPLE_FORMATS:
        problem = f"has items of dtype {dtype}" if dtype is not None else \
            f"has items of format {view.format!r}"
    elif not view.c_contiguous:
        problem = "is not contiguous"
    else:
        return view
    view.release()
    raise TypeError(f"out {problem}; read needs {_SAMPLE_BUFFER}")


def _rate(rate: Any) -> int:
    number = _int32("rate", rate)
    if number < RATE_MIN:
        raise ValueError(f"rate {number} is below {RATE_MIN:,} samples/s: the card gets the rate in whole "
                         "thousands, so it would get 0, send nothing, and every read would wait for ever")
    if number > RATE_MAX:
        raise ValueError(f"rate {number} is above the card's {RATE_MAX:,} samples/s")
    return number


def frame_rate(rate: int, channels: int) -> int:
    """The frames per second a stream or recording of ``channels`` runs at
    for a ``rate`` of frames per second: the card gets rate × channels
    samples per second in whole thousands, so the rate is truncated as
    little as that needs (48,500 stays on two channels, is 48,000 on one)."""
    step = 1000 // math.gcd(channels, 1000)
    return rate // step * step


def _in_range(name: str, value: Any, low: int, high: int) -> int:
    number = _int32(name, value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} to {high:,}, got {number}")
    return number


def _seconds(name: str, value: Any, high: Optional[float] = None) -> float:
    if _is_boolean(value) or not isinstance(value, (int, float)) and not hasattr(value, "__float__"):
        raise TypeError(f"{name} must be a number of seconds, got {value!r}")
    seconds = float(value)
    if not 0 < seconds < float("inf") or high is not None and seconds > high:
        limit = f" and at most {high:g}" if high is not None else ""
        raise ValueError(f"{name} must be above 0{limit}, got {value!r}")
    return seconds


def _seconds_or_none(name: str, value: Any) -> float:
    """Seconds that may be 0."""
    if isinstance(value, (int, float)) and not isinstance(value, bool) and value == 0:
        return 0.0
    return _seconds(name, value)


def _new_samples(count: int) -> "Samples":
    numpy = _numpy()
    return numpy.empty(count, dtype=numpy.int16) if numpy is not None else array("h", [0]) * count


# What each failure of corvane_stream_open raises.
_OPEN_FAILURES: "dict[int, Type[CorvaneError]]" = {
    _streaming.NO_LIBRARY: LibraryError,
    _streaming.NO_CARD: CardNotFound, _streaming.BUSY: CardBusyError,
    _streaming.CONFIGURE_FAILED: ConfigureError, _streaming.START_FAILED: StartError,
}


def _native_block_frames(block_frames: int, rate: int) -> int:
    """The streaming library's blocks: a whole part of the stream's, of a
    tenth of a second at most, so that Ctrl-C and close() wait no longer;
    the stream's own when a part would be under a millisecond."""
    parts = -(-block_frames // max(1, rate // 10))
    while block_frames % parts:
        parts += 1
    part = block_frames // parts
    return part if part >= rate // 1000 else block_frames


def open_card(number: int) -> "Card":
    """Opens card ``number`` (0 to 9); raises CardNotFound when it is absent."""
    index = _int32("card number", number)
    lib = _loader.library()
    handle = lib.VXR_OpenDevice(index)
    if handle == -1:
        hint = "is it connected and its driver installed?" if 0 <= index <= 9 else \
            "cards are numbered 0 to 9"
        raise CardNotFound(f"no card {index}: VXR_OpenDevice({index}) returned -1 ({hint})",
                           index, "VXR_OpenDevice")
    return Card(index, handle, lib)


def cards() -> List[int]:
    """The numbers of the cards that open now, of 0 to 9: each is opened
    and closed again, which leaves a card that streams streaming."""
    lib = _loader.library()
    found = []
    for number in range(10):
        handle = lib.VXR_OpenDevice(number)
        if handle != -1:
            lib.VXR_CloseDevice(handle)
            found.append(number)
    return found


class Card:
    """An open card. Use it as a context manager, or call close() when done.

    Calls go straight to the library on the caller's thread and block until
    the card answers; calls on one card from several threads are not ordered
    here, so order them yourself.
    """

    def __init__(self, number: int, handle: int, lib: Any) -> None:
        self._number = number
        self._handle = handle
        self._lib = lib
        self._started = False
        self._closed = False
        self._settings = (1, 48000, 0)
        # Samples a second in all, as last configured: a read's pieces are a tenth of it.
        self._card_rate = 48000
        # Weak, so that a stream nobody holds is collected and stops the card.
        self._stream: Optional["weakref.ref[Stream]"] = None

    @property
    def number(self) -> int:
        """The card's number, 0 to 9."""
        return self._number

    @property
    def handle(self) -> int:
        """The library's handle; not valid once the card is closed."""
        return self._handle

    @property
    def started(self) -> bool:
        """Whether start() was called and stop() has not succeeded since."""
        return self._started

    @property
    def closed(self) -> bool:
        return self._closed

    def __repr__(self) -> str:
        state = "closed" if self._closed else "started" if self._started else "open"
        return f"<corvane.Card {self._number} {state}>"

    def _check_open(self, what: str) -> None:
        if self._closed:
            raise CardClosedError(f"card {self._number} is closed: cannot {what}", self._number)
        if self._open_stream() is not None:
            raise CardBusyError(f"card {self._number} has an open stream: close it before you {what}",
                                self._number)

    def _open_stream(self) -> Optional[Stream]:
        stream = None if self._stream is None else self._stream()
        return stream if stream is not None and not stream.closed else None

    def _stream_closed(self, stream: Stream) -> None:
        if self._stream is not None and self._stream() in (stream, None):
            self._stream = None
            # The stream stopped the card, whoever started it.
            self._started = False

    def _call(self, error: Type[CorvaneError], name: str, what: str, *args: Any) -> int:
        result = getattr(self._lib, name)(*args, self._handle)
        if result == 0:
            raise error(f"card {self._number}: {what} failed ({name} returned 0)", self._number, name)
        return result

    def configure(self, mode: int, rate: int, option: int) -> None:
        """Sets the mode (0 to 4, see Mode), the rate in samples per second
        (1,000 to 1,000,000) and the option (0 to 3), as the library sends
        them: the rate in whole thousands, and a mode outside 0 to 4 or an
        option outside 0 to 3 as 0 (mode 0, option 0), without an error.
        A rate outside 1,000 to 1,000,000 is refused with ValueError, as
        stream() and record() refuse it: below, the card would get 0 and
        send nothing; above, the library would cap it to 1,000,000."""
        self._check_open("configure")
        args = (_int32("mode", mode), _rate(rate), _int32("option", option))
        self._call(ConfigureError, "VXR_Configure",
                   "configure(mode={}, rate={}, option={})".format(*args), *args)
        self._settings = args
        self._card_rate = args[1]

    def _settings_for(self, what: str, mode: Optional[int], rate: Optional[int], option: Optional[int],
                      channels: int) -> Tuple[int, int, int]:
        """The mode, frame rate and option of a stream or recording, after
        the checks; they become the card's last settings."""
        self._check_open(what)
        last_mode, last_rate, last_option = self._settings
        # Refused as the recorder refuses them, rather than sent as 0.
        settings = (_in_range("mode", last_mode if mode is None else mode, 0, max(Mode)),
                    _int32("rate", last_rate if rate is None else rate),
                    _in_range("option", last_option if option is None else option, 0, OPTION_MAX))
        frames = frame_rate(settings[1], channels) if settings[1] > 0 else 0
        if channels > 1 and not RATE_MIN <= frames * channels <= RATE_MAX:
            raise ValueError(f"rate {settings[1]} frames/s of {channels} channels gives the card "
                             f"{frames * channels:,} samples/s; it runs at {RATE_MIN:,} to {RATE_MAX:,}")
        _rate(frames * channels if channels > 1 else settings[1])
        self._settings = settings
        return settings[0], frames, settings[2]

    def stream(self, mode: Optional[int] = None, rate: Optional[int] = None, option: Optional[int] = None,
               *, channels: int = 1, block: Optional[int] = None, buffer: float = 4.0,
               seconds: Optional[float] = None, overrun: str = "raise", timeout: Optional[float] = None,
               setup: "Optional[_setup.SetupSource]" = None, sensors: Optional[Sequence[Any]] = None,
               volts_per_count: Optional[float] = None) -> Stream:
        """Configures and starts the card and returns its Stream, a context
        manager and an iterator of blocks that the streaming library's
        native thread reads ahead.

        ``mode``, ``rate`` and ``option`` default to the card's last ones
        (mode 1, 48,000, option 0 before any). ``channels`` (1 to 16) is how
        many interleaved samples make a frame; ``rate`` counts frames per
        second, and the card gets rate × channels samples per second, 1,000
        to 1,000,000, in whole thousands (see frame_rate). ``block`` is the
        frames per block, by default a tenth of a second's worth up to
        32,512; ``buffer`` the seconds of samples that the ring holds (at
        least two blocks), which is how long the consumer may pause without
        loss. ``seconds``, when given, ends the stream after that much of
        the card's time, rounded to whole frames; without it the stream goes
        on until closed. ``overrun`` is what a gap does: "raise" raises
        StreamOverrun, "flag" sets ``stream.overflowed`` and goes on.
        ``timeout`` is the longest iterating waits for a block (None: as
        long as it takes); then it raises StreamTimeout and the stream goes
        on. A rate above the card's 1,000,000 samples/s is refused with
        ValueError, as configure() refuses it; so are a mode outside 0 to 4
        and an option outside 0 to 3, which configure() would send as 0.
        A second stream on a card that this process streams already, through
        any Card object, raises CardBusyError.

        ``setup`` (the channel setup document as a dict, or its JSON file's
        path), or ``sensors`` (one per channel: a sensitivity such as
        "100 mV/g", a (name, sensitivity) pair, a dict of the document's
        channel fields, or None) with ``volts_per_count`` (the card's scale,
        which wins over the document's), makes the blocks float32 in each
        channel's unit (``stream.units``; ``stream.counts`` keeps the
        counts). A setup that cannot be used raises SetupError naming the
        field, before the card starts.
        """
        return self._stream_of(mode, rate, option, channels=channels, block=block, buffer=buffer, seconds=seconds,
                               overrun=overrun, timeout=timeout,
                               setup=(setup, sensors, volts_per_count), in_units=True)

    def _stream_of(self, mode: Optional[int], rate: Optional[int], option: Optional[int], *, channels: int,
                   block: Optional[int], buffer: float, seconds: Optional[float], overrun: str,
                   timeout: Optional[float], setup: Tuple[Any, Any, Any], in_units: bool) -> Stream:
        channels = _in_range("channels", channels, 1, CHANNELS_MAX)
        block = None if block is None else _in_range("block", block, 1, CHUNK_SAMPLES)
        buffer = _seconds("buffer", buffer, BUFFER_MAX)
        seconds = None if seconds is None else _seconds("seconds", seconds)
        timeout = None if timeout is None else _seconds("timeout", timeout)
        if overrun not in OVERRUN_POLICIES:
            raise ValueError(f"overrun must be one of {', '.join(map(repr, OVERRUN_POLICIES))}, got {overrun!r}")
        channel_scales = _setup.channel_scales(channels, *setup)
        mode, frames_per_second, option = self._settings_for("stream", mode, rate, option, channels)
        block_frames = min(CHUNK_SAMPLES, max(1, frames_per_second // 10)) if block is None else block
        claim_card(self._number)
        native = _streaming.streaming_library()
        native_frames = _native_block_frames(block_frames, frames_per_second)
        ring_blocks = max(2, -(-round(buffer * frames_per_second) // native_frames))
        handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(512)
        library_path = native.corvane_path.encode() if sys.platform == "win32" else os.fsencode(native.corvane_path)
        result = native.corvane_stream_open(library_path, self._number, mode, frames_per_second, option, channels,
                                            native_frames, ring_blocks, 0, ctypes.byref(handle), message,
                                            len(message))
        if result != _streaming.OK:
            text = f"card {self._number}: {message.value.decode('utf-8', 'replace')}"
            if result == _streaming.BAD_ARGUMENT:
                raise ValueError(text)
            raise _OPEN_FAILURES.get(result, CorvaneError)(text, self._number)
        total = None if seconds is None else max(1, round(seconds * frames_per_second))
        stream = Stream(self, native, handle.value or 0, channels, block_frames, total, _numpy(), overrun, timeout,
                        channel_scales, in_units)
        self._stream = weakref.ref(stream)
        return stream

    @overload
    def record(self, seconds: float, mode: Optional[int] = ..., rate: Optional[int] = ...,
               option: Optional[int] = ..., *, channels: int = ..., with_rate: "Literal[False]" = ...,
               setup: "Optional[_setup.SetupSource]" = ..., sensors: Optional[Sequence[Any]] = ...,
               volts_per_count: Optional[float] = ...) -> "Samples":
        ...

    @overload
    def record(self, seconds: float, mode: Optional[int] = ..., rate: Optional[int] = ...,
               option: Optional[int] = ..., *, channels: int = ..., with_rate: "Literal[True]",
               setup: "Optional[_setup.SetupSource]" = ..., sensors: Optional[Sequence[Any]] = ...,
               volts_per_count: Optional[float] = ...) -> "Tuple[Samples, int]":
        ...

    def record(self, seconds: float, mode: Optional[int] = None, rate: Optional[int] = None,
               option: Optional[int] = None, *, channels: int = 1, with_rate: bool = False,
               setup: "Optional[_setup.SetupSource]" = None, sensors: Optional[Sequence[Any]] = None,
               volts_per_count: Optional[float] = None) -> "Union[Samples, Tuple[Samples, int]]":
        """Configures and starts the card, reads ``seconds`` of its time
        (rounded to whole frames) into one array, stops the card and returns
        the array: numpy ``int16`` shaped ``(frames, channels)``, or a flat
        ``array('h')`` without numpy. With ``with_rate=True`` it returns
        ``(samples, rate)``, the rate being the frames per second it ran at
        (see frame_rate). Settings as for stream(); Ctrl-C ends it within a
        tenth of a second. With a channel setup (``setup``, or ``sensors``
        and ``volts_per_count``, as for stream()) the samples are float32
        in each channel's unit (``array('f')`` without numpy)."""
        channels = _in_range("channels", channels, 1, CHANNELS_MAX)
        seconds = _seconds("seconds", seconds)
        with self._stream_of(mode, rate, option, channels=channels, block=None, buffer=4.0, seconds=seconds,
                             overrun="raise", timeout=None, setup=(setup, sensors, volts_per_count),
                             in_units=False) as stream:
            total = max(1, round(seconds * stream.rate)) * channels
            out = _new_samples(total)
            filled = 0
            for block in stream:
                flat = block.reshape(-1) if hasattr(block, "reshape") else block
                out[filled:filled + len(flat)] = flat
                filled += len(flat)
        samples = out.reshape(total // channels, channels) if hasattr(out, "reshape") else out
        if stream.scales is not None:
            samples = stream.to_units(samples)
        return (samples, stream.rate) if with_rate else samples

    def capture(self, trigger: "Union[Trigger, float, Sequence[Trigger]]", pre: float = 0.0, post: float = 0.1,
                mode: Optional[int] = None, rate: Optional[int] = None, option: Optional[int] = None, *,
                holdoff: Optional[float] = None, channels: int = 1, seconds: Optional[float] = None, buffer: float = 4.0,
                timeout: Optional[float] = None, setup: "Optional[_setup.SetupSource]" = None,
                sensors: Optional[Sequence[Any]] = None, volts_per_count: Optional[float] = None) -> Capture:
        """Configures and starts the card and returns a Capture, an iterator
        of the events that ``trigger`` opens, cut from the stream by the
        streaming library's native event capture.

        ``trigger`` is a corvane.Trigger, a list of them (any opens an
        event), or a level (rising, on channel 0); levels are in each
        channel's unit with a setup that gives one, else in counts. Each
        event holds ``pre`` seconds before the trigger's frame and ``post``
        from it on, in whole frames; a trigger within ``holdoff`` seconds of
        an event's trigger (by default ``post``, as the recorder's) joins
        that event. ``seconds`` ends the capture after that much of the
        card's time; ``timeout`` is the longest iterating waits for an event
        (None: as long as it takes). The other settings are stream()'s. Settings that cannot work raise ValueError
        (SetupError for the setup), and the card is stopped again."""
        triggers = triggers_of(trigger)
        pre_seconds = _seconds_or_none("pre", pre)
        post_seconds = _seconds("post", post)
        holdoff_seconds = post_seconds if holdoff is None else _seconds_or_none("holdoff", holdoff)
        seconds = None if seconds is None else _seconds("seconds", seconds)
        channels = _in_range("channels", channels, 1, CHANNELS_MAX)
        for number, given in enumerate(triggers, 1):
            if given.channel >= channels:
                raise ValueError(f"trigger {number}: channel {given.channel} is beyond the stream's "
                                 f"{channels} (0 to {channels - 1})")
        stream = self._stream_of(mode, rate, option, channels=channels, block=None, buffer=buffer, seconds=None,
                                 overrun="flag", timeout=None, setup=(setup, sensors, volts_per_count),
                                 in_units=False)
        try:
            native = stream._lib

            def frames(seconds: float) -> int:
                # Beyond any memory or run, yet within the library's int64.
                return min(2 ** 62, round(seconds * stream.rate))

            per_count = stream.scales.per_count if stream.scales is not None else (1.0,) * channels
            units = stream.scales.units if stream.scales is not None else ("counts",) * channels
            for number, given in enumerate(triggers, 1):
                problem = level_problem(given, per_count[given.channel], units[given.channel])
                if problem is not None:
                    raise ValueError(f"card {self._number}: trigger {number}: {problem}")
            count = len(triggers)
            kinds = (ctypes.c_int32 * count)(*[_streaming.TRIGGER_RMS if given.window is not None else
                                               _streaming.TRIGGER_KINDS[given.edge] for given in triggers])
            levels = (ctypes.c_double * count)(*[given.level / per_count[given.channel] for given in triggers])
            windows = (ctypes.c_int32 * count)(*[0 if given.window is None else
                                                 min(INT32_MAX, max(1, frames(given.window)))
                                                 for given in triggers])
            handle = ctypes.c_void_p()
            message = ctypes.create_string_buffer(512)
            result = native.corvane_stream_capture_open(
                stream._handle, count, kinds, (ctypes.c_int32 * count)(*[given.channel for given in triggers]),
                levels, windows, frames(pre_seconds), max(1, frames(post_seconds)), frames(holdoff_seconds),
                0 if seconds is None else max(1, frames(seconds)),
                ctypes.byref(handle), message, len(message))
            if result == _streaming.OUT_OF_MEMORY:
                raise MemoryError(f"card {self._number}: events of {pre_seconds:g} + {post_seconds:g} s do not fit "
                                  "in memory")
            if result != _streaming.OK:
                raise ValueError(f"card {self._number}: {message.value.decode('utf-8', 'replace')}")
        except BaseException:
            stream.close()
            raise
        stream._captured = True
        return Capture(stream, native, handle.value or 0, triggers, _numpy(), timeout)

    def start(self) -> None:
        """Starts the stream; the first sample read after it is the stream's first."""
        self._check_open("start")
        # A start that fails partway may still have set the card streaming,
        # so leaving the context stops it either way.
        self._started = True
        self._call(StartError, "VXR_Start", "start")

    def stop(self) -> None:
        """Stops the stream."""
        self._check_open("stop")
        self._call(StopError, "VXR_Stop", "stop")
        self._started = False

    @overload
    def read(self, count: int) -> "Samples":
        ...

    @overload
    def read(self, count: Optional[int] = ..., *, out: Buffer) -> Buffer:
        ...

    def read(self, count: Optional[int] = None, out: Any = None) -> Any:
        """Reads ``count`` samples of the stream.

        Without ``out`` it returns a new numpy int16 array, or an
        ``array('h')`` when numpy cannot be imported: the card's samples are
        signed. With ``out``, a writable contiguous buffer of native-endian
        2-byte integers (int16, or uint16 for the raw bit patterns), it
        fills its first ``count`` samples (all of them by default) and
        returns ``out``. It asks the library for a tenth of a second of the
        configured rate at a time, so that Ctrl-C ends a long read within
        one; the samples read by then are lost.
        """
        self._check_open("read")
        if out is None:
            if count is None:
                raise TypeError("read() needs a sample count or out=")
            out = _new_samples(_sample_count(count))
        with _sample_view(out) as view:
            length = view.nbytes // 2
            wanted = length if count is None else _sample_count(count)
            if wanted > length:
                raise ValueError(f"count {wanted} exceeds the {length} samples that out holds")
            buffer = (ctypes.c_char * (2 * wanted)).from_buffer(view)
            try:
                address = ctypes.addressof(buffer)
                piece = max(1, self._card_rate // 10)
                for first in range(0, max(wanted, 1), piece):
                    size = min(piece, wanted - first)
                    if self._lib.VXR_DataIn(address + 2 * first, size, self._handle) == 0:
                        hint = "" if self._started else "; start() was not called on this card"
                        after = f" after {first:,} of {wanted:,}" if first else ""
                        raise TransferError(f"card {self._number}: reading {size} samples{after} failed "
                                            f"(VXR_DataIn returned 0{hint})", self._number, "VXR_DataIn")
            finally:
                # The view cannot be released while ctypes holds it.
                del buffer
        return out

    def close(self) -> None:
        """Closes the card; closing it again does nothing. It closes an open
        stream first, which stops the card; a card started with start() it
        does not stop (leaving the context does)."""
        if self._closed:
            return
        try:
            stream = self._open_stream()
            if stream is not None:
                stream.close()
        finally:
            # Closed even when the close fails: the handle must not be used again.
            self._closed = True
            self._started = False
            self._call(CloseError, "VXR_CloseDevice", "close")

    def __enter__(self) -> "Card":
        self._check_open("enter a context")
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        failures: List[CorvaneError] = []
        stream = self._open_stream()
        if stream is not None:
            try:
                stream.close()
            except CorvaneError as failure:
                failures.append(failure)
        if self._started and not self._closed:
            try:
                self.stop()
            except CorvaneError as failure:
                failures.append(failure)
        try:
            self.close()
        except CorvaneError as failure:
            failures.append(failure)
        # An exception already on its way out is the one that matters.
        if failures and exc is None:
            raise failures[0]

    def __del__(self) -> None:
        if not getattr(self, "_closed", True):
            try:
                self.close()
            except Exception:
                pass
