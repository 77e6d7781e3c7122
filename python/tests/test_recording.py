"""read_recording on what the recorder wrote: every format of one run reads
back as the same counts, in the units of its setup, with its description."""

import datetime
import os
import subprocess

import numpy as np
import pytest

import corvane

ACQUIRE = os.environ.get("CORVANE_ACQUIRE")
pytestmark = pytest.mark.skipif(not ACQUIRE, reason="needs CORVANE_ACQUIRE, the recorder of a host tree")

# A count is 0.5 mV: 5 mg on the accelerometer, 10 mPa on the microphone.
SETUP = ["--sensor", "accel-x:100mV/g", "--sensor", "mic:50mV/Pa", "--volts-per-count", "0.0005"]


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    folder = tmp_path_factory.mktemp("recorded")
    before = datetime.datetime.now(datetime.timezone.utc)
    subprocess.run([ACQUIRE, "--mode", "1", "--channels", "2", "--rate", "24000", "-n", "9600", *SETUP,
                    "--wav", str(folder / "run.wav"), "--csv", str(folder / "run.csv"),
                    "--raw", str(folder / "run.raw")], check=True, capture_output=True)
    return folder, before


@pytest.mark.parametrize("name, kind", [("run.wav", "wav"), ("run.csv", "csv"), ("run.raw", "raw")])
def test_every_format_reads_back_with_its_description(recorded, name, kind):
    folder, before = recorded
    recording = corvane.read_recording(folder / name)
    assert (recording.format, recording.rate, recording.channels, recording.frames) == (kind, 24000, 2, 4800)
    assert recording.units == ["g", "Pa"]
    assert abs(recording.start - before) < datetime.timedelta(seconds=2), recording.start
    assert recording.description["end"]["outcome"] == "complete"
    assert recording.description["setup"]["channels"][1]["name"] == "mic"
    wav = corvane.read_recording(folder / "run.wav")
    np.testing.assert_array_equal(recording.counts, wav.counts)
    values = recording.values()
    assert values.dtype == np.float32 and values.shape == (4800, 2)
    np.testing.assert_allclose(values[:, 0], wav.counts[:, 0] * 0.005, rtol=1e-6, atol=1e-7)
    np.testing.assert_allclose(values[:, 1], wav.counts[:, 1] * 0.01, rtol=1e-6, atol=1e-7)


def test_a_csv_in_counts_reads_back_in_units_too(tmp_path):
    subprocess.run([ACQUIRE, "--mode", "1", "--channels", "2", "-n", "200", *SETUP, "--csv-counts",
                    "--csv", str(tmp_path / "counts.csv"), "--wav", str(tmp_path / "counts.wav")],
                   check=True, capture_output=True)
    recording = corvane.read_recording(tmp_path / "counts.csv")
    assert (tmp_path / "counts.csv").read_text().splitlines()[1] == "frame,time_s,ch1,ch2"
    np.testing.assert_array_equal(recording.counts, corvane.read_recording(tmp_path / "counts.wav").counts)
    assert recording.units == ["g", "Pa"]


def test_a_file_that_is_no_recording_is_refused(tmp_path):
    (tmp_path / "notes.raw").write_bytes(b"\x00\x01")
    with pytest.raises(corvane.RecordingError, match="notes.raw.json cannot be read"):
        corvane.read_recording(tmp_path / "notes.raw")
    (tmp_path / "short.wav").write_bytes(b"RIFF\x04\x00\x00\x00WAVE")
    with pytest.raises(corvane.RecordingError, match="without its format or data chunk"):
        corvane.read_recording(tmp_path / "short.wav")
