"""Python binding of the Corvane card's access library, through ctypes.

    import corvane

    with corvane.open_card(0) as card:
        with card.stream(mode=corvane.Mode.SINE, rate=48000, seconds=2) as stream:
            for block in stream:      # numpy int16 (frames, channels), array('h') without numpy
                print(stream.frame_position, len(block))
        samples, rate = card.record(0.5, with_rate=True)
        print(len(samples), "frames at", rate, "frames/s")

The library is loaded on first use: the file named by CORVANE_LIBRARY, else
the one bundled with this package (a wheel's), else the one of the SDK it
is in, for the interpreter's platform and bitness; CORVANE_SIMULATED=1
picks the simulation DLL on Windows. library() says which file it loaded
and why, cards() which cards open. Samples are signed 16-bit values. Every
failure the library reports becomes a CorvaneError. With a channel setup
(setup=, or sensors= and volts_per_count=) streams and recordings give
float32 in each channel's unit; card.capture() yields the events that a
Trigger opens, each with the frames around it.
"""

from ._capture import Capture, Event, Trigger
from ._card import CHANNELS_MAX, OPTION_MAX, RATE_MAX, RATE_MIN, Card, Mode, cards, frame_rate, open_card
from ._errors import (CardBusyError, CardClosedError, CardNotFound, CloseError, ConfigureError, CorvaneError,
                      LibraryError, StartError, StopError, StreamOverrun, StreamTimeout, TransferError)
from ._loader import Library, library
from ._recording import Recording, RecordingError, read_recording
from ._setup import ChannelScales, SetupError
from ._stream import Stream
from ._version import __version__

__all__ = [
    "open_card", "cards", "Card", "Stream", "Mode", "frame_rate", "library", "Library",
    "read_recording", "Recording", "RecordingError", "ChannelScales", "SetupError", "Capture", "Event", "Trigger",
    "RATE_MIN", "RATE_MAX", "OPTION_MAX", "CHANNELS_MAX",
    "CorvaneError", "LibraryError", "CardNotFound", "ConfigureError", "StartError", "StopError",
    "TransferError", "CloseError", "CardClosedError", "CardBusyError", "StreamOverrun", "StreamTimeout",
]

# Shown, raised and pickled as corvane.X, where users find them.
for _name in __all__:
    _public = globals()[_name]
    if isinstance(_public, type) or callable(_public):
        _public.__module__ = __name__
del _name, _public
