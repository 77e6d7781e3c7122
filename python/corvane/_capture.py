"""Events captured on a trigger by the streaming library, which puts the
stream's blocks through the recording core's event capture natively and
hands each event over with its samples."""

from __future__ import annotations

import ctypes
import math
import time
from array import array
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple, Union

from . import _streaming
from ._errors import CorvaneError, StreamTimeout, TransferError
from ._setup import ChannelScales, to_units

from ._stream import ClosedOnExit

if TYPE_CHECKING:
    from ._stream import Stream

# How long one wait for an event lasts, so that Ctrl-C reaches it within a
# tenth of a second.
_WAIT_SLICE_MS = 100
_EDGES = tuple(_streaming.TRIGGER_KINDS)


class Trigger:
    """What opens an event: channel ``channel``'s samples crossing ``level``
    (``edge`` "rising", "falling" or "both"), or, with ``window`` seconds,
    their RMS over that window reaching it after a whole window below.
    ``level`` is in the channel's unit when the capture's channel setup
    gives one, else in counts."""

    def __init__(self, level: float, channel: int = 0, edge: str = "rising",
                 window: Optional[float] = None) -> None:
        if isinstance(level, bool) or not isinstance(level, (int, float)) or not math.isfinite(level):
            raise ValueError(f"level must be a finite number, got {level!r}")
        if isinstance(channel, bool) or not isinstance(channel, int) or channel < 0:
            raise ValueError(f"channel must be a channel's index from 0, got {channel!r}")
        if edge not in _EDGES:
            raise ValueError(f"edge must be one of {', '.join(map(repr, _EDGES))}, got {edge!r}")
        if window is not None:
            if isinstance(window, bool) or not isinstance(window, (int, float)) or not 0 < window < math.inf:
                raise ValueError(f"window must be a number of seconds above 0, got {window!r}")
            if edge != "rising":
                raise ValueError("an RMS trigger (window=) has no edge: it fires as the RMS grows past the level")
        self.level = float(level)
        self.channel = channel
        self.edge = edge
        self.window = window

    def __repr__(self) -> str:
        kind = f"window={self.window!r}" if self.window is not None else f"edge={self.edge!r}"
        return f"corvane.Trigger({self.level!r}, channel={self.channel}, {kind})"


def triggers_of(trigger: Union[Trigger, float, Sequence[Trigger]]) -> List[Trigger]:
    """A trigger, a level (rising, on channel 0) or a sequence of triggers."""
    if isinstance(trigger, Trigger):
        return [trigger]
    if isinstance(trigger, (int, float)) and not isinstance(trigger, bool):
        return [Trigger(trigger)]
    if isinstance(trigger, (list, tuple)) and trigger and all(isinstance(item, Trigger) for item in trigger):
        return list(trigger)
    raise TypeError(f"trigger must be a corvane.Trigger, a level, or a list of Triggers, got {trigger!r}")


def level_problem(trigger: Trigger, per_count: float, unit: str) -> Optional[str]:
    """Why the trigger's level is beyond what the channel's counts reach,
    said in the channel's unit; None when it is within."""
    counts = trigger.level / per_count
    rms = trigger.window is not None
    if (0 < counts <= 32768) if rms else (-32768 <= counts <= 32767):
        return None
    lowest = "above 0" if rms else f"{-32768 * per_count:g}"
    return (f"the {'RMS ' if rms else ''}level {trigger.level:g} {unit} is out of the channel's range, "
            f"{lowest} to {(32768 if rms else 32767) * per_count:g} {unit}")


class Event:
    """One captured event.

    ``samples`` are its frames in counts, numpy int16 ``(frames,
    channels)`` (flat ``array('h')`` without numpy), ``values`` the same in
    each channel's unit (float32). Frames are counted from 0 at the
    stream's first: ``first_frame``, ``trigger_frame`` (the trigger's own
    frame is ``samples[pre_frames]``), ``peak_frame``; ``peak`` is the
    trigger channel's sample furthest from 0 in counts, ``peak_value`` in
    its unit. ``time`` is the trigger's, as time.time() gives it, and
    ``start`` the first frame's. ``complete`` is False for an event cut
    short by the stream's start or end; ``joined`` counts the triggers
    within the hold-off that joined it; ``after_loss`` says that samples
    were lost since the event before it."""

    def __init__(self, described: _streaming.Event, samples: Any, trigger: Trigger, unit: str,
                 per_count: Sequence[float], start_time: float, rate: int, after_loss: bool) -> None:
        self.samples = samples
        self.first_frame: int = described.first_frame
        self.trigger_frame: int = described.trigger_frame
        self.pre_frames = self.trigger_frame - self.first_frame
        self.frames: int = described.frames
        self.trigger = trigger
        self.channel: int = described.channel
        self.peak: int = described.peak
        self.peak_frame: int = described.peak_frame
        self.peak_value = self.peak * per_count[self.channel]
        self.unit = unit
        self.complete = bool(described.complete)
        self.joined: int = described.joined
        self.after_loss = after_loss
        self.time = start_time + self.trigger_frame / rate
        self.start = start_time + self.first_frame / rate
        self._per_count = per_count

    @property
    def values(self) -> Any:
        return to_units(self.samples, self._per_count)

    def __repr__(self) -> str:
        state = "" if self.complete else ", incomplete"
        return (f"<corvane.Event at frame {self.trigger_frame:,}: {self.frames:,} frames from {self.first_frame:,}, "
                f"peak {self.peak_value:g} {self.unit} on channel {self.channel}{state}>")


class Capture(ClosedOnExit):
    """Events of a card's stream, captured natively as the stream goes by.

    Made by ``Card.capture()``. Iterating (or ``read()``) gives each event
    once, in the order of their triggers, as soon as its last frame has
    come; the stream's end (``seconds``, ``close()``) hands over an event
    still open, marked incomplete, and ends the iteration. The end, leaving
    the ``with`` block or ``close()`` stops the card."""

    def __init__(self, stream: "Stream", native: Any, handle: int, triggers: List[Trigger], numpy: Any,
                 timeout: Optional[float]) -> None:
        self._stream = stream
        self._lib = native
        self._handle: Optional[int] = handle
        self._triggers = triggers
        self._numpy = numpy
        self._timeout = timeout
        self._event_samples = native.corvane_stream_capture_event_samples(handle)
        self._described = _streaming.Event()
        self._ended = False
        self._taken = 0
        self._frames_seen = 0

    @property
    def stream(self) -> "Stream":
        """The stream the events are cut from: its rate, channels, units and lost samples."""
        return self._stream

    @property
    def rate(self) -> int:
        return self._stream.rate

    @property
    def channels(self) -> int:
        return self._stream.channels

    @property
    def units(self) -> Tuple[str, ...]:
        return self._stream.units

    @property
    def scales(self) -> Optional[ChannelScales]:
        return self._stream.scales

    @property
    def triggers(self) -> Tuple[Trigger, ...]:
        return tuple(self._triggers)

    @property
    def lost(self) -> int:
        """Samples lost so far, at least, by the card's clock."""
        return 0 if self._handle is None else self._lib.corvane_stream_samples_lost(self._stream._handle)

    @property
    def frames_seen(self) -> int:
        """Frames put through the capture so far."""
        return self._frames_seen if self._handle is None else \
            self._lib.corvane_stream_capture_frames_seen(self._handle)

    @property
    def events(self) -> int:
        """Events handed over so far."""
        return self._taken

    @property
    def closed(self) -> bool:
        return self._handle is None

    def _new_samples(self) -> Tuple[Any, int]:
        if self._numpy is not None:
            samples = self._numpy.empty(self._event_samples, dtype=self._numpy.int16)
            return samples, samples.ctypes.data
        samples = array("h", [0]) * self._event_samples
        return samples, samples.buffer_info()[0]

    def read(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event, waiting at most ``timeout`` seconds (None: until
        one comes); None once the stream has ended and every event was
        taken. Raises StreamTimeout when none came in time (the capture goes
        on), TransferError after a failed read, once its events are taken,
        MemoryError for an event that could not be kept (the capture goes
        on)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        samples, address = self._new_samples()
        with self._stream._consumer:
            if self._handle is None or self._ended:
                return None
            result = self._take(address, deadline, timeout)
        if result in (_streaming.OK, _streaming.BLOCK_AFTER_LOSS):
            self._taken += 1
            return self._event(samples, result == _streaming.BLOCK_AFTER_LOSS)
        if result == _streaming.OUT_OF_MEMORY:
            raise MemoryError(f"card {self._stream._card.number}: an event could not be kept; the capture goes on")
        # The end stops the card, as a stream's does.
        self._ended = True
        failed = result == _streaming.READ_FAILED
        try:
            self.close()
        except CorvaneError:
            # After a failed read, the failure is what matters.
            if not failed:
                raise
        if failed:
            raise TransferError(f"card {self._stream._card.number}: a read failed (VXR_DataIn returned 0); the "
                                "capture has ended", self._stream._card.number, "VXR_DataIn")
        return None

    def _take(self, address: int, deadline: Optional[float], timeout: Optional[float]) -> int:
        """One event into ``address``: the outcome, after waits of a tenth of
        a second at most until ``deadline``."""
        while True:
            wait = _WAIT_SLICE_MS if deadline is None else \
                max(0, min(_WAIT_SLICE_MS, int((deadline - time.monotonic()) * 1000)))
            # ctypes lets go of the interpreter lock while the library waits.
            result = self._lib.corvane_stream_capture_take(self._handle, address, self._event_samples, wait,
                                                           ctypes.byref(self._described))
            if result != _streaming.TIMED_OUT:
                return result
            if deadline is not None and time.monotonic() >= deadline:
                raise StreamTimeout(f"card {self._stream._card.number}: no event within {timeout:g} s",
                                    self._stream._card.number)

    def _event(self, samples: Any, after_loss: bool) -> Event:
        described = self._described
        channels = self._stream.channels
        kept = samples[:described.frames * channels]
        if self._numpy is not None:
            kept = kept.reshape(described.frames, channels)
        scales = self._stream.scales
        per_count = scales.per_count if scales is not None else (1.0,) * channels
        return Event(described, kept, self._triggers[described.trigger], self._stream.units[described.channel],
                     per_count, self._stream.start_time, self._stream.rate, after_loss)

    def __iter__(self) -> "Capture":
        return self

    def __next__(self) -> Event:
        event = self.read(self._timeout)
        if event is None:
            raise StopIteration
        return event

    def close(self) -> None:
        """Frees the capture and closes its stream, which stops the card;
        again does nothing."""
        if self._handle is None:
            return
        self._frames_seen = self._lib.corvane_stream_capture_frames_seen(self._handle)
        # Ends a take waiting on another thread before the capture is freed.
        self._lib.corvane_stream_stop(self._stream._handle)
        with self._stream._consumer:
            handle, self._handle = self._handle, None
            self._lib.corvane_stream_capture_close(handle)
        self._stream.close()
