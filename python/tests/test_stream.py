"""Streams and recordings of the simulation build's cards, which run in real
time: mode 0 streams the counter n mod 65536 from the start of the stream."""

import math
import re
import threading
import time

import numpy as np
import pytest

import corvane


def counter(first, count):
    return (np.arange(first, first + count) % 65536).astype(np.uint16).view(np.int16)


@pytest.fixture
def card():
    with corvane.open_card(0) as card:
        yield card


class CountingLibrary:
    """Forwards to the library, counting the calls of each function and
    keeping the arguments of the last one."""

    def __init__(self, lib):
        self.lib = lib
        self.calls = {}
        self.last = {}

    def __getattr__(self, name):
        function = getattr(self.lib, name)

        def call(*args):
            self.calls[name] = self.calls.get(name, 0) + 1
            self.last[name] = args
            return function(*args)
        return call


def consume(stream, pause_every=None, pause=0.0):
    """Checks every block against the counter and returns the samples seen;
    sleeps ``pause`` seconds after each ``pause_every`` samples."""
    seen = 0
    next_pause = pause_every
    for block in stream:
        assert (block.dtype, block.ndim, block.shape[1]) == (np.int16, 2, stream.channels), block.shape
        flat = block.reshape(-1)
        np.testing.assert_array_equal(flat, counter(seen, flat.size), err_msg=f"block at sample {seen}")
        seen += flat.size
        if next_pause is not None and seen >= next_pause:
            time.sleep(pause)
            next_pause += pause_every
    return seen


def test_gapless_through_pauses(card):
    # 10 s at the highest rate to a consumer that sleeps 300 ms every second.
    with card.stream(mode=0, rate=1_000_000, seconds=10) as stream:
        seen = consume(stream, pause_every=1_000_000, pause=0.3)
    assert (seen, stream.lost, stream.position, stream.closed, card.started) == \
        (10_000_000, 0, 10_000_000, True, False)


def test_a_ring_smaller_than_the_stall_raises(card):
    with card.stream(mode=0, rate=1_000_000, buffer=0.1, seconds=3) as stream:
        first_gap = None
        seen = dropped = 0
        while True:
            try:
                block = next(stream)
            except corvane.StreamOverrun as overrun:
                assert overrun.position == seen and overrun.lost > 0, (overrun.position, seen, overrun.lost)
                first_gap = first_gap or overrun
                seen += overrun.lost
                dropped += overrun.lost
                continue
            except StopIteration:
                break
            # The stream goes on right after the samples the message counts.
            np.testing.assert_array_equal(block[:, 0], counter(seen, len(block)), err_msg=f"at sample {seen}")
            seen += len(block)
            if seen == len(block):
                time.sleep(0.3)
    assert first_gap is not None, "a 300 ms stall of a 100 ms ring lost nothing"
    behind = stream.ring_samples + first_gap.lost
    assert str(first_gap) == (
        f"card 0: the consumer fell behind by {behind:,} samples ({behind / 1e6:.3f} s), more than the "
        f"ring's {stream.ring_samples:,} ({stream.ring_samples / 1e6:.3f} s): the {first_gap.lost:,} "
        f"samples from sample {first_gap.position:,} on were dropped; the stream goes on after them")
    # Together with the ring, the stall was 300 ms of samples or more (a
    # busy machine may wake the consumer late).
    assert 0.25e6 < behind < 1.5e6, behind
    assert (seen, stream.position) == (3_000_000, 3_000_000)
    assert stream.lost == dropped, (stream.lost, dropped)


# Blocks of given frames, the last one shorter; channels interleave.
@pytest.mark.parametrize("channels, block, seconds, shapes", [
    (1, 100, 0.25, [(100, 1), (100, 1), (50, 1)]),
    (2, 100, 0.25, [(100, 2), (100, 2), (50, 2)]),
    (3, None, 0.25, [(100, 3), (100, 3), (50, 3)]),
], ids=["mono", "stereo", "default-block"])
def test_block_shapes(card, channels, block, seconds, shapes):
    with card.stream(mode=0, rate=1000, channels=channels, block=block, seconds=seconds) as stream:
        blocks = list(stream)
    assert [b.shape for b in blocks] == shapes
    np.testing.assert_array_equal(np.concatenate(blocks).reshape(-1), counter(0, 250 * channels))


def test_long_blocks_are_read_a_tenth_of_a_second_at_a_time(card):
    calls = CountingLibrary(card._lib)
    card._lib = calls
    with card.stream(mode=0, rate=10_000, block=3000, seconds=0.6) as stream:
        blocks = list(stream)
    assert [b.shape for b in blocks] == [(3000, 1), (3000, 1)]
    np.testing.assert_array_equal(np.concatenate(blocks)[:, 0], counter(0, 6000))
    assert (calls.calls["VXR_DataIn"], calls.last["VXR_DataIn"][1]) == (6, 1000)


def test_a_recording_is_read_a_tenth_of_a_second_at_a_time(card):
    calls = CountingLibrary(card._lib)
    card._lib = calls
    samples = card.record(0.35, mode=0, rate=10_000, channels=2)
    np.testing.assert_array_equal(samples.reshape(-1), counter(0, 7000))
    assert (calls.calls["VXR_DataIn"], calls.last["VXR_DataIn"][1]) == (4, 1000)


def test_closing_ends_a_block_in_its_middle(card):
    # A block of 32.5 s: the reader leaves it unfinished at the next tenth.
    calls = CountingLibrary(card._lib)
    card._lib = calls
    stream = card.stream(mode=0, rate=1000, block=32_512)
    deadline = time.monotonic() + 10
    while calls.calls.get("VXR_DataIn", 0) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    stream.close()
    assert (list(stream), stream.position, card.started) == ([], 0, False)
    assert calls.last["VXR_DataIn"][1] == 100, calls.last
    card.start()
    np.testing.assert_array_equal(card.read(3), counter(0, 3))


@pytest.mark.parametrize("raises", [False, True], ids=["normal-exit", "exception"])
def test_leaving_stops_and_closes_once(raises):
    card = corvane.open_card(0)
    calls = CountingLibrary(card._lib)
    card._lib = calls
    with pytest.raises(RuntimeError, match="body") if raises else _nothing():
        with card:
            with card.stream(mode=0, rate=100_000) as stream:
                next(stream)
                if raises:
                    raise RuntimeError("body")
    assert {name: calls.calls.get(name, 0) for name in ("VXR_Start", "VXR_Stop", "VXR_CloseDevice")} == \
        {"VXR_Start": 1, "VXR_Stop": 1, "VXR_CloseDevice": 1}
    assert (stream.closed, card.started, card.closed) == (True, False, True)
    assert not [t for t in threading.enumerate() if t.name.startswith("corvane card")], threading.enumerate()


def test_closing_the_card_closes_its_stream():
    card = corvane.open_card(0)
    stream = card.stream(mode=0, rate=100_000)
    next(stream)
    card.close()
    assert (stream.closed, card.started, card.closed) == (True, False, True)
    with pytest.raises(StopIteration):
        next(stream)


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


@pytest.mark.parametrize("call", [
    lambda card: card.read(10),
    lambda card: card.start(),
    lambda card: card.stop(),
    lambda card: card.configure(0, 48000, 0),
    lambda card: card.stream(),
    lambda card: card.record(0.1),
], ids=["read", "start", "stop", "configure", "stream", "record"])
def test_the_card_is_busy_while_its_stream_is_open(card, call):
    with card.stream(mode=0, rate=100_000) as stream:
        with pytest.raises(corvane.CardBusyError,
                           match="^card 0 has an open stream: close it before you "):
            call(card)
        block = next(stream)
        np.testing.assert_array_equal(block[:, 0], counter(0, len(block)))
    card.start()
    np.testing.assert_array_equal(card.read(3), counter(0, 3))


# Each refusal comes before any call of the library.
@pytest.mark.parametrize("kwargs, error, text", [
    ({"rate": 999}, ValueError, "rate 999 is below 1,000 samples/s"),
    ({"rate": 1_000_001}, ValueError, "rate 1000001 is above the card's 1,000,000 samples/s"),
    ({"rate": 400, "channels": 2}, ValueError,
     "rate 400 frames/s of 2 channels gives the card 0 samples/s; it runs at 1,000 to 1,000,000"),
    ({"rate": 500_500, "channels": 2}, ValueError,
     "rate 500500 frames/s of 2 channels gives the card 1,001,000 samples/s; it runs at 1,000 to 1,000,000"),
    ({"channels": 0}, ValueError, "channels must be 1 to 16, got 0"),
    ({"channels": 17}, ValueError, "channels must be 1 to 16, got 17"),
    ({"block": 0}, ValueError, "block must be 1 to 32,512, got 0"),
    ({"block": 32513}, ValueError, "block must be 1 to 32,512, got 32513"),
    ({"buffer": 0}, ValueError, "buffer must be above 0 and at most 60, got 0"),
    ({"buffer": 61}, ValueError, "buffer must be above 0 and at most 60, got 61"),
    ({"buffer": math.nan}, ValueError, "buffer must be above 0 and at most 60, got nan"),
    ({"buffer": "4"}, TypeError, "buffer must be a number of seconds, got '4'"),
    ({"seconds": -1}, ValueError, "seconds must be above 0, got -1"),
    ({"seconds": math.inf}, ValueError, "seconds must be above 0, got inf"),
    ({"seconds": True}, TypeError, "seconds must be a number of seconds, got True"),
], ids=["rate", "rate-above", "rate-of-channels-below", "rate-of-channels-above", "channels-0",
        "channels-17", "block-0", "block-big", "buffer-0", "buffer-big", "buffer-nan", "buffer-text",
        "seconds-negative", "seconds-inf", "seconds-bool"])
def test_bad_stream_arguments_are_refused(card, kwargs, error, text):
    calls = CountingLibrary(card._lib)
    card._lib = calls
    with pytest.raises(error, match="^" + re.escape(text)):
        card.stream(mode=0, **{"rate": 48000, **kwargs})
    assert (card.started, calls.calls) == (False, {})
    with pytest.raises(corvane.TransferError):
        card.read(1)


def test_a_failed_read_ends_the_stream_after_its_blocks():
    card = corvane.open_card(0)
    calls = CountingLibrary(card._lib)
    card._lib = calls
    with pytest.raises(corvane.TransferError,
                       match=r"^card 0: reading 1000 samples failed \(VXR_DataIn returned 0\) after sample "):
        with card, card.stream(mode=0, rate=10_000, block=1000) as stream:
            seen = 0
            for block in stream:
                np.testing.assert_array_equal(block[:, 0], counter(seen, len(block)))
                seen += len(block)
                if seen == 5000:
                    # Every later request of the reader fails on the dead handle.
                    assert corvane.library().VXR_CloseDevice(card.handle) != 0
    # The stop and the close fail on the dead handle too, and are not tried again.
    assert (seen >= 5000, stream.closed, card.closed, calls.calls["VXR_Stop"], calls.calls["VXR_CloseDevice"]) == \
        (True, True, True, 1, 1), (seen, calls.calls)


# The rate counts frames; the card gets rate × channels samples a second, in
# whole thousands, the frame rate truncated as little as that needs.
@pytest.mark.parametrize("channels, seconds, rate, frames, card_rate", [
    (1, 0.01, 1_000_000, 10_000, 1_000_000),
    (1, 0.1, 44_100, 4_400, 44_100),
    (2, 0.1, 48_500, 4_850, 97_000),
    (4, 0.1, 44_100, 4_400, 176_000),
    (3, 0.01, 333_333, 3_330, 999_000),
    (1, 0.00001, 1000, 1, 1000),
], ids=["mono", "mono-44.1k", "stereo-48.5k", "four-44.1k", "three-at-the-top", "shortest"])
def test_record(card, channels, seconds, rate, frames, card_rate):
    calls = CountingLibrary(card._lib)
    card._lib = calls
    samples = card.record(seconds, mode=0, rate=rate, channels=channels)
    assert (samples.dtype, samples.shape) == (np.int16, (frames, channels))
    np.testing.assert_array_equal(samples.reshape(-1), counter(0, frames * channels))
    assert (calls.last["VXR_Configure"][:3], card.started) == ((0, card_rate, 0), False)
    # The card's last settings hold: mode 0 at the same rate, one channel by default.
    card.record(0.001)
    assert calls.last["VXR_Configure"][:3] == (0, rate, 0)

