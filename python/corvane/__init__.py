"""Python binding of the Corvane card's access library, through ctypes.

    import corvane

    with corvane.open_card(0) as card:
        card.configure(mode=1, rate=48000, option=0)
        card.start()
        samples = card.read(4800)

The library is loaded on first use: the file named by CORVANE_LIBRARY, else
the one of this SDK for the interpreter's platform and bitness, or with
CORVANE_SIMULATED=1 the SDK's simulation DLL on Windows (see
choose_library). Samples are signed 16-bit values. Every failure the
library reports becomes a CorvaneError.
"""

from ._card import INT32_MAX, INT32_MIN, Card, open_card
from ._errors import (CardClosedError, CardNotFound, CloseError, ConfigureError, CorvaneError,
                      LibraryError, StartError, StopError, TransferError)
from ._loader import (ENV_VAR, SDK_DIR, SIMULATED_ENV_VAR, LibraryChoice, choose_library, library,
                      open_library)

__all__ = [
    "Card", "open_card", "INT32_MIN", "INT32_MAX",
    "CorvaneError", "LibraryError", "CardNotFound", "ConfigureError", "StartError",
    "StopError", "TransferError", "CloseError", "CardClosedError",
    "ENV_VAR", "SIMULATED_ENV_VAR", "SDK_DIR", "LibraryChoice", "choose_library", "library", "open_library",
]
