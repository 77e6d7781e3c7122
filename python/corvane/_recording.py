"""Reading back what corvane-acquire wrote: WAV and RF64, CSV and raw with
its NAME.json, each with the description it carries."""

import array
import csv
import datetime
import json
import os
import struct
from typing import Any, Dict, List, Optional, Union

from ._errors import CorvaneError
from ._setup import to_units

try:
    import numpy
except ImportError:  # the package works without numpy, with array('h') and lists
    numpy = None

_SEE_DS64 = 0xFFFFFFFF


class RecordingError(CorvaneError):
    """A file that is not a recording this package can read."""


class Recording:
    """A recording as its file holds it.

    counts: the samples as 16-bit counts, numpy int16 (frames, channels), or
    a flat interleaved array('h') without numpy. values(): the same in each
    channel's unit (units), float32 (frames, channels) or a flat array('f').
    description: the JSON document the file carries (None for a file without
    one); start: its start time (UTC), None when unknown."""

    def __init__(self, path: str, kind: str, rate: int, channels: int, counts: "array.array",
                 description: Optional[Dict[str, Any]]):
        self.path = path
        self.format = kind
        self.rate = rate
        self.channels = channels
        self.description = description
        scales = (description or {}).get("channel_scales") or [{"unit": "counts", "per_count": 1}] * channels
        self.units: List[str] = [scale["unit"] for scale in scales]
        self._per_count = [float(scale["per_count"]) for scale in scales]
        self.counts: Union["numpy.ndarray", "array.array"] = (
            numpy.frombuffer(counts.tobytes(), dtype="<i2").reshape(-1, channels) if numpy is not None else counts)
        start = (description or {}).get("start")
        self.start: Optional[datetime.datetime] = (
            datetime.datetime.strptime(start, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
            if start else None)

    @property
    def frames(self) -> int:
        return len(self.counts) if numpy is not None else len(self.counts) // self.channels

    def values(self) -> Union["numpy.ndarray", "array.array"]:
        """The samples in each channel's unit: count times its value."""
        return to_units(self.counts, self._per_count)

    def __repr__(self) -> str:
        return (f"<corvane.Recording {self.path!r}: {self.format}, {self.frames} frames of {self.channels} "
                f"channels at {self.rate} frames/s>")


def _read_wav(path: str) -> Recording:
    with open(path, "rb") as file:
        data = file.read()
    if len(data) < 12 or data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise RecordingError(f"{path}: not a WAV file")
    kind = "rf64" if data[:4] == b"RF64" else "wav"
    at, fmt, samples, ds64_data, description = 12, None, None, None, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = at + 8
        if tag == b"ds64":
            ds64_data = struct.unpack_from("<Q", data, body + 8)[0]
        elif tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, body)
        elif tag == b"data":
            if size == _SEE_DS64 and ds64_data is not None:
                size = ds64_data
            samples = data[body:body + size]
        elif tag == b"LIST" and data[body:body + 4] == b"INFO":
            sub = body + 4
            while sub + 8 <= body + size:
                sub_tag, sub_size = data[sub:sub + 4], struct.unpack_from("<I", data, sub + 4)[0]
                if sub_tag == b"ICMT":
                    text = data[sub + 8:sub + 8 + sub_size].split(b"\0")[0].decode("utf-8", "replace")
                    try:
                        description = json.loads(text)
                    except ValueError:
                        pass
                sub += 8 + sub_size + (sub_size & 1)
        at = body + size + (size & 1)
    if fmt is None or samples is None:
        raise RecordingError(f"{path}: a WAV file without its format or data chunk")
    if fmt[0] != 1 or fmt[5] != 16:
        raise RecordingError(f"{path}: not 16-bit PCM")
    counts = array.array("h")
    counts.frombytes(samples[:len(samples) // 2 * 2])
    return Recording(path, kind, fmt[2], fmt[1], counts, description)


def _read_csv(path: str) -> Recording:
    with open(path, encoding="utf-8", newline="") as file:
        lines = file.read().splitlines()
    comments = [line[2:] for line in lines if line.startswith("# ")]
    rows = list(csv.reader(line for line in lines if not line.startswith("#")))
    if not rows or rows[0][:2] != ["frame", "time_s"]:
        raise RecordingError(f"{path}: not a CSV file with the columns frame,time_s,...")
    description = json.loads(comments[-1]) if comments else None
    channels = len(rows[0]) - 2
    if description:
        rate = description["card"]["frames_per_second"]
    else:
        # Without a description the rate is what the time column says.
        rate = round(1 / float(rows[2][1])) if len(rows) > 2 and float(rows[2][1]) > 0 else 0
    scales = (description or {}).get("channel_scales") or [{"unit": "counts", "per_count": 1}] * channels
    if (description or {}).get("csv_values") == "counts":
        scales = [{"unit": "counts", "per_count": 1}] * channels
    counts = array.array("h")
    for row in rows[1:]:
        for text, scale in zip(row[2:], scales):
            counts.append(int(text) if scale["unit"] == "counts" else round(float(text) / scale["per_count"]))
    return Recording(path, "csv", rate, channels, counts, description)


def _read_raw(path: str) -> Recording:
    try:
        with open(path + ".json", encoding="utf-8") as file:
            description = json.load(file)
    except OSError as error:
        raise RecordingError(f"{path}: a raw file says nothing of its rate and channels, and its description "
                             f"{path}.json cannot be read: {error.strerror}") from None
    counts = array.array("h")
    with open(path, "rb") as file:
        data = file.read()
    counts.frombytes(data[:len(data) // 2 * 2])
    card = description["card"]
    return Recording(path, "raw", card["frames_per_second"], card["channels"], counts, description)


def read_recording(path: Union[str, "os.PathLike[str]"]) -> Recording:
    """Opens a WAV, RF64, CSV or raw file that corvane-acquire wrote (a raw
    file with its NAME.json beside it) and returns its samples, rate, start
    time and description. Raises RecordingError for anything else."""
    path = os.fspath(path)
    with open(path, "rb") as file:
        head = file.read(12)
    if head[:4] in (b"RIFF", b"RF64"):
        return _read_wav(path)
    if head[:1] == b"#" or head.startswith(b"frame,"):
        return _read_csv(path)
    return _read_raw(path)
