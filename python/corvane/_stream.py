"""Streaming a card through the streaming library: its native thread reads
the card into a ring of blocks, and the consumer takes them in order."""

from __future__ import annotations

import atexit
import ctypes
import threading
import time
import weakref
from array import array
from types import TracebackType
from typing import TYPE_CHECKING, Any, Dict, Optional, Tuple, Type, TypeVar, Union

from . import _streaming
from ._setup import ChannelScales, to_units
from ._errors import CardBusyError, CloseError, CorvaneError, StopError, StreamOverrun, StreamTimeout, TransferError

if TYPE_CHECKING:
    import numpy
    from numpy.typing import NDArray

    from ._card import Card

    #: A block: numpy int16 shaped (frames, channels), or flat array('h') without numpy.
    Block = Union[NDArray[numpy.int16], "array[int]"]

# How long one wait for a block lasts, so that Ctrl-C reaches a waiting
# consumer within a tenth of a second.
_WAIT_SLICE_MS = 100
OVERRUN_POLICIES = ("raise", "flag")

# The streams of this process that are open, by card number: one a card,
# whichever Card object opened it; closed at interpreter exit.
_open_streams: Dict[int, "weakref.ref[Stream]"] = {}
# Reentrant: a stream collected while the lock is held closes itself under it.
_registry_lock = threading.RLock()


def claim_card(number: int) -> None:
    with _registry_lock:
        other = _open_streams.get(number)
        if other is not None and other() is not None and not other().closed:  # type: ignore[union-attr]
            raise CardBusyError(f"card {number} is streamed already in this process: close that stream "
                                "before you open another", number)


@atexit.register
def _close_open_streams() -> None:
    with _registry_lock:
        streams = [ref() for ref in _open_streams.values()]
    for stream in streams:
        if stream is not None:
            try:
                stream.close()
            except CorvaneError:
                pass


_Self = TypeVar("_Self", bound="ClosedOnExit")


class ClosedOnExit:
    """Closed on leaving its ``with`` block and, at the latest, when
    collected; ``close()`` and ``closed`` are the class's own."""

    closed: bool

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        try:
            self.close()
        except CorvaneError:
            # An exception already on its way out is the one that matters.
            if exc is None:
                raise

    def __del__(self) -> None:
        try:
            # Also for an object whose __init__ did not get as far.
            if not self.closed:
                self.close()
        except Exception:
            pass


class Stream(ClosedOnExit):
    """Blocks of a card's stream, read ahead by the streaming library's
    native thread.

    Made by ``Card.stream()``. Iterating (or ``read()``) gives blocks of
    ``block_frames`` frames: numpy ``int16`` arrays shaped ``(frames,
    channels)``, or flat ``array('h')`` of interleaved samples without
    numpy. Each block is the caller's to keep; only the last block of a
    stream of given length is shorter. Leaving the ``with`` block,
    ``close()``, the end of a stream of given length, the stream's garbage
    collection or the interpreter's exit stops the card, once.

    When the consumer falls behind by more than the ring holds, the reading
    thread waits, the card's own buffer overflows and the card drops
    samples, which the library counts by the card's clock. With
    ``overrun="raise"`` (the default) the next block taken then raises
    ``StreamOverrun``, saying how many are missing, and the next call gives
    that block; with ``overrun="flag"`` it goes on without an exception, and
    ``overflowed`` says whether samples went missing before the block just
    returned. ``lost`` counts the samples missing so far, at least.

    With a channel setup (``scales``), blocks are float32 in each channel's
    unit (``units``), and ``counts`` is the int16 block they came from.

    One consumer at a time: calls from several threads take turns, each
    block going to one of them.
    """

    def __init__(self, card: "Card", native: Any, handle: int, channels: int, block_frames: int,
                 total_frames: Optional[int], numpy: Any, overrun: str, timeout: Optional[float],
                 scales: Optional[ChannelScales] = None, in_units: bool = True) -> None:
        self._card = card
        self._lib = native
        self._handle: Optional[int] = handle
        self._channels = channels
        self._block_frames = block_frames
        self._native_frames = native.corvane_stream_block_frames(handle)
        self._rate = native.corvane_stream_rate(handle)
        self._ring_samples = native.corvane_stream_ring_blocks(handle) * self._native_frames * channels
        self._total = total_frames
        self._numpy = numpy
        self._overrun_policy = overrun
        self._timeout = timeout
        self._scales = scales
        self._in_units = scales is not None and in_units
        self._counts: Any = None
        # Set by the event capture that takes the blocks.
        self._captured = False
        self._start_time = time.time()
        self._frames_taken = 0
        # Frames the library has handed over, by its own count.
        self._native_taken = 0
        self._lost = 0
        self._overflowed = False
        # A block begun when a wait timed out: its buffer, frames and samples lost.
        self._carried: Optional[Tuple[Any, int, int]] = None
        # The block after a StreamOverrun, handed out next.
        self._held: Optional[Tuple[Any, int]] = None
        self._failure: Optional[CorvaneError] = None
        self._ended = False
        self._closed = False
        # Held by the consumer while it takes; close() takes it too, so
        # that the native stream is freed with no take inside it.
        self._consumer = threading.RLock()
        self._close_lock = threading.Lock()
        self._frames = ctypes.c_int32()
        self._first = ctypes.c_int64()
        with _registry_lock:
            _open_streams[card.number] = weakref.ref(self)

    @property
    def channels(self) -> int:
        return self._channels

    @property
    def rate(self) -> int:
        """Frames per second, as the card runs (see frame_rate)."""
        return self._rate

    @property
    def block_frames(self) -> int:
        return self._block_frames

    @property
    def start_time(self) -> float:
        """When the card started, as time.time() gives it (within the
        time it takes to start); frame n was made about n / rate later."""
        return self._start_time

    @property
    def ring_samples(self) -> int:
        """The samples the ring holds: how far the consumer may fall behind."""
        return self._ring_samples

    @property
    def lost(self) -> int:
        """Samples missing from the stream so far, by the card's clock."""
        return self._lost

    @property
    def overflowed(self) -> bool:
        """Whether samples are missing just before the block last returned."""
        return self._overflowed

    @property
    def position(self) -> int:
        """The stream's sample number of the next block's first sample,
        missing samples counted."""
        return self._frames_taken * self._channels + self._lost

    @property
    def frame_position(self) -> int:
        """The stream's frame number of the next block's first frame,
        missing samples counted as the frames they fill."""
        return self.position // self._channels

    @property
    def closed(self) -> bool:
        return self._closed

    @property
    def scales(self) -> Optional[ChannelScales]:
        """The channel setup's names, units and values of a count; None
        without a setup."""
        return self._scales

    @property
    def units(self) -> Tuple[str, ...]:
        """Each channel's unit: "counts" without a setup."""
        return self._scales.units if self._scales is not None else ("counts",) * self._channels

    @property
    def counts(self) -> "Optional[Block]":
        """The int16 counts of the block last returned (the block itself
        without a setup); None before the first."""
        return self._counts

    def to_units(self, counts: Any) -> Any:
        """Counts of this stream's channels in their units, float32."""
        return to_units(counts, self._scales.per_count if self._scales is not None else (1.0,) * self._channels)

    def _new_block(self, frames: int) -> Tuple["Block", int]:
        samples = frames * self._channels
        if self._numpy is not None:
            block = self._numpy.empty((frames, self._channels), dtype=self._numpy.int16)
            return block, block.ctypes.data
        block = array("h", [0]) * samples
        return block, block.buffer_info()[0]

    def _trim(self, block: Any, frames: int) -> Any:
        if frames == (len(block) if self._numpy is not None else len(block) // self._channels):
            return block
        return block[:frames].copy() if self._numpy is not None else block[:frames * self._channels]

    def _overrun(self, lost: int) -> StreamOverrun:
        ring = self.ring_samples
        behind = ring + lost
        per_second = self._rate * self._channels
        first = self.position
        self._lost += lost
        return StreamOverrun(
            f"card {self._card.number}: the consumer fell behind by {behind:,} samples "
            f"({behind / per_second:.3f} s), more than the ring's {ring:,} ({ring / per_second:.3f} s): "
            f"the {lost:,} samples from sample {first:,} on were dropped; the stream goes on after them",
            self._card.number, lost, first, first // self._channels)

    def _take(self, address: int, deadline: Optional[float]) -> int:
        """One native block into ``address``: its outcome, after waits of a
        tenth of a second at most until ``deadline``."""
        while True:
            if self._handle is None:
                return _streaming.ENDED
            wait = _WAIT_SLICE_MS if deadline is None else \
                max(0, min(_WAIT_SLICE_MS, int((deadline - time.monotonic()) * 1000)))
            # ctypes lets go of the interpreter lock while the library waits.
            result = self._lib.corvane_stream_take(self._handle, address, self._native_frames * self._channels,
                                                   wait, ctypes.byref(self._frames), ctypes.byref(self._first))
            if result != _streaming.TIMED_OUT or deadline is not None and time.monotonic() >= deadline:
                return result

    def read(self, timeout: Optional[float] = None) -> "Optional[Block]":
        """The next block, waiting at most ``timeout`` seconds (None: until
        it comes); None once the stream has ended. Raises StreamTimeout when
        none came in time (the stream goes on), StreamOverrun at a gap with
        overrun="raise", TransferError after a failed read."""
        if self._captured:
            raise CardBusyError(f"card {self._card.number}: this stream's blocks go to its capture; take its events",
                                self._card.number)
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._consumer.acquire(timeout=_WAIT_SLICE_MS / 1000):
            if deadline is not None and time.monotonic() >= deadline:
                raise StreamTimeout(f"card {self._card.number}: no block within {timeout:g} s "
                                    "(another thread was taking one)", self._card.number)
        try:
            return self._next_block(deadline, timeout)
        finally:
            self._consumer.release()

    def _next_block(self, deadline: Optional[float], timeout: Optional[float]) -> Any:
        if self._failure is not None:
            failure, self._failure = self._failure, None
            try:
                self.close()
            except CorvaneError:
                # The failed read is what matters; the stop after it fails the same way.
                pass
            raise failure
        if self._held is not None:
            block, frames = self._held
            self._held = None
            return self._hand_out(block, frames, True)
        if self._ended or self._closed:
            return None
        # A stream of given length ends after that much of the card's time, lost samples counted.
        wanted = self._block_frames if self._total is None else \
            min(self._block_frames, self._total - self.position // self._channels)
        if wanted <= 0:
            self._ended = True
            return self._end()
        if self._carried is not None:
            (block, address), base, lost = self._carried
            self._carried = None
        else:
            (block, address), base, lost = self._new_block(self._block_frames), self._native_taken, 0
        # Frames of this block taken so far, from where the library says its
        # last block began: right even when Ctrl-C came between a take and here.
        got = self._native_taken - base
        while got < wanted:
            try:
                result = self._take(address + 2 * got * self._channels, deadline)
            except BaseException:
                # What was taken stays for the next call.
                self._carried = ((block, address), base, lost)
                self._native_taken = max(self._native_taken, self._first.value + self._frames.value)
                raise
            if result == _streaming.TIMED_OUT:
                self._carried = ((block, address), base, lost)
                raise StreamTimeout(f"card {self._card.number}: no block within {timeout:g} s", self._card.number)
            if result == _streaming.BLOCK_AFTER_LOSS:
                lost = self._lib.corvane_stream_samples_lost(self._handle) - self._lost
            if result in (_streaming.OK, _streaming.BLOCK_AFTER_LOSS):
                self._native_taken = self._first.value + self._frames.value
                got = self._native_taken - base
                continue
            # The stream ended or failed: the blocks before it are handed out first.
            self._ended = True
            if result == _streaming.READ_FAILED:
                self._failure = TransferError(
                    f"card {self._card.number}: a read failed (VXR_DataIn returned 0) after sample "
                    f"{(self._frames_taken + got) * self._channels:,} of the stream", self._card.number,
                    "VXR_DataIn")
            if got == 0:
                return self._next_block(deadline, timeout) if self._failure is not None else self._end()
            break
        got = min(got, wanted)
        gap = self._overrun(lost) if lost else None
        if self._total is not None and self.position // self._channels + got >= self._total:
            self._ended = True
        if gap is not None and self._overrun_policy == "raise":
            self._held = (block, got)
            raise gap
        return self._hand_out(block, got, gap is not None)

    def _end(self) -> None:
        self.close()
        return None

    def _hand_out(self, block: Any, frames: int, overflowed: bool) -> Any:
        self._frames_taken += frames
        self._overflowed = overflowed
        if self._ended and self._failure is None and self._held is None:
            self.close()
        self._counts = self._trim(block, frames)
        return self.to_units(self._counts) if self._in_units else self._counts

    def __iter__(self) -> "Stream":
        return self

    def __next__(self) -> "Block":
        block = self.read(self._timeout)
        if block is None:
            raise StopIteration
        return block

    def close(self) -> None:
        """Stops the card after the read in progress (a block's time of the
        card at most) and ends the reading thread; closing again does
        nothing. A consumer waiting on another thread gets the end."""
        with self._close_lock:
            if self._closed:
                return
            self._closed = True
            with _registry_lock:
                if self._card.number in _open_streams and _open_streams[self._card.number]() is self:
                    del _open_streams[self._card.number]
            self._card._stream_closed(self)
            if self._handle is not None:
                # Ends a take waiting on another thread at once.
                self._lib.corvane_stream_stop(self._handle)
        with self._consumer:
            handle, self._handle = self._handle, None
            result = _streaming.OK if handle is None else self._lib.corvane_stream_close(handle)
        if result == _streaming.STOP_FAILED:
            raise StopError(f"card {self._card.number}: stop failed at the stream's end", self._card.number,
                            "VXR_Stop")
        if result != _streaming.OK:
            raise CloseError(f"card {self._card.number}: closing the stream's handle failed", self._card.number,
                             "VXR_CloseDevice")
