"""Events read back by readers written elsewhere: the recorder captures the
simulated card's transient signal (mode 0, option 2: bursts on two
channels) on a rising and a falling trigger, writes the whole run as a WAV
beside the events, and libsndfile, pandas and ffprobe check that each event
file is the run's own frames, pre + post of them around a trigger at the
frame where the run's samples cross the level, one event per crossing
outside the hold-off, named as the pattern says.

Usage: events_read_back.py CARD TOOL [WRAPPER...]: the recorder and what runs
it (wine for the Windows builds), against the card CARD."""
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy
import pandas
import soundfile

RATE = 10000
PRE = 200
POST = 300
HOLDOFF = 100
LEVEL = 4000
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def crossings(run):
    """The frames where channel 1 rises to LEVEL or channel 2 falls to
    -LEVEL, and the channel, one per hold-off."""
    first, second = run[:, 0].astype(int), run[:, 1].astype(int)
    rising = numpy.nonzero((first[:-1] < LEVEL) & (first[1:] >= LEVEL))[0] + 1
    falling = numpy.nonzero((second[:-1] > -LEVEL) & (second[1:] <= -LEVEL))[0] + 1
    fired = sorted([(int(f), 1) for f in rising] + [(int(f), 2) for f in falling])
    kept = []
    for frame, channel in fired:
        if not kept or frame >= kept[-1][0] + HOLDOFF:
            kept.append((frame, channel))
    return kept


def main(command, card):
    folder = tempfile.mkdtemp(prefix="events-read-back-")
    try:
        os.mkdir(os.path.join(folder, "ev"))
        # Names relative to the folder, as Windows programs under Wine take them.
        args = command + ["--card", card, "--mode", "0", "--option", "2", "--channels", "2", "--rate", str(RATE),
                          "--seconds", "3", "--trigger", f"1:{LEVEL}", "--trigger", f"2:-{LEVEL}:falling",
                          "--pre", str(PRE / RATE), "--post", str(POST / RATE), "--holdoff", str(HOLDOFF / RATE),
                          "--events", "ev/%Y%m%d/%H%M%S-%3n.wav", "--event-log", "ev/log.csv", "--wav", "all.wav"]
        done = subprocess.run(args, capture_output=True, text=True, cwd=folder, timeout=60)
        if done.returncode != 0:
            print(f"the recorder exited {done.returncode}:\n{done.stdout}{done.stderr}")
            return 1
        run, rate = soundfile.read(os.path.join(folder, "all.wav"), dtype="int16")
        check(rate == RATE, f"the run's rate is {rate}")
        expected = crossings(run)
        check(len(expected) >= 5, f"only {len(expected)} crossings in the run to tell by")
        log = pandas.read_csv(os.path.join(folder, "ev", "log.csv"), keep_default_na=False)
        got = list(zip(log["trigger_frame"], log["channel"]))
        check(got == expected, f"events {got}, the run crosses at {expected}")
        for row in log.itertuples():
            where = f"event {row.number}"
            complete = row.trigger_frame + POST <= len(run)
            check(row.complete == complete, f"{where}: complete {row.complete}")
            check(row.first_frame == row.trigger_frame - PRE, f"{where}: first frame {row.first_frame}")
            samples, rate = soundfile.read(os.path.join(folder, row.file), dtype="int16")
            check(rate == RATE and samples.shape[1] == 2, f"{where}: {rate} frames/s, shape {samples.shape}")
            check(len(samples) == row.frames and (not complete or row.frames == PRE + POST),
                  f"{where}: {len(samples)} frames in the file, {row.frames} logged")
            check(numpy.array_equal(samples, run[row.first_frame:row.first_frame + len(samples)]),
                  f"{where}: the file's samples are not the run's from frame {row.first_frame}")
            channel = row.channel - 1
            check(abs(int(row.peak_counts)) == numpy.abs(samples[:, channel].astype(int)).max(),
                  f"{where}: peak {row.peak_counts}")
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-of", "json",
                                    os.path.join(folder, row.file)], capture_output=True, text=True, check=True)
            description = json.loads(json.loads(probe.stdout)["format"]["tags"]["comment"])
            event = description["event"]
            check(event["trigger_frame"] == row.trigger_frame and event["trigger_index"] == PRE,
                  f"{where}: described as {event}")
            start = datetime.datetime.strptime(description["start"][:19], "%Y-%m-%dT%H:%M:%S")
            name = start.strftime("ev/%Y%m%d/%H%M%S-") + f"{row.number:03d}.wav"
            check(row.file.replace("\\", "/") == name, f"{where}: named {row.file}, not {name}")
    finally:
        shutil.rmtree(folder)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[3:] + [os.path.abspath(sys.argv[2])], sys.argv[1]))
