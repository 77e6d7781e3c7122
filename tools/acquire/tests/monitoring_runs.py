"""Unattended runs of the recorder against the simulated card's counter
(mode 0, sample n is n mod 65536), as a user meets them: a recording split
into files ended by SIGKILL in the middle, ended by an interrupt while it
also captures events, and split in real time for two minutes. Each file is
read by libsndfile, described by the comment it carries, named as the
pattern says for its start time and number, and the counter runs unbroken
from the first file's first sample through the last one's. Each event the
counter's rising crossings of 10000 make is in the log once, its file holds
the counter from pre before the trigger, and the one the interrupt came in
is completed with what there is and marked so.

Usage: monitoring_runs.py [--pace-card PACE_CARD] CASE [SIGNAL...] -- [WRAPPER...] TOOL:
the recorder and what runs it (the Wine loader for the Windows builds),
under Wine with card 0 made paced for each run by PACE_CARD; CASE is
  killed                 SIGKILL in the middle of the third file, then a run
                         of the same card, which must begin at its first sample
  interrupted SIGNAL...  each signal (INT, TERM, HUP) ends a run in its third file
  real-time              two minutes of the card in real time, split every 10 s
"""
import csv
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

import numpy
import soundfile

PATTERN = "run/%Y%m%d/%H%M%S-%3n.wav"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {seconds} s waiting for {what}")
        time.sleep(0.02)


def pattern_name(pattern, start, number):
    """The name a pattern gives the file that starts at `start` (UTC) and is
    `number`th in the run, written here again from the manual."""
    fields = {"Y": "%04d" % start.year, "m": "%02d" % start.month, "d": "%02d" % start.day,
              "j": "%03d" % start.timetuple().tm_yday, "H": "%02d" % start.hour, "M": "%02d" % start.minute,
              "S": "%02d" % start.second, "f": "%03d" % (start.microsecond // 1000), "%": "%"}

    def expand(match):
        width, letter = match.group(1), match.group(2)
        if letter == "n":
            return "%0*d" % (int(width or 6), number)
        return fields[letter]
    return re.sub(r"%([0-9]*)([A-Za-z%])", expand, pattern)


def parse_time(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)


class Recording:
    """One file of a split run as libsndfile reads it."""

    def __init__(self, folder, path):
        self.path = path
        self.name = os.path.relpath(path, folder).replace(os.sep, "/")
        with soundfile.SoundFile(path) as sound:
            self.rate = sound.samplerate
            self.channels = sound.channels
            self.comment = sound.comment
        self.samples = soundfile.read(path, dtype="int16", always_2d=True)[0].reshape(-1).view(numpy.uint16)
        self.frames = len(self.samples) // max(self.channels, 1)
        self.description = json.loads(self.comment) if self.comment else None
        self.run_started = None


def files_under(folder):
    found = []
    for where, _, names in os.walk(folder):
        found += [os.path.join(where, name) for name in names]
    return sorted(found)


def counter_breaks(samples, first_sample):
    """Where the counter does not run on from sample `first_sample` of the run."""
    expected = (numpy.arange(len(samples), dtype=numpy.uint64) + first_sample) % 65536
    return numpy.flatnonzero(samples.astype(numpy.uint64) != expected)


def check_run(folder, at_least, partial, frames_per_file, channels):
    """The files as a split run leaves them: at least `at_least` complete
    files of frames_per_file frames each (the last perhaps shorter, when
    there is no partial), named by the pattern, then the partial, if any,
    the counter unbroken from the first through the last. A loaded machine
    may have written more of the stream by the time the run ends."""
    paths = files_under(folder)
    partials = [path for path in paths if path.endswith(".partial")]
    whole = [path for path in paths if not path.endswith(".partial") and path.endswith(".wav")]
    check(len(whole) >= at_least, f"{len(whole)} complete files, not {at_least} or more: {paths}")
    check(len(partials) == (1 if partial else 0), f"partial files {partials}")
    check(len(paths) == len(whole) + len(partials), f"files other than the recordings: {paths}")
    recordings = [Recording(os.path.dirname(folder), path) for path in whole]
    recordings.sort(key=lambda recording: (recording.description or {}).get("file_number") or 0)
    first_frame = 0
    for number, recording in enumerate(recordings, start=1):
        where = recording.name
        check(recording.channels == channels, f"{where}: {recording.channels} channels")
        description = recording.description
        if not check(description is not None, f"{where}: no description"):
            continue
        started = parse_time(description["start"])
        expected_name = pattern_name(PATTERN, started, number)
        check(where == expected_name, f"file {number} is {where}, not {expected_name} as its start {started} gives")
        check(description.get("first_frame") == first_frame,
              f"{where}: first frame {description.get('first_frame')}, not {first_frame}")
        check(description.get("file_number") == number, f"{where}: file number {description.get('file_number')}")
        run_started = parse_time(description["run_start"])
        offset = (started - run_started).total_seconds() - first_frame / recording.rate
        check(abs(offset) < 1e-5, f"{where}: starts {offset} s off its first frame's time in the run")
        if number > 1:
            check(run_started == recordings[0].run_started, f"{where}: the run started {run_started}, not "
                  f"{recordings[0].run_started} as the first file says")
        recording.run_started = run_started
        check(description["end"]["frames"] == recording.frames,
              f"{where}: describes {description['end']['frames']} frames, holds {recording.frames}")
        last = number == len(recordings) and not partial
        if last:
            check(0 < recording.frames <= frames_per_file, f"{where}: {recording.frames} frames")
        else:
            check(recording.frames == frames_per_file,
                  f"{where}: {recording.frames} frames, not {frames_per_file}")
        breaks = counter_breaks(recording.samples, first_frame * channels)
        check(len(breaks) == 0, f"{where}: the counter breaks at sample {breaks[:1]} of the file")
        first_frame += recording.frames
    if partial and partials:
        with soundfile.SoundFile(partials[0]) as sound:
            held = sound.frames
        samples = soundfile.read(partials[0], dtype="int16", always_2d=True)[0].reshape(-1).view(numpy.uint16)
        check(0 < held <= frames_per_file, f"the partial {partials[0]} holds {held} frames")
        breaks = counter_breaks(samples, first_frame * channels)
        check(len(breaks) == 0, f"the partial's counter breaks at sample {breaks[:1]}")
    return recordings


def default_interrupts():
    # A run started from a script may inherit them ignored, and the
    # recorder keeps an ignored interrupt ignored.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def start(command, folder, arguments):
    """The recorder in `folder`, which Windows programs under Wine take
    names relative to; standard output and error in files there."""
    for made in ("run", "events"):
        os.makedirs(os.path.join(folder, made))
    with open(os.path.join(folder, "out"), "wb") as out, open(os.path.join(folder, "err"), "wb") as err:
        return subprocess.Popen(command + arguments + ["--wav", PATTERN], stdout=out, stderr=err, cwd=folder,
                                preexec_fn=default_interrupts)


def output_of(folder):
    with open(os.path.join(folder, "out"), encoding="utf-8", errors="replace") as out, \
            open(os.path.join(folder, "err"), encoding="utf-8", errors="replace") as err:
        return out.read() + err.read()


class PacedCard:
    """Under Wine, card 0 of the driver in real time for the run, through
    the card's test control; on the host the recorder's card is paced."""

    def __init__(self, command, pace_card):
        self.wrapper = command[:-1]
        self.pace_card = pace_card
        self.dropped = None

    def __enter__(self):
        if self.pace_card:
            paced = subprocess.run(self.wrapper + [self.pace_card, "0", "paced"], capture_output=True, text=True)
            if paced.returncode != 0:
                raise RuntimeError(f"card 0 cannot be paced: {paced.stdout}{paced.stderr}")
        return self

    def __exit__(self, *_):
        if self.pace_card:
            reset = subprocess.run(self.wrapper + [self.pace_card, "0", "reset"], capture_output=True, text=True)
            check(reset.returncode == 0 and reset.stdout.startswith("dropped "),
                  f"card 0 cannot be reset: {reset.stdout}{reset.stderr}")
            self.dropped = reset.stdout.strip()


def partial_frames(folder):
    partials = [path for path in files_under(os.path.join(folder, "run")) if path.endswith(".partial")]
    try:
        return soundfile.info(partials[0]).frames if len(partials) == 1 else 0
    except (RuntimeError, OSError):
        return 0


def complete_files(folder):
    return [path for path in files_under(os.path.join(folder, "run")) if path.endswith(".wav")]


RATE = 48000
SPLIT_SECONDS = 2


def killed(command, folder, pace_card):
    """SIGKILL in the third file: the two before it complete, the third's
    samples in its .partial up to its last checkpoint; every event that
    ended a second before those is in the log and its file, the one open
    is lost with the run."""
    with PacedCard(command, pace_card):
        run = start(command, folder, ["--mode", "0", "--rate", str(RATE), "--continuous",
                                      "--split", str(SPLIT_SECONDS)] + EVENT_OPTIONS)
        try:
            wait_for(lambda: len(complete_files(folder)) == 2, 20, "two complete files")
            wait_for(lambda: partial_frames(folder) > 0, 5, "the third file's first checkpoint")
            run.send_signal(signal.SIGKILL)
        finally:
            run.kill()
            run.wait()
        held = partial_frames(folder)
    recordings = check_run(os.path.join(folder, "run"), 2, True, SPLIT_SECONDS * RATE, 1)
    check_events(folder, sum(recording.frames for recording in recordings) + held - RATE, "SIGKILL", killed=True)
    # The killed run's waiting read ends with it: the card's next stream
    # is whole from its first sample.
    with PacedCard(command, pace_card):
        after = subprocess.run(command + ["--mode", "0", "--rate", str(RATE), "-n", str(RATE), "--wav", "next.wav"],
                               cwd=folder, capture_output=True, text=True, timeout=30)
    if check(after.returncode == 0, f"the run after the kill: exit {after.returncode}: {after.stderr}"):
        breaks = counter_breaks(Recording(folder, os.path.join(folder, "next.wav")).samples, 0)
        check(len(breaks) == 0, f"the run after the kill: the counter breaks at sample {breaks[:1]}")


# Events on the counter's rising crossings of 10000, at frame 10000 and every
# 65536 frames after it, each a file of pre + post frames; with a post
# longer than the crossings are apart and no hold-off, one is open whenever
# the run is interrupted.
PRE_SECONDS = 0.05
POST_SECONDS = 3
EVENT_OPTIONS = ["--trigger", "1:10000", "--pre", str(PRE_SECONDS), "--post", str(POST_SECONDS), "--holdoff", "0",
                 "--events", "events/%n.wav", "--event-log", "events.csv"]


def check_events(folder, frames_recorded, where, killed=False):
    """Every crossing in the frames recorded is one event of the log, its
    file as the log says; those the run ended within are marked. After a
    kill, those that ended within the frames recorded (fewer than the run
    read) and perhaps some after them, each complete."""
    pre, post = round(PRE_SECONDS * RATE), round(POST_SECONDS * RATE)
    triggers = list(range(10000, frames_recorded, 65536))
    with open(os.path.join(folder, "events.csv"), newline="", encoding="utf-8") as log:
        events = list(csv.DictReader(log))
    logged = [int(event["trigger_frame"]) for event in events]
    if killed:
        ended = [trigger for trigger in triggers if trigger + post <= frames_recorded]
        triggers = list(range(10000, 10000 + 65536 * max(len(logged), 1), 65536))
        check(len(logged) >= len(ended) > 0, f"{where}: events at frames {logged}, ended by then {ended}")
        frames_recorded = logged[-1] + post if logged else 0
    check(logged == triggers, f"{where}: events at frames {logged}, not {triggers}")
    files = files_under(os.path.join(folder, "events"))
    if killed:
        # The kill may have come while the next event's file was written,
        # before its line.
        check(len(events) <= len(files) <= len(events) + 1, f"{where}: event files {files} for {len(events)} events")
    else:
        check(len(files) == len(events), f"{where}: event files {files} for {len(events)} events")
    for event in events:
        trigger = int(event["trigger_frame"])
        name = f"{where}: event {event['number']}"
        complete = trigger + post <= frames_recorded
        frames = pre + post if complete else frames_recorded - (trigger - pre)
        check(event["complete"] == ("true" if complete else "false") and int(event["frames"]) == frames,
              f"{name}: complete {event['complete']} with {event['frames']} frames, of {frames_recorded} recorded")
        path = os.path.join(folder, event["file"])
        if not check(os.path.isfile(path), f"{name}: no file {event['file']}"):
            continue
        recording = Recording(folder, path)
        check(recording.frames == frames, f"{name}: {recording.frames} frames in its file, {frames} in the log")
        breaks = counter_breaks(recording.samples, trigger - pre)
        check(len(breaks) == 0, f"{name}: the counter breaks at sample {breaks[:1]} of its file")
        outcome = recording.description["end"]["outcome"] if recording.description else None
        check(outcome == ("complete" if complete else "interrupted"), f"{name}: outcome {outcome}")


def interrupted(command, folder, pace_card, signal_name):
    """An interrupt in the third file completes it and the events open: every
    file named, none partial, the events open described as interrupted, the
    log whole. SIGINT ends a counted run, which says it was interrupted; the
    others one until interrupted, which that completes."""
    counted = signal_name == "SIGINT"
    length = ["-t", "600"] if counted else ["--continuous"]
    with PacedCard(command, pace_card):
        run = start(command, folder, ["--mode", "0", "--rate", str(RATE), "--split", str(SPLIT_SECONDS)] + length +
                    EVENT_OPTIONS)
        try:
            wait_for(lambda: len(complete_files(folder)) == 2, 20, "two complete files")
            time.sleep(1.0)
            run.send_signal(getattr(signal, signal_name))
            status = run.wait(timeout=20)
        finally:
            run.kill()
            run.wait()
    check(status == (10 if counted else 0), f"{signal_name}: exit status {status}: {output_of(folder)}")
    recordings = check_run(os.path.join(folder, "run"), 3, False, SPLIT_SECONDS * RATE, 1)
    if recordings and recordings[-1].description:
        outcome = recordings[-1].description["end"]["outcome"]
        expected = "interrupted" if counted else "complete"
        check(outcome == expected, f"{signal_name}: the last file's outcome is {outcome}, not {expected}")
    check_events(folder, sum(recording.frames for recording in recordings), signal_name)


def real_time(command, folder, pace_card):
    """Two minutes of the card in real time, split every 10 s: twelve files
    of 10 s each, and nothing dropped by the card's FIFO."""
    rate = 50000
    with PacedCard(command, pace_card) as card:
        run = start(command, folder, ["--mode", "0", "--rate", str(rate), "-t", "120", "--split", "10"])
        try:
            status = run.wait(timeout=180)
        finally:
            run.kill()
            run.wait()
    check(status == 0, f"exit status {status}: {output_of(folder)}")
    check(card.dropped in (None, "dropped 0"), f"the card's FIFO: {card.dropped}")
    recordings = check_run(os.path.join(folder, "run"), 12, False, 10 * rate, 1)
    check(len(recordings) == 12, f"{len(recordings)} files, not 12")
    starts = [parse_time(r.description["start"]) for r in recordings if r.description]
    gaps = [(b - a).total_seconds() for a, b in zip(starts, starts[1:])]
    check(all(abs(gap - 10) < 0.5 for gap in gaps), f"the files start {gaps} s apart")


def main(arguments, command):
    pace_card = None
    if arguments[:1] == ["--pace-card"]:
        pace_card, arguments = arguments[1], arguments[2:]
    case, extra = arguments[0], arguments[1:]
    runs = {"killed": [("killed", lambda folder: killed(command, folder, pace_card))],
            "real-time": [("real-time", lambda folder: real_time(command, folder, pace_card))],
            "interrupted": [(f"SIG{name}", lambda folder, name=name: interrupted(command, folder, pace_card,
                                                                                 f"SIG{name}"))
                            for name in extra]}[case]
    for name, run in runs:
        folder = tempfile.mkdtemp(prefix="acquire-monitoring-")
        try:
            run(folder)
        except (TimeoutError, RuntimeError) as error:
            failures.append(f"{name}: {error}: {output_of(folder)}")
        finally:
            shutil.rmtree(folder)
        print(f"{name}: {len(failures)} failures so far")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    split = sys.argv.index("--")
    sys.exit(main(sys.argv[1:split], sys.argv[split + 1:]))
