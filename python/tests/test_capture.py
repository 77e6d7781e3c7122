"""Events captured on a trigger by the streaming library, against mode 0's
counter (frame f of one channel is f mod 65536 as int16): it rises through
a level once a period of 65,536 frames and falls where it wraps from 32,767
to -32,768, so every event's frames and trigger are known."""

import math
import re
import threading
import time

import numpy as np
import pytest

import corvane

PERIOD = 65536
RATE = 1_000_000


def counter(first, count):
    return (np.arange(first, first + count) % PERIOD).astype(np.uint16).view(np.int16)


@pytest.fixture
def card():
    with corvane.open_card(0) as card:
        yield card


def test_each_crossing_is_one_event_with_exactly_pre_and_post_frames(card):
    triggers = [corvane.Trigger(1000), corvane.Trigger(-1000, edge="falling")]
    with card.capture(triggers, pre=0.0001, post=0.0002, mode=0, rate=RATE, seconds=0.2) as capture:
        events = list(capture)
        assert capture.frames_seen == 200_000
    expected = sorted([(1000 + k * PERIOD, 0) for k in range(4) if 1000 + k * PERIOD + 200 <= 200_000] +
                      [(32768 + k * PERIOD, 1) for k in range(3)])
    assert [(event.trigger_frame, triggers.index(event.trigger)) for event in events] == expected
    for event in events:
        assert (event.first_frame, event.pre_frames, event.frames, event.complete, event.channel) == \
            (event.trigger_frame - 100, 100, 300, True, 0), event
        assert event.samples.shape == (300, 1)
        np.testing.assert_array_equal(event.samples[:, 0], counter(event.first_frame, 300))
        assert event.samples[event.pre_frames, 0] == (1000 if event.trigger.edge == "rising" else -32768)
        assert event.time == pytest.approx(capture.stream.start_time + event.trigger_frame / RATE)
    assert capture.closed and not card.started


def test_every_burst_of_the_transient_signal_is_one_event_at_its_first_frame(card):
    # Mode 0 at option 1: decaying bursts on a floor of at most 16 counts,
    # the same stream at every start. A burst is loud for at most 8 ms and
    # the next begins at least 32 ms after it, so loud samples more than
    # 20 ms apart begin a burst.
    rate, hold = 48000, 0.02
    recorded = card.record(2.0, mode=0, rate=rate, option=1)[:, 0]
    loud = np.flatnonzero(np.abs(recorded.astype(np.int32)) >= 4000)
    bursts = loud[np.insert(np.diff(loud) > hold * rate, 0, True)].tolist()
    assert len(bursts) >= 3, bursts
    triggers = [corvane.Trigger(4000), corvane.Trigger(-4000, edge="falling")]
    with card.capture(triggers, pre=0.1, post=0.1, holdoff=hold, mode=0, rate=rate, option=1,
                      seconds=2.0) as capture:
        events = list(capture)
    assert [event.trigger_frame for event in events] == bursts
    for event in events:
        assert (event.pre_frames, event.frames == 9600) == (4800, event.complete), event
        np.testing.assert_array_equal(event.samples[:, 0],
                                      recorded[event.first_frame:event.first_frame + event.frames])
        assert abs(int(event.samples[event.pre_frames, 0])) >= 8192, event


def test_a_level_in_the_channels_unit_and_the_events_values_in_it(card):
    # A count is 0.01 g: 10 g is 1000 counts.
    with card.capture(corvane.Trigger(10.0), pre=0.00005, post=0.00005, mode=0, rate=RATE, seconds=0.07,
                      sensors=[("hammer", "100 mV/g")], volts_per_count=0.001) as capture:
        events = list(capture)
    assert [event.trigger_frame for event in events] == [1000, 1000 + PERIOD]
    event = events[0]
    assert (event.unit, event.peak, event.peak_frame) == ("g", 1049, 1049)
    assert event.peak_value == pytest.approx(10.49)
    assert event.values.dtype == np.float32
    np.testing.assert_allclose(event.values[:, 0], counter(950, 100) * 0.01, rtol=1e-6)


def test_a_trigger_on_another_channel_and_the_hold_off_joining_triggers(card):
    # Two channels share the counter: frame f is (2f, 2f + 1).
    triggers = [corvane.Trigger(1001, channel=1), corvane.Trigger(1201, channel=1)]
    with card.capture(triggers, pre=0.0, post=0.001, holdoff=0.001, mode=0, rate=RATE // 2, channels=2,
                      seconds=0.08) as capture:
        events = list(capture)
    assert [(event.trigger_frame, event.channel, event.joined, event.frames) for event in events] == \
        [(500, 1, 1, 500), (500 + PERIOD // 2, 1, 1, 500)]
    np.testing.assert_array_equal(events[0].samples.reshape(-1), counter(1000, 1000))


def test_an_rms_trigger_fires_where_the_windows_rms_first_reaches_the_level(card):
    window = 100
    squares = counter(0, 20_000).astype(np.float64) ** 2
    rms = np.sqrt(np.convolve(squares, np.ones(window), "valid") / window)
    expected = int(np.argmax(rms >= 5000)) + window - 1
    with card.capture(corvane.Trigger(5000, window=window / RATE), pre=0.0, post=0.00001, mode=0, rate=RATE,
                      seconds=0.02) as capture:
        assert [event.trigger_frame for event in capture] == [expected]


def test_an_event_the_stream_ends_within_comes_with_what_there_is_and_the_end_stops_the_card(card):
    capture = card.capture(1000, pre=0.0001, post=0.001, mode=0, rate=RATE, seconds=0.0011)
    events = list(capture)
    assert [(event.first_frame, event.frames, event.complete) for event in events] == [(900, 200, False)]
    assert capture.closed and not card.started
    assert capture.read() is None


def test_waits_run_out_and_a_close_from_another_thread_ends_the_iteration(card):
    # Option 3's sine peaks at 4,096: the level is never reached.
    with card.capture(10000, post=0.01, mode=1, rate=48000, option=3) as capture:
        with pytest.raises(corvane.StreamTimeout, match=r"^card 0: no event within 0.2 s$"):
            capture.read(timeout=0.2)
        with pytest.raises(corvane.CardBusyError, match="blocks go to its capture"):
            capture.stream.read()
        closer = threading.Timer(0.2, capture.close)
        began = time.monotonic()
        closer.start()
        assert list(capture) == []
        closer.join()
        assert time.monotonic() - began < 5
    assert capture.closed and not card.started


@pytest.mark.parametrize("trigger, kwargs, error, message", [
    (corvane.Trigger(40000), {}, ValueError,
     "card 0: trigger 1: the level 40000 counts is out of the channel's range, -32768 to 32767 counts"),
    (corvane.Trigger(400.0), {"sensors": [("hammer", "100 mV/g")], "volts_per_count": 0.001}, ValueError,
     "card 0: trigger 1: the level 400 g is out of the channel's range, -327.68 to 327.67 g"),
    (corvane.Trigger(-0.5, window=0.01), {"volts_per_count": 0.5}, ValueError,
     "card 0: trigger 1: the RMS level -0.5 V is out of the channel's range, above 0 to 16384 V"),
    (corvane.Trigger(1, channel=2), {"channels": 2}, ValueError,
     "trigger 1: channel 2 is beyond the stream's 2 (0 to 1)"),
    (1000, {"post": 0}, ValueError, "post must be above 0, got 0"),
    (1000, {"pre": -1}, ValueError, "pre must be above 0, got -1"),
    (1000, {"holdoff": math.nan}, ValueError, "holdoff must be above 0, got nan"),
    (1000, {"pre": 1e12}, MemoryError, "card 0: events of 1e+12 + 0.1 s do not fit in memory"),
    (1000, {"post": 1e300}, MemoryError, "card 0: events of 0 + 1e+300 s do not fit in memory"),
    ("1000", {}, TypeError, "trigger must be a corvane.Trigger, a level, or a list of Triggers, got '1000'"),
    (1000, {"sensors": ["0 mV/g"]}, corvane.SetupError, "sensors[0].sensitivity: '0 mV/g' must be a finite"),
], ids=["level-beyond-a-sample", "level-beyond-the-full-scale-in-g", "rms-level-below-zero-in-volts", "channel-beyond", "no-post", "negative-pre", "nan-holdoff", "beyond-memory",
        "beyond-int64",
        "trigger-string", "bad-setup"])
def test_settings_that_cannot_work_are_refused_and_the_card_is_left_stopped(card, trigger, kwargs, error, message):
    with pytest.raises(error) as raised:
        card.capture(trigger, mode=0, rate=1000, **kwargs)
    assert str(raised.value).startswith(message), raised.value
    assert not card.started
    with card.stream(mode=0, rate=1000, seconds=0.002) as stream:
        assert next(stream)[:, 0].tolist() == [0, 1]


@pytest.mark.parametrize("given, message", [
    ({"level": math.inf}, "level must be a finite number, got inf"),
    ({"level": 1, "channel": -1}, "channel must be a channel's index from 0, got -1"),
    ({"level": 1, "edge": "up"}, "edge must be one of 'rising', 'falling', 'both', got 'up'"),
    ({"level": 1, "window": 0}, "window must be a number of seconds above 0, got 0"),
    ({"level": 1, "window": 0.1, "edge": "falling"}, "an RMS trigger (window=) has no edge"),
], ids=["infinite-level", "negative-channel", "unknown-edge", "empty-window", "rms-with-edge"])
def test_a_trigger_that_cannot_work_is_refused(given, message):
    with pytest.raises(ValueError) as raised:
        corvane.Trigger(**given)
    assert str(raised.value).startswith(message), raised.value


def test_captures_without_numpy(run_python):
    # 3 V is 6 counts, first reached by channel 0's 2f at frame 3.
    program = (
        "import sys\n"
        "sys.modules['numpy'] = None\n"
        "import corvane\n"
        "with corvane.open_card(0) as card:\n"
        "    with card.capture(3, pre=0.002, post=0.002, mode=0, rate=1000, channels=2, seconds=0.01,\n"
        "                      volts_per_count=0.5) as capture:\n"
        "        for event in capture:\n"
        "            print(event.trigger_frame, repr(event.samples), repr(event.values), event.peak_value)\n")
    result = run_python(["-c", program])
    assert (result.returncode, result.stdout) == \
        (0, "3 array('h', [2, 3, 4, 5, 6, 7, 8, 9]) array('f', [1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5]) 4.0\n"), \
        result


def test_ctrl_c_ends_a_wait_for_an_event_and_the_capture_goes_on(run_python):
    # The counter reaches 1000 after a second at 1,000 frames/s; SIGINT after
    # a fifth of a second. The event still comes, whole.
    program = (
        "import os, signal, threading, time\n"
        "import corvane\n"
        "with corvane.open_card(0) as card:\n"
        "    with card.capture(1000, pre=0.01, post=0.01, mode=0, rate=1000) as capture:\n"
        "        threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()\n"
        "        began = time.monotonic()\n"
        "        try:\n"
        "            next(capture)\n"
        "        except KeyboardInterrupt:\n"
        "            print(f'interrupted after {time.monotonic() - began:.1f} s')\n"
        "        event = next(capture)\n"
        "        print(event.trigger_frame, event.samples[:, 0].tolist() == list(range(990, 1010)))\n")
    result = run_python(["-c", program])
    assert result.returncode == 0 and re.fullmatch(r"interrupted after 0\.[0-9] s\n1000 True\n", result.stdout), \
        result
