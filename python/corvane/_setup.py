"""Channel setups: what each channel's counts mean, read by the recording
core behind the streaming library, and the one conversion of counts into
each channel's unit."""

from __future__ import annotations

import ctypes
import json
import math
import os
from array import array
from typing import Any, List, Mapping, Optional, Sequence, Tuple, Union

from . import _streaming

# Bytes of each unit's slot, as corvane_stream_channel_scales takes them.
_UNIT_SLOT = 16

try:
    import numpy
except ImportError:  # the package works without numpy, with array('f')
    numpy = None

#: What setup= takes: the document as a dict, or the path of its JSON file.
SetupSource = Union[Mapping[str, Any], str, "os.PathLike[str]"]


class SetupError(ValueError):
    """A channel setup that cannot be used; the message names the field
    (``channels[1].sensitivity: ...``, or ``sensors[1]...`` for the
    keyword form)."""


class ChannelScales:
    """Each channel's name, unit and the value of one count in it.

    ``units`` are "counts" without the card's volts per count, "V" for a
    channel without a sensitivity, else the channel's unit ("g", "m/s²",
    "Pa"); ``sound_pressure`` says which channels are in a unit of pressure
    (whose level is also given in dB SPL re 20 µPa); ``setup`` is the
    document as read."""

    def __init__(self, setup: Mapping[str, Any], names: Sequence[str], units: Sequence[str],
                 per_count: Sequence[float], sound_pressure: Sequence[bool]) -> None:
        self.setup = setup
        self.names: Tuple[str, ...] = tuple(names)
        self.units: Tuple[str, ...] = tuple(units)
        self.per_count: Tuple[float, ...] = tuple(per_count)
        self.sound_pressure: Tuple[bool, ...] = tuple(sound_pressure)

    def to_units(self, counts: Any) -> Any:
        return to_units(counts, self.per_count)

    def __repr__(self) -> str:
        return f"<corvane.ChannelScales {list(zip(self.names, self.units, self.per_count))}>"


def to_units(counts: Any, per_count: Sequence[float]) -> Any:
    """Counts (numpy (frames, channels), or flat interleaved samples) times
    each channel's value of a count: float32 (frames, channels), in one
    pass computed in double precision; array('f') without numpy."""
    channels = len(per_count)
    if numpy is not None and isinstance(counts, numpy.ndarray):
        values = numpy.empty(counts.shape, dtype=numpy.float32)
        numpy.multiply(counts, numpy.asarray(per_count, dtype=numpy.float64), out=values, casting="unsafe")
        return values
    return array("f", (value * per_count[i % channels] for i, value in enumerate(counts)))


def _channel_entry(index: int, sensor: Any) -> Mapping[str, Any]:
    if sensor is None:
        return {}
    if isinstance(sensor, str):
        return {"sensitivity": sensor}
    if isinstance(sensor, Mapping):
        return sensor
    if isinstance(sensor, tuple) and len(sensor) == 2 and all(isinstance(part, str) for part in sensor):
        return {"name": sensor[0], "sensitivity": sensor[1]}
    raise TypeError(f"sensors[{index}] must be a sensitivity such as '100 mV/g', a (name, sensitivity) pair, "
                    f"a dict of the channel's fields or None, got {sensor!r}")


def _document(setup: Optional[SetupSource], sensors: Optional[Sequence[Any]]) -> Tuple[Any, str]:
    """The document, or a file's text that is not JSON for the core to say
    where it broke; and what its messages begin with."""
    if setup is not None and sensors is not None:
        raise SetupError("give the channels by setup= or by sensors=, not both")
    if sensors is not None:
        if isinstance(sensors, (str, bytes, Mapping)):
            raise TypeError(f"sensors must be a sequence with one entry per channel, got {sensors!r}")
        return {"channels": [_channel_entry(index, sensor) for index, sensor in enumerate(sensors)]}, ""
    if setup is None:
        return {}, ""
    if isinstance(setup, Mapping):
        return setup, ""
    if isinstance(setup, (str, os.PathLike)):
        with open(setup, encoding="utf-8") as file:
            text = file.read()
        try:
            return json.loads(text), f"setup {os.fspath(setup)!r}: "
        except ValueError:
            return text, f"setup {os.fspath(setup)!r}: "
    raise TypeError(f"setup must be the setup document as a dict or the path of its JSON file, got {setup!r}")


def _with_card_scale(document: Any, volts_per_count: Any) -> Any:
    if volts_per_count is None:
        return document
    if isinstance(volts_per_count, bool) or not isinstance(volts_per_count, (int, float)) or \
            not 0 < volts_per_count < math.inf:
        raise SetupError(f"volts_per_count must be a number above 0, got {volts_per_count!r}")
    if not isinstance(document, Mapping) or not isinstance(document.get("card", {}), Mapping):
        return document
    # The keyword's scale wins over the document's, as the recorder's --volts-per-count does.
    return {**document, "card": {**document.get("card", {}), "volts_per_count": volts_per_count}}


def channel_scales(channels: int, setup: Optional[SetupSource] = None, sensors: Optional[Sequence[Any]] = None,
                   volts_per_count: Optional[float] = None) -> Optional[ChannelScales]:
    """The scales of ``channels`` channels that a setup gives (None when
    none is given): the document, or the keywords' sensor per channel and
    the card's volts per count. Raises SetupError naming the field."""
    if setup is None and sensors is None and volts_per_count is None:
        return None
    document, said_of = _document(setup, sensors)
    document = _with_card_scale(document, volts_per_count)
    try:
        text = document if isinstance(document, str) else json.dumps(document, allow_nan=False)
    except (TypeError, ValueError) as error:
        raise SetupError(f"{said_of}setup: {error}") from None
    native = _streaming.streaming_library()
    per_count = (ctypes.c_double * channels)()
    units = ctypes.create_string_buffer(_UNIT_SLOT * channels)
    sound_pressure = (ctypes.c_int32 * channels)()
    message = ctypes.create_string_buffer(512)
    result = native.corvane_stream_channel_scales(text.encode("utf-8"), channels, per_count, units, _UNIT_SLOT,
                                                  sound_pressure, message, len(message))
    if result != _streaming.OK:
        said = message.value.decode("utf-8", "replace")
        if sensors is not None and said.startswith("channels["):
            said = "sensors" + said[len("channels"):]
        raise SetupError(said_of + said)
    read = json.loads(text)
    described: List[Any] = read.get("channels") or []
    names = [described[i].get("name", "") if i < len(described) else "" for i in range(channels)]
    unit_names = [units.raw[i * _UNIT_SLOT:(i + 1) * _UNIT_SLOT].split(b"\0")[0].decode("utf-8")
                  for i in range(channels)]
    return ChannelScales(read, names, unit_names, list(per_count), [bool(flag) for flag in sound_pressure])
