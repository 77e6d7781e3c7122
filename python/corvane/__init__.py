"""Python binding of the Corvane card's access library, through ctypes.

    import corvane

    with corvane.open_card(0) as card:
        with card.stream(mode=1, rate=48000, seconds=2) as stream:
            for block in stream:      # numpy int16 (frames, channels)
                print(block.min(), block.max())
        samples = card.record(0.5)    # one array

The library is loaded on first use: the file named by CORVANE_LIBRARY, else
the one bundled with this package (a wheel's), else the one of the SDK it
is in, for the interpreter's platform and bitness; CORVANE_SIMULATED=1
picks the simulation DLL on Windows (see choose_library). library() says
which file it loaded and why. Samples are signed 16-bit values. Every
failure the library reports becomes a CorvaneError.
"""

from ._card import CHANNELS_MAX, INT32_MAX, INT32_MIN, RATE_MAX, RATE_MIN, Card, frame_rate, open_card
from ._errors import (CardBusyError, CardClosedError, CardNotFound, CloseError, ConfigureError, CorvaneError,
                      LibraryError, StartError, StopError, StreamOverrun, TransferError)
from ._identity import identify
from ._loader import (ENV_VAR, PACKAGE_DIR, SDK_DIR, SIMULATED_ENV_VAR, Library, LibraryChoice, choose_library,
                      library, open_library)
from ._stream import Stream

__all__ = [
    "Card", "Stream", "open_card", "frame_rate", "INT32_MIN", "INT32_MAX", "RATE_MIN", "RATE_MAX",
    "CHANNELS_MAX",
    "CorvaneError", "LibraryError", "CardNotFound", "ConfigureError", "StartError",
    "StopError", "TransferError", "CloseError", "CardClosedError", "CardBusyError", "StreamOverrun",
    "ENV_VAR", "SIMULATED_ENV_VAR", "SDK_DIR", "PACKAGE_DIR", "Library", "LibraryChoice", "choose_library",
    "library", "open_library", "identify",
]
