"""Streams and recordings of the simulation build's cards, which run in real
time: mode 0 streams the counter n mod 65536 from the start of the stream."""

import gc
import glob
import math
import os
import re
import sys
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


def assert_stopped(number):
    """The card is stopped, and no stream of this process holds it."""
    with corvane.open_card(number) as card:
        with pytest.raises(corvane.TransferError):
            card.read(1)
        with card.stream(mode=0, rate=1000, seconds=0.002) as stream:
            assert [block[:, 0].tolist() for block in stream] == [[0, 1]]


def consume(stream, pause_every=None, pause=0.0, step=time.sleep):
    """Checks every block against the counter and returns the samples seen;
    runs ``step`` (sleeps) for ``pause`` seconds after each ``pause_every``
    samples."""
    seen = 0
    next_pause = pause_every
    for block in stream:
        assert (block.dtype, block.ndim, block.shape[1]) == (np.int16, 2, stream.channels), block.shape
        flat = block.reshape(-1)
        np.testing.assert_array_equal(flat, counter(seen, flat.size), err_msg=f"block at sample {seen}")
        seen += flat.size
        if next_pause is not None and seen >= next_pause:
            step(pause)
            next_pause += pause_every
    return seen


def test_gapless_through_pauses(card):
    # 10 s at the highest rate to a consumer that sleeps 300 ms every second.
    with card.stream(mode=0, rate=1_000_000, seconds=10) as stream:
        seen = consume(stream, pause_every=1_000_000, pause=0.3)
    assert (seen, stream.lost, stream.position, stream.closed, card.started) == \
        (10_000_000, 0, 10_000_000, True, False)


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


def test_closing_from_another_thread_ends_a_long_block_at_once(card):
    # Blocks of 32.5 s: the consumer waits inside the first when the stream is closed.
    stream = card.stream(mode=0, rate=1000, block=32_512)
    blocks = []
    consumer = threading.Thread(target=lambda: blocks.extend(stream))
    consumer.start()
    time.sleep(0.3)
    began = time.monotonic()
    stream.close()
    consumer.join(10)
    assert (consumer.is_alive(), stream.closed, card.started) == (False, True, False), time.monotonic() - began
    # What had come is handed out, in order.
    np.testing.assert_array_equal(np.concatenate(blocks or [np.empty((0, 1), np.int16)])[:, 0],
                                  counter(0, sum(map(len, blocks))))
    assert stream.position == sum(map(len, blocks)) < 1000, stream.position
    card.start()
    np.testing.assert_array_equal(card.read(3), counter(0, 3))


def test_ctrl_c_ends_a_waiting_stream_and_a_recording(run_python):
    # A block of a second and a recording of ten; SIGINT after a fifth of a
    # second each. The stream goes on where it was.
    program = (
        "import os, signal, threading, time\n"
        "import corvane\n"
        "def interrupted(name, call):\n"
        "    threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()\n"
        "    began = time.monotonic()\n"
        "    try:\n"
        "        call()\n"
        "    except KeyboardInterrupt:\n"
        "        print(f'{name} interrupted after {time.monotonic() - began:.1f} s')\n"
        "with corvane.open_card(0) as card:\n"
        "    with card.stream(mode=0, rate=1000, block=1000) as stream:\n"
        "        interrupted('stream', lambda: next(stream))\n"
        "        block = next(stream)\n"
        "        print(len(block), int(block[0][0]), int(block[-1][0]))\n"
        "    interrupted('record', lambda: card.record(10, mode=0, rate=1000))\n")
    result = run_python(["-c", program])
    assert result.returncode == 0 and re.fullmatch(r"stream interrupted after 0\.[0-9] s\n1000 0 999\n"
                                                   r"record interrupted after 0\.[0-9] s\n", result.stdout), result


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
    assert (calls.calls.get("VXR_CloseDevice"), stream.closed, card.started, card.closed) == (1, True, False, True)
    assert_stopped(0)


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
    lib = corvane.library()
    # Handles count up by 4 and are not used again: the stream's is the next one.
    probe = lib.VXR_OpenDevice(0)
    assert lib.VXR_CloseDevice(probe) != 0
    with pytest.raises(corvane.TransferError,
                       match=r"^card 0: a read failed \(VXR_DataIn returned 0\) after sample "):
        with card, card.stream(mode=0, rate=10_000, block=1000) as stream:
            seen = 0
            for block in stream:
                np.testing.assert_array_equal(block[:, 0], counter(seen, len(block)))
                seen += len(block)
                if seen == 5000:
                    # Every later request of the reading thread fails on the dead handle.
                    assert lib.VXR_CloseDevice(probe + 4) != 0
    assert (seen >= 5000, stream.closed, card.closed) == (True, True, True), seen


# The rate counts frames; the card gets rate × channels samples a second, in
# whole thousands, the frame rate truncated as little as that needs.
@pytest.mark.parametrize("channels, seconds, rate, frames, card_rate", [
    (1, 0.01, 1_000_000, 10_000, 1_000_000),
    (1, 0.1, 44_100, 4_400, 44_000),
    (2, 0.1, 48_500, 4_850, 97_000),
    (4, 0.1, 44_100, 4_400, 176_000),
    (3, 0.01, 333_333, 3_330, 999_000),
    (1, 0.00001, 1000, 1, 1000),
], ids=["mono", "mono-44.1k", "stereo-48.5k", "four-44.1k", "three-at-the-top", "shortest"])
def test_record(card, channels, seconds, rate, frames, card_rate):
    samples, ran_at = card.record(seconds, mode=0, rate=rate, channels=channels, with_rate=True)
    assert (samples.dtype, samples.shape, ran_at * channels, card.started) == \
        (np.int16, (frames, channels), card_rate, False)
    np.testing.assert_array_equal(samples.reshape(-1), counter(0, frames * channels))
    # The card's last settings hold: mode 0 at the same rate, one channel by default.
    again, ran_at = card.record(0.003, with_rate=True)
    assert ran_at == corvane.frame_rate(rate, 1)
    np.testing.assert_array_equal(again[:3, 0], counter(0, 3))



FLOATS = [((n * 7919) % 1_000_003) / 1_000_003 for n in range(1_000_000)]


def sort_floats(seconds):
    """Sorts a million floats again and again for ``seconds``: each sort
    holds the interpreter lock throughout."""
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        sorted(FLOATS)


def count_in_python(seconds):
    end = time.perf_counter() + seconds
    total = 0
    while time.perf_counter() < end:
        total += 1


@pytest.mark.parametrize("step", [sort_floats, count_in_python], ids=["sorted", "python-loop"])
def test_gapless_while_the_consumer_holds_the_interpreter_lock(card, step):
    # 10 s at the highest rate, 0.4 s of holding the lock every second.
    with card.stream(mode=0, rate=1_000_000, seconds=10) as stream:
        seen = consume(stream, pause_every=1_000_000, pause=0.4, step=step)
    assert (seen, stream.lost, stream.position) == (10_000_000, 0, 10_000_000)


def test_a_timeout_raises_and_the_stream_goes_on(card):
    with card.stream(mode=0, rate=1000, block=500, timeout=0.05) as stream:
        with pytest.raises(corvane.StreamTimeout, match="^card 0: no block within 0.05 s$"):
            next(stream)
        assert isinstance(stream.read(timeout=2), np.ndarray)
        with pytest.raises(TimeoutError):
            stream.read(timeout=0)
        block = stream.read()
    np.testing.assert_array_equal(block[:, 0], counter(500, 500))
    assert stream.read(timeout=0) is None


def test_positions_rate_and_start_time(card):
    before = time.time()
    with card.stream(mode=0, rate=44_100, channels=2, block=100, seconds=0.01) as stream:
        blocks = list(stream)
    assert (stream.rate, stream.channels, stream.block_frames) == (44_000, 2, 100)
    assert (stream.position, stream.frame_position, [len(b) for b in blocks]) == (880, 440, [100] * 4 + [40])
    assert before <= stream.start_time <= time.time(), (before, stream.start_time)


def test_a_stream_nobody_holds_is_stopped_when_collected(card):
    for _ in card.stream(mode=0, rate=100_000):
        break
    gc.collect()
    assert card._open_stream() is None
    assert_stopped(0)


def test_a_stream_never_closed_is_stopped_at_exit(run_python):
    program = (
        "import atexit\n"
        "def check():\n"
        "    # Registered before the binding's own exit handler, so run after it.\n"
        "    import corvane\n"
        "    with corvane.open_card(0) as card:\n"
        "        try:\n"
        "            card.read(1)\n"
        "        except corvane.TransferError:\n"
        "            print('stopped', stream.closed)\n"
        "atexit.register(check)\n"
        "import corvane\n"
        "card = corvane.open_card(0)\n"
        "stream = card.stream(mode=0, rate=100_000)\n"
        "next(stream)\n")
    result = run_python(["-c", program])
    assert (result.returncode, result.stdout) == (0, "stopped True\n"), result


def test_a_second_stream_on_the_card_is_refused_whichever_card_object_asks():
    with corvane.open_card(0) as first, corvane.open_card(0) as second:
        with first.stream(mode=0, rate=100_000) as stream:
            for call in (lambda: second.stream(mode=0, rate=1000), lambda: second.record(0.01, mode=0)):
                with pytest.raises(corvane.CardBusyError, match="^card 0 is streamed already in this process"):
                    call()
            np.testing.assert_array_equal(next(stream)[:, 0], counter(0, 10_000))
        # Card 1 is another card.
        with corvane.open_card(1) as other, other.stream(mode=0, rate=1000, seconds=0.002) as stream:
            assert [b[:, 0].tolist() for b in stream] == [[0, 1]]
        np.testing.assert_array_equal(second.record(0.003, mode=0, rate=1000)[:, 0], [0, 1, 2])


def test_two_consumers_take_each_block_once(card):
    with card.stream(mode=0, rate=200_000, block=1000, seconds=1) as stream:
        taken = {0: [], 1: []}

        def take(number):
            for block in stream:
                taken[number].append(block)
        consumers = [threading.Thread(target=take, args=(number,)) for number in taken]
        for consumer in consumers:
            consumer.start()
        for consumer in consumers:
            consumer.join(30)
    blocks = taken[0] + taken[1]
    assert [len(block) for block in blocks] == [1000] * 200, [len(block) for block in blocks]
    # Every sample once: no block twice, none missing.
    samples = np.sort(np.concatenate([block[:, 0].view(np.uint16) for block in blocks]))
    np.testing.assert_array_equal(samples, np.sort(np.arange(200_000) % 65536).astype(np.uint16))
    assert (stream.position, stream.lost) == (200_000, 0)


def counter_gaps(blocks):
    """The counter's jumps in the blocks, in order: how many samples each
    one skipped, modulo 65,536."""
    samples = np.concatenate([block[:, 0] for block in blocks]).view(np.uint16).astype(np.int64)
    steps = np.diff(samples) % 65536
    return [int(step) - 1 for step in steps[steps != 1]]


# The ring holds 0.1 s and the card 0.13 s: a step of 0.4 s each second loses samples.
@pytest.mark.parametrize("step", [time.sleep, sort_floats], ids=["sleep", "sorted"])
@pytest.mark.parametrize("overrun", ["raise", "flag"])
def test_a_ring_smaller_than_the_stall_loses_samples_and_says_how_many(card, step, overrun):
    blocks, gaps, flagged = [], [], []
    with card.stream(mode=0, rate=1_000_000, buffer=0.1, seconds=3, overrun=overrun) as stream:
        next_step = 0
        while True:
            try:
                blocks.append(next(stream))
            except corvane.StreamOverrun as gap:
                assert gap.position == stream.position - gap.lost, (gap.position, stream.position, gap.lost)
                gaps.append(gap)
                continue
            except StopIteration:
                break
            if stream.overflowed:
                flagged.append(stream.lost)
            if stream.position >= next_step:
                step(0.4)
                next_step += stream.rate
    lost = [gap.lost for gap in gaps] if overrun == "raise" else np.diff([0] + flagged).tolist()
    skipped = counter_gaps(blocks)
    assert len(skipped) == len(lost) == 3 and stream.lost == sum(lost), (skipped, lost)
    # The library counts by the card's clock what cannot have been kept: at
    # least what was lost, and, as the recorder's stalling-reader runs allow,
    # at most 40,000 samples less a stall; the counter's jump is what was
    # lost, modulo 65,536.
    for count, counted in zip(skipped, lost):
        missing = count + 65536 * -(-(counted - count) // 65536)
        assert missing - counted <= 40_000, (skipped, lost)
    assert stream.position == sum(map(len, blocks)) + stream.lost >= 3_000_000, stream.position
    if gaps:
        behind = stream.ring_samples + gaps[0].lost
        assert str(gaps[0]) == (
            f"card 0: the consumer fell behind by {behind:,} samples ({behind / 1e6:.3f} s), more than the "
            f"ring's {stream.ring_samples:,} ({stream.ring_samples / 1e6:.3f} s): the {gaps[0].lost:,} "
            f"samples from sample {gaps[0].position:,} on were dropped; the stream goes on after them")



def interpreters():
    """This interpreter, then pyenv's oldest and newest Python the package
    claims, where pyenv has them."""
    found = [pytest.param(sys.executable, id="this-python")]
    root = os.environ.get("PYENV_ROOT") or os.path.expanduser("~/.pyenv")
    for minor in ("3.8", "3.13"):
        versions = sorted(glob.glob(os.path.join(root, "versions", minor + ".*", "bin", "python3")))
        found.append(pytest.param(versions[-1] if versions else None, id="python" + minor))
    return found


LOCK_HOLDING_WITHOUT_NUMPY = """
import sys, time
sys.modules["numpy"] = None
from array import array
import corvane
floats = [((n * 7919) % 1_000_003) / 1_000_003 for n in range(1_000_000)]
counter = array("h", [((n + 32768) % 65536) - 32768 for n in range(65536)]) * 2
seen = 0
with corvane.open_card(0) as card, card.stream(mode=0, rate=1_000_000, seconds=3) as stream:
    for block in stream:
        first = seen % 65536
        if type(block) is not array or block != counter[first:first + len(block)]:
            sys.exit(f"block at sample {seen} is not the counter")
        seen += len(block)
        if seen % 1_000_000 < len(block):
            end = time.perf_counter() + 0.4
            while time.perf_counter() < end:
                sorted(floats)
print(seen, stream.lost)
"""


@pytest.mark.parametrize("python", interpreters())
def test_gapless_without_numpy_while_the_consumer_sorts(run_python, python):
    # 3 s at the highest rate, 0.4 s of sorting every second, blocks of array('h').
    if python is None:
        pytest.skip("pyenv has no such Python here")
    result = run_python(["-c", LOCK_HOLDING_WITHOUT_NUMPY], python=python)
    assert (result.returncode, result.stdout) == (0, "3000000 0\n"), result


def test_a_stream_starts_the_card_afresh_and_leaves_it_stopped(card):
    card.configure(1, 48000, 0)
    card.start()
    card.read(100)
    with card.stream(mode=0, rate=1000, seconds=0.002) as stream:
        assert [block[:, 0].tolist() for block in stream] == [[0, 1]]
    assert not card.started
    assert_stopped(0)
