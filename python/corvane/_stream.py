"""Streaming a started card: a reader thread of its own fills a ring of
blocks allocated before the start, and the consumer takes them in order."""

from __future__ import annotations

import threading
from array import array
from types import TracebackType
from typing import TYPE_CHECKING, Any, Optional, Type

from ._errors import CorvaneError, StreamOverrun, TransferError

if TYPE_CHECKING:
    from ._card import Card

# How long a waiting consumer or close() sleeps at a time, so that Ctrl-C
# reaches them on every platform.
_WAIT_SLICE = 0.25


class Stream:
    """Blocks of a started card's stream, read ahead by a thread of its own.

    Made by ``Card.stream()``. Iterating gives blocks of ``block_frames``
    frames (the last one of a stream of given length may be shorter): numpy
    ``int16`` arrays shaped ``(frames, channels)``, or flat ``array('h')``
    of interleaved samples without numpy. Each block is the caller's to
    keep. Leaving the ``with`` block, ``close()`` or the end of a stream of
    given length stops the card and ends the thread, once.

    When the consumer falls behind by more than the ring holds, the reader
    keeps the card's stream flowing but drops what does not fit: the
    iteration then raises ``StreamOverrun`` where the gap is, after every
    block before it, saying how many samples were dropped; iterating again
    goes on after the gap. ``lost`` counts the samples dropped so far.
    """

    def __init__(self, card: "Card", rate: int, channels: int, block_frames: int, ring_blocks: int,
                 total_samples: Optional[int], numpy: Any) -> None:
        self._card = card
        self._rate = rate
        self._channels = channels
        self._block_samples = block_frames * channels
        self._total = total_samples
        self._numpy = numpy
        samples = ring_blocks * self._block_samples
        # Every page written once, so that the reader never waits on a fresh
        # one (numpy.zeros would leave them to the first write).
        if numpy is not None:
            self._ring: Any = numpy.empty(samples + self._block_samples, dtype=numpy.int16)
            self._ring.fill(0)
            base = self._ring.ctypes.data
        else:
            self._ring = array("h", [0]) * (samples + self._block_samples)
            base = self._ring.buffer_info()[0]
        # The ring's slots, then one more block where overrun samples go.
        self._addresses = [base + 2 * self._block_samples * slot for slot in range(ring_blocks + 1)]
        self._slots = ring_blocks
        self._counts = [0] * ring_blocks
        self._gaps = [0] * ring_blocks
        self._filled = 0
        self._next_read = 0
        self._dropping = 0
        self._lost = 0
        self._position = 0
        self._reader_done = False
        self._failure: Optional[CorvaneError] = None
        self._closing = False
        self._closed = False
        self._condition = threading.Condition()
        self._thread = threading.Thread(target=self._read_all, name=f"corvane card {card.number} reader",
                                        daemon=True)

    @property
    def channels(self) -> int:
        return self._channels

    @property
    def rate(self) -> int:
        """Frames per second, as the card runs (see frame_rate)."""
        return self._rate

    @property
    def ring_samples(self) -> int:
        """The samples the ring holds: how far the consumer may fall behind."""
        return self._slots * self._block_samples

    @property
    def lost(self) -> int:
        """Samples the reader has dropped so far because the ring was full."""
        with self._condition:
            return self._lost

    @property
    def position(self) -> int:
        """The stream's sample number of the next block's first sample."""
        return self._position

    @property
    def frame_position(self) -> int:
        """The stream's frame number of the next block's first frame."""
        return self._position // self._channels

    @property
    def closed(self) -> bool:
        return self._closed

    def _start(self) -> None:
        self._thread.start()

    def _read_all(self) -> None:
        lib, handle = self._card._lib, self._card.handle
        remaining = self._total
        done = 0
        failure: Optional[CorvaneError] = None
        # Reads of a tenth of a second at most, so that close() never waits
        # for a long block.
        piece = max(1, self._rate // 10) * self._channels
        while not self._closing and remaining != 0:
            count = self._block_samples if remaining is None else min(self._block_samples, remaining)
            with self._condition:
                into_ring = self._filled < self._slots
                slot = (self._next_read + self._filled) % self._slots if into_ring else self._slots
            read = 0
            while read < count and not self._closing:
                size = min(piece, count - read)
                # ctypes lets go of the interpreter lock for the call.
                if lib.VXR_DataIn(self._addresses[slot] + 2 * read, size, handle) == 0:
                    failure = TransferError(f"card {self._card.number}: reading {size} samples failed "
                                            f"(VXR_DataIn returned 0) after sample {done + read} of the stream",
                                            self._card.number, "VXR_DataIn")
                    break
                read += size
            if read < count:
                # A failure, or a close that leaves the block unfinished.
                break
            done += count
            if remaining is not None:
                remaining -= count
            with self._condition:
                if into_ring:
                    self._counts[slot] = count
                    self._gaps[slot] = self._dropping
                    self._dropping = 0
                    self._filled += 1
                    self._condition.notify_all()
                else:
                    self._dropping += count
                    self._lost += count
        with self._condition:
            self._failure = failure
            self._reader_done = True
            self._condition.notify_all()

    def _overrun(self, lost: int) -> StreamOverrun:
        ring = self.ring_samples
        behind = ring + lost
        per_second = self._rate * self._channels
        first = self._position
        self._position += lost
        return StreamOverrun(
            f"card {self._card.number}: the consumer fell behind by {behind:,} samples "
            f"({behind / per_second:.3f} s), more than the ring's {ring:,} ({ring / per_second:.3f} s): "
            f"the {lost:,} samples from sample {first:,} on were dropped; the stream goes on after them",
            self._card.number, lost, first, first // self._channels)

    def __iter__(self) -> "Stream":
        return self

    def __next__(self) -> Any:
        with self._condition:
            while True:
                if self._closed:
                    raise StopIteration
                if self._filled:
                    slot = self._next_read
                    if self._gaps[slot]:
                        lost, self._gaps[slot] = self._gaps[slot], 0
                        raise self._overrun(lost)
                    break
                if self._reader_done:
                    if self._dropping:
                        lost, self._dropping = self._dropping, 0
                        raise self._overrun(lost)
                    if self._failure is not None:
                        failure, self._failure = self._failure, None
                        raise failure
                    break
                self._condition.wait(_WAIT_SLICE)
        if not self._filled:
            # A stream of given length is complete.
            self.close()
            raise StopIteration
        # The reader writes no slot that is still filled, so the copy needs no lock.
        count = self._counts[slot]
        start = slot * self._block_samples
        if self._numpy is not None:
            block = self._ring[start:start + count].reshape(count // self._channels, self._channels).copy()
        else:
            block = self._ring[start:start + count]
        with self._condition:
            self._next_read = (slot + 1) % self._slots
            self._filled -= 1
        self._position += count
        return block

    def close(self) -> None:
        """Ends the reader after its read in progress (a tenth of a second at
        most), then stops the card; closing again does nothing."""
        if self._closed:
            return
        self._closed = True
        self._closing = True
        try:
            while self._thread.is_alive():
                self._thread.join(_WAIT_SLICE)
        finally:
            self._card._stream = None
            try:
                self._card.stop()
            finally:
                # Stopped once, whatever the result: leaving the card's context does not try again.
                self._card._started = False

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        try:
            self.close()
        except CorvaneError:
            # An exception already on its way out is the one that matters.
            if exc is None:
                raise
