"""A recording read back by readers written elsewhere: ffprobe for the WAV's
broadcast extension, libsndfile for its samples, json for the description,
pandas for the CSV. The simulated card's mode-1 sine at option 0 peaks at
32767 counts; with a sensitivity of 100 mV/g and a scale of 1 mV a count,
that is 327.67 g. A second run interrupted halfway describes itself so.

Usage: round_trip.py CARD paced|unpaced TOOL [WRAPPER...]: the recorder and
what runs it (wine for the Windows builds), against the card CARD; a card
that is not paced ends any run before an interrupt could come, so the
interrupted run needs one in real time."""
import calendar
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pandas
import soundfile

VOLTS_PER_COUNT = 0.001
VOLTS_PER_G = 0.1
PEAK_G = 32767 * VOLTS_PER_COUNT / VOLTS_PER_G
HALF_A_COUNT_G = 0.5 * VOLTS_PER_COUNT / VOLTS_PER_G
failures = []
CARD = "0"
PACED = True


def check(condition, what):
    if not condition:
        failures.append(what)


def last_description(path):
    with open(path, encoding="utf-8") as text:
        comments = [line for line in text if line.startswith("# ")]
    return json.loads(comments[0][2:]), json.loads(comments[-1][2:])


def wav_tags(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-of", "json", path], capture_output=True,
                           text=True, check=True)
    return json.loads(probe.stdout)["format"].get("tags", {})


def wav_description(path):
    return json.loads(wav_tags(path)["comment"])


# Names relative to the folder, which is the current one, as Windows
# programs under Wine take them.
def record(command, folder, name, seconds, interrupt_after=None):
    args = command + ["--card", CARD, "--mode", "1", "--option", "0", "--rate", "48000", "--seconds", str(seconds),
                      "--sensor", "accel-x:100mV/g", "--volts-per-count", str(VOLTS_PER_COUNT),
                      "--wav", name + ".wav", "--csv", name + ".csv"]
    before = time.time()
    run = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=folder)
    if interrupt_after is not None:
        time.sleep(interrupt_after)
        run.send_signal(signal.SIGINT)
    out, err = run.communicate(timeout=60)
    return run.returncode, out + err, before, os.path.join(folder, name + ".wav"), os.path.join(folder, name + ".csv")


def check_description(description, before, outcome, frames, where):
    start = calendar.timegm(time.strptime(description["start"][:19], "%Y-%m-%dT%H:%M:%S"))
    check(abs(start - before) < 1.5, f"{where}: start {description['start']} is not within a second of {before}")
    end = description["end"]
    check(end["outcome"] == outcome, f"{where}: outcome {end['outcome']}, not {outcome}")
    check(end["frames"] == frames, f"{where}: {end['frames']} frames described, {frames} held")
    check(end["samples_lost"] == 0, f"{where}: {end['samples_lost']} samples lost")
    check(description["setup"]["channels"][0]["sensitivity"] == "100mV/g", f"{where}: setup {description['setup']}")
    check(description["channel_scales"][0]["unit"] == "g", f"{where}: scales {description['channel_scales']}")


def main(command):
    folder = tempfile.mkdtemp(prefix="acquire-round-trip-")
    try:
        return round_trip(command, folder)
    finally:
        shutil.rmtree(folder)


def round_trip(command, folder):
    status, output, before, wav, csv = record(command, folder, "full", 0.5)
    check(status == 0, f"the recording exited {status}: {output}")

    tags = wav_tags(wav)
    day = time.strftime("%Y-%m-%d", time.gmtime(before))
    check(tags.get("date") == day, f"bext date {tags.get('date')}, not {day}")
    check(tags.get("encoded_by", "").startswith("corvane-acquire "), f"bext originator {tags.get('encoded_by')}")
    seconds = int(tags["time_reference"]) / 48000
    check(abs(seconds - before % 86400) < 1.5, f"bext time reference {seconds} s, not about {before % 86400} s")
    described = json.loads(tags["comment"])
    check_description(described, before, "complete", 24000, "WAV")

    samples, rate = soundfile.read(wav, dtype="int16")
    check(rate == 48000 and len(samples) == 24000, f"libsndfile read {len(samples)} frames at {rate}")
    peak_g = max(abs(int(v)) for v in samples) * VOLTS_PER_COUNT / VOLTS_PER_G
    check(abs(peak_g - PEAK_G) <= HALF_A_COUNT_G, f"the WAV peaks at {peak_g} g, not {PEAK_G}")

    table = pandas.read_csv(csv, comment="#")
    check(list(table.columns) == ["frame", "time_s", "accel-x (g)"], f"CSV columns {list(table.columns)}")
    check(len(table) == 24000, f"the CSV has {len(table)} rows")
    csv_peak = table["accel-x (g)"].abs().max()
    check(abs(csv_peak - PEAK_G) <= HALF_A_COUNT_G, f"the CSV peaks at {csv_peak} g, not {PEAK_G}")
    first, last = last_description(csv)
    check(first["end"] is None and first["start"] == last["start"], f"the CSV's first description: {first}")
    check_description(last, before, "complete", 24000, "CSV")

    if not PACED:
        return finish()
    status, output, before, wav, csv = record(command, folder, "cut", 5, interrupt_after=1.0)
    check(status == 10, f"the interrupted recording exited {status}: {output}")
    held = soundfile.info(wav).frames
    check(0 < held < 240000, f"the interrupted WAV holds {held} frames")
    check_description(wav_description(wav), before, "interrupted", held, "interrupted WAV")
    check_description(last_description(csv)[1], before, "interrupted", held, "interrupted CSV")

    return finish()


def finish():
    for failure in failures:
        print("FAIL", failure)
    print(f"round trip through ffprobe, libsndfile, json and pandas: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    CARD = sys.argv[1]
    PACED = sys.argv[2] == "paced"
    sys.exit(main(sys.argv[4:] + [os.path.abspath(sys.argv[3])]))
