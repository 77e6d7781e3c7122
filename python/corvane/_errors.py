"""The binding's exceptions: the library reports failures as zero results."""

from __future__ import annotations

from typing import Optional


class CorvaneError(Exception):
    """Base of every error the binding raises for the card or the library.

    ``card`` is the card's number when the failure belongs to one card and
    ``function`` the library function that failed, when there is one.
    """

    def __init__(self, message: str, card: Optional[int] = None,
                 function: Optional[str] = None) -> None:
        super().__init__(message)
        self.card = card
        self.function = function


class LibraryError(CorvaneError):
    """The library could not be found, loaded or lacks one of its functions."""


class CardNotFound(CorvaneError):
    """VXR_OpenDevice returned -1: no such card, or a number outside 0 to 9."""


class ConfigureError(CorvaneError):
    """VXR_Configure failed."""


class StartError(CorvaneError):
    """VXR_Start failed."""


class StopError(CorvaneError):
    """VXR_Stop failed."""


class TransferError(CorvaneError):
    """VXR_DataIn failed; the buffer holds whatever arrived before."""


class CloseError(CorvaneError):
    """VXR_CloseDevice failed; the card object counts as closed all the same."""


class CardClosedError(CorvaneError, ValueError):
    """An operation on a card object that has been closed."""


class StreamOverrun(CorvaneError):
    """A stream's consumer fell behind by more than the stream's ring, and
    the card dropped at least ``lost`` samples, found missing when the
    stream was at sample ``position`` (frame ``frame_position``); the gap
    lies at or after it. The next call gives the next block."""

    def __init__(self, message: str, card: int, lost: int, position: int, frame_position: int) -> None:
        super().__init__(message, card, "VXR_DataIn")
        self.lost = lost
        self.position = position
        self.frame_position = frame_position


class StreamTimeout(CorvaneError, TimeoutError):
    """No block came within the time-out; the stream goes on, and the next
    call may still get the block."""


class CardBusyError(CorvaneError, RuntimeError):
    """A call on a card whose stream is open, or a second stream on a card
    that this process already streams, through any Card object: the
    stream's reader is the one that talks to the card until the stream is
    closed."""
