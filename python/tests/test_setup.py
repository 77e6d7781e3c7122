"""Streams and recordings in the units of a channel setup, read by the
recording core behind the streaming library: the simulation's mode-1 sine
peaks at 32,767 counts, and mode 0's counter gives every count in turn."""

import json
import math

import numpy as np
import pytest

import corvane

VOLTS_PER_COUNT = 0.000305
G = 9.80665
ACCELEROMETER_AND_MICROPHONE = {
    "card": {"volts_per_count": VOLTS_PER_COUNT},
    "channels": [{"name": "hammer", "sensitivity": "100 mV/g"},
                 {"name": "mic", "sensitivity": "50 mV/Pa"}],
}


@pytest.fixture
def card():
    with corvane.open_card(0) as card:
        yield card


def test_a_stream_gives_float32_in_each_channels_unit_and_keeps_the_counts(card):
    with card.stream(mode=0, rate=24000, channels=3, seconds=0.5, setup=ACCELEROMETER_AND_MICROPHONE) as stream:
        assert stream.units == ("g", "Pa", "V")
        assert stream.scales.names == ("hammer", "mic", "")
        assert stream.scales.sound_pressure == (False, True, False)
        per_count = np.array([VOLTS_PER_COUNT / 0.1, VOLTS_PER_COUNT / 0.05, VOLTS_PER_COUNT])
        np.testing.assert_allclose(stream.scales.per_count, per_count, rtol=1e-15)
        seen = 0
        for block in stream:
            counts = stream.counts
            assert (block.dtype, counts.dtype, block.shape) == (np.float32, np.int16, counts.shape), block.shape
            expected = (np.arange(seen, seen + counts.size) % 65536).astype(np.uint16).view(np.int16)
            np.testing.assert_array_equal(counts.reshape(-1), expected, err_msg=f"block at sample {seen}")
            np.testing.assert_array_equal(block, (counts * per_count).astype(np.float32))
            seen += counts.size
    assert seen == 3 * 12000


def test_a_recording_of_the_sine_peaks_at_full_scale_in_g(card):
    samples, rate = card.record(0.25, mode=1, rate=48000, sensors=["100 mV/g"], volts_per_count=VOLTS_PER_COUNT,
                                with_rate=True)
    assert (samples.dtype, samples.shape, rate) == (np.float32, (12000, 1), 48000)
    half_count = VOLTS_PER_COUNT / 0.1 / 2
    assert abs(samples.max() - 32767 * VOLTS_PER_COUNT / 0.1) < half_count, samples.max()


@pytest.mark.parametrize("given", ["dict", "file", "pairs", "entries"])
def test_the_document_its_file_and_the_keywords_give_the_same_values(card, tmp_path, given):
    path = tmp_path / "setup.json"
    path.write_text(json.dumps(ACCELEROMETER_AND_MICROPHONE), encoding="utf-8")
    forms = {
        "dict": {"setup": ACCELEROMETER_AND_MICROPHONE},
        "file": {"setup": str(path)},
        "pairs": {"sensors": [("hammer", "100 mV/g"), ("mic", "50 mV/Pa")], "volts_per_count": VOLTS_PER_COUNT},
        "entries": {"sensors": ACCELEROMETER_AND_MICROPHONE["channels"], "volts_per_count": VOLTS_PER_COUNT},
    }
    values = card.record(0.01, mode=0, rate=10000, channels=2, **forms[given])
    counts = card.record(0.01, mode=0, rate=10000, channels=2)
    np.testing.assert_array_equal(values, (counts * [VOLTS_PER_COUNT / 0.1, VOLTS_PER_COUNT / 0.05])
                                  .astype(np.float32))


def test_the_keywords_scale_wins_over_the_files_and_a_unit_of_the_same_quantity_is_shown(card, tmp_path):
    path = tmp_path / "setup.json"
    path.write_text(json.dumps({"card": {"volts_per_count": 1},
                                "channels": [{"sensitivity": "100 mV/g", "unit": "m/s^2"}]}), encoding="utf-8")
    with card.stream(mode=0, rate=1000, seconds=0.01, setup=path, volts_per_count=VOLTS_PER_COUNT) as stream:
        assert stream.units == ("m/s\u00b2",)
        assert stream.scales.per_count[0] == pytest.approx(VOLTS_PER_COUNT / 0.1 * G, rel=1e-15)


def test_without_the_cards_scale_values_stay_counts_as_float32(card):
    with card.stream(mode=0, rate=1000, seconds=0.01, sensors=[("hammer", "100 mV/g")]) as stream:
        block = next(stream)
        assert stream.units == ("counts",)
        np.testing.assert_array_equal(block, stream.counts.astype(np.float32))
    with card.stream(mode=0, rate=1000, seconds=0.01) as stream:
        block = next(stream)
        assert (stream.units, stream.scales, block.dtype) == (("counts",), None, np.int16)
        assert stream.counts is block
        assert stream.to_units(block).dtype == np.float32


@pytest.mark.parametrize("kwargs, error, message", [
    ({"sensors": ["0 mV/g"], "volts_per_count": 1}, corvane.SetupError,
     "sensors[0].sensitivity: '0 mV/g' must be a finite number above 0"),
    ({"sensors": [None, "nan mV/g"]}, corvane.SetupError,
     "sensors[1].sensitivity: 'nan mV/g' must be a finite number above 0"),
    ({"sensors": ["10 mV/furlong"]}, corvane.SetupError, "sensors[0].sensitivity: unknown unit 'furlong' (known: "),
    ({"sensors": ["1 mV/g", "1 mV/g", "1 mV/g"]}, corvane.SetupError,
     "channels: describes 3 channels, the run has 2"),
    ({"setup": {"card": {"volts_per_count": 0}}}, corvane.SetupError,
     "card.volts_per_count: must be a number above 0"),
    ({"setup": {"channels": [{"sensitivty": "1 mV/g"}]}}, corvane.SetupError, "channels[0].sensitivty: unknown field"),
    ({"setup": {"card": {"volts_per_count": math.nan}}}, corvane.SetupError,
     "setup: Out of range float values are not JSON compliant"),
    ({"setup": "FILE", "file": "{\"channels\": ["}, corvane.SetupError,
     "setup 'FILE': not JSON: parse error at line 1, column 15: syntax error while parsing value"),
    ({"setup": "FILE", "file": "{\"channels\": [{}, {}, {}]}"}, corvane.SetupError,
     "setup 'FILE': channels: describes 3 channels, the run has 2"),
    ({"volts_per_count": 0}, corvane.SetupError, "volts_per_count must be a number above 0, got 0"),
    ({"volts_per_count": math.inf}, corvane.SetupError, "volts_per_count must be a number above 0, got inf"),
    ({"volts_per_count": True}, corvane.SetupError, "volts_per_count must be a number above 0, got True"),
    ({"setup": {}, "sensors": []}, corvane.SetupError, "give the channels by setup= or by sensors=, not both"),
    ({"sensors": "100 mV/g"}, TypeError, "sensors must be a sequence with one entry per channel, got '100 mV/g'"),
    ({"sensors": [100]}, TypeError, "sensors[0] must be a sensitivity such as '100 mV/g', a (name, sensitivity)"),
    ({"setup": 5}, TypeError, "setup must be the setup document as a dict or the path of its JSON file, got 5"),
], ids=["zero-sensitivity", "nan-sensitivity", "unknown-unit", "more-channels", "zero-scale", "unknown-field",
        "nan-in-dict", "malformed-file", "file-more-channels", "zero-keyword-scale", "infinite-keyword-scale",
        "boolean-keyword-scale", "both", "sensors-string", "sensor-number", "setup-number"])
def test_a_setup_that_cannot_be_used_is_refused_before_the_card_starts(card, tmp_path, kwargs, error, message):
    kwargs = dict(kwargs)
    if kwargs.get("setup") == "FILE":
        path = tmp_path / "setup.json"
        path.write_text(kwargs.pop("file"), encoding="utf-8")
        kwargs["setup"] = str(path)
        message = message.replace("FILE", str(path))
    for start in (lambda: card.stream(mode=0, rate=1000, channels=2, **kwargs),
                  lambda: card.record(0.01, mode=0, rate=1000, channels=2, **kwargs)):
        with pytest.raises(error) as raised:
            start()
        assert str(raised.value).startswith(message), raised.value
        assert not card.started
    # Nothing was left streaming: the next stream starts from the counter's 0.
    with card.stream(mode=0, rate=1000, seconds=0.002) as stream:
        assert next(stream)[:, 0].tolist() == [0, 1]


def test_a_missing_setup_file_raises_the_systems_error(card, tmp_path):
    with pytest.raises(FileNotFoundError):
        card.record(0.01, setup=tmp_path / "absent.json")


def test_records_in_units_without_numpy(run_python):
    program = (
        "import sys\n"
        "sys.modules['numpy'] = None\n"
        "import corvane\n"
        "with corvane.open_card(0) as card:\n"
        "    print(repr(card.record(0.003, mode=0, rate=1000, sensors=['100 mV/g'], volts_per_count=0.5)))\n"
        "    with card.stream(mode=0, rate=1000, channels=2, block=2, seconds=0.002, volts_per_count=0.5) as s:\n"
        "        print([repr(block) for block in s], repr(s.counts))\n")
    result = run_python(["-c", program])
    assert (result.returncode, result.stdout) == \
        (0, "array('f', [0.0, 5.0, 10.0])\n[\"array('f', [0.0, 0.5, 1.0, 1.5])\"] array('h', [0, 1, 2, 3])\n"), result
