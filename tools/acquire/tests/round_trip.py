"""A recording read back by readers written elsewhere: ffprobe for the WAV's
broadcast extension, libsndfile for its samples, json for the description,
pandas for the CSV. The simulated card's mode-1 sine at option 0 peaks at
32767 counts; with a sensitivity of 100 mV/g and a scale of 1 mV a count,
that is 327.67 g. A second recording stopped early describes itself so.

The recording is made by the recorder, or by the panel driven over its
WebSocket as its page drives it: the setup applied, the card started, a
WAV and a CSV recorded, the second pair stopped by Stop recording.

Usage: round_trip.py [--beside LIBRARY] CARD paced|unpaced TOOL [WRAPPER...]:
the recorder or the panel (by its name) and what runs it (a Wine loader for
the Windows builds), against the card CARD; with --beside, a copy of TOOL
beside LIBRARY as its corvane.dll (the simulation DLL, whose cards run in
real time). A card that is not paced ends any run before an interrupt
could come, and runs ahead of the clock that the panel's start times
follow: the interrupted runs, and the panel, need one in real time."""
import calendar
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pandas
import soundfile
import websocket

VOLTS_PER_COUNT = 0.001
VOLTS_PER_G = 0.1
PEAK_G = 32767 * VOLTS_PER_COUNT / VOLTS_PER_G
HALF_A_COUNT_G = 0.5 * VOLTS_PER_COUNT / VOLTS_PER_G
SENSOR = "accel-x:100mV/g"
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


class Take:
    """What one recording of the WAV and the CSV left: each file with the
    time just before it was asked for, and whether the tool said it ended
    as it should."""

    def __init__(self, folder, name, ended_right, said):
        self.wav = os.path.join(folder, name + ".wav")
        self.csv = os.path.join(folder, name + ".csv")
        self.before = {}
        self.ended_right = ended_right
        self.said = said


class Acquire:
    """corvane-acquire writes both files in one run; Ctrl-C interrupts it."""
    name = "corvane-acquire"

    def __init__(self, command, folder):
        self.command = command
        self.folder = folder

    # Names relative to the folder, which is the current one, as Windows
    # programs under Wine take them.
    def record(self, name, seconds, interrupt_after=None):
        args = self.command + ["--card", CARD, "--mode", "1", "--option", "0", "--rate", "48000", "--seconds",
                               str(seconds), "--sensor", SENSOR, "--volts-per-count", str(VOLTS_PER_COUNT),
                               "--wav", name + ".wav", "--csv", name + ".csv"]
        before = time.time()
        run = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=self.folder)
        if interrupt_after is not None:
            time.sleep(interrupt_after)
            run.send_signal(signal.SIGINT)
        out, err = run.communicate(timeout=60)
        wanted = 0 if interrupt_after is None else 10
        take = Take(self.folder, name, run.returncode == wanted, f"exit status {run.returncode}: {out + err}")
        take.before = {"wav": before, "csv": before}
        return take

    def close(self):
        pass


class Panel:
    """corvane-panel records one file at a time, as its page asks: the page's
    requests and the panel's status are JSON over the WebSocket."""
    name = "corvane-panel"

    def __init__(self, command, folder):
        self.folder = folder
        self.process = subprocess.Popen(command + ["--listen", "127.0.0.1:0", "--folder", "."], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, cwd=folder)
        self.output = []
        address = None
        deadline = time.monotonic() + 60
        while address is None and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            self.output.append(line)
            address = re.search(r"the panel is at http://([^/\s]+)/", line)
        if address is None:
            raise RuntimeError("the panel gave no address: " + "".join(self.output))
        host = address.group(1)
        self.socket = websocket.create_connection(f"ws://{host}/ws", timeout=10, origin=f"http://{host}")
        self.status = None
        self.errors = []
        name, sensitivity = SENSOR.split(":")
        setup = {"version": 1, "card": {"volts_per_count": VOLTS_PER_COUNT},
                 "channels": [{"name": name, "sensitivity": sensitivity}]}
        self.send({"do": "setup", "document": json.dumps(setup)})
        self.send({"do": "start", "card": int(CARD), "mode": 1, "rate": 48000, "option": 0, "channels": 1})
        if not self.until(lambda status: status["running"] and "units" in status, 30):
            raise RuntimeError(f"the card did not start with the setup: {self.status}, {self.errors}")

    def send(self, request):
        self.socket.send(json.dumps(request))

    # Reads the panel's messages on the clock until the status it gave
    # last satisfies wanted; frames of the views are passed over.
    def until(self, wanted, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                opcode, data = self.socket.recv_data()
            except websocket.WebSocketTimeoutException:
                continue
            if opcode != websocket.ABNF.OPCODE_TEXT:
                continue
            message = json.loads(data)
            if message["type"] == "status":
                self.status = message
                if wanted(message):
                    return True
            elif message["type"] == "error":
                self.errors.append(message["message"])
        return False

    def record_one(self, take, extension, seconds, stop_after):
        take.before[extension] = time.time()
        self.send({"do": "record", "name": os.path.basename(getattr(take, extension)), "format": extension,
                   "seconds": seconds})
        if not self.until(lambda status: status["recording"]["active"], 10):
            return f"{extension}: the recording did not start: {self.errors}"
        if stop_after is not None:
            time.sleep(stop_after)
            self.send({"do": "stop-recording"})
        self.until(lambda status: not status["recording"]["active"], seconds + 10)
        return "; ".join(self.status["recording"]["outcome"])

    def record(self, name, seconds, interrupt_after=None):
        take = Take(self.folder, name, True, "")
        for extension in ("wav", "csv"):
            said = self.record_one(take, extension, seconds, interrupt_after)
            ended = ("stopped early" if interrupt_after is not None else "recorded, as asked") in said
            take.ended_right = take.ended_right and said.startswith("wrote ") and ended
            take.said += said + "\n"
        return take

    def close(self):
        self.socket.close()
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()


def check_description(description, before, outcome, frames, where):
    start = calendar.timegm(time.strptime(description["start"][:19], "%Y-%m-%dT%H:%M:%S"))
    check(abs(start - before) < 1.5, f"{where}: start {description['start']} is not within a second of {before}")
    end = description["end"]
    check(end["outcome"] == outcome, f"{where}: outcome {end['outcome']}, not {outcome}")
    check(end["frames"] == frames, f"{where}: {end['frames']} frames described, {frames} held")
    check(end["samples_lost"] == 0, f"{where}: {end['samples_lost']} samples lost")
    check(description["setup"]["channels"][0]["sensitivity"] == "100mV/g", f"{where}: setup {description['setup']}")
    check(description["channel_scales"][0]["unit"] == "g", f"{where}: scales {description['channel_scales']}")


def main(command, library):
    folder = tempfile.mkdtemp(prefix="round-trip-")
    tool = None
    try:
        if library:
            program = os.path.join(folder, "program")
            os.mkdir(program)
            shutil.copy(library, os.path.join(program, "corvane.dll"))
            command[-1] = shutil.copy(command[-1], program)
        tool = (Panel if os.path.basename(command[-1]).startswith("corvane-panel") else Acquire)(command, folder)
        return round_trip(tool, folder)
    finally:
        if tool:
            tool.close()
        shutil.rmtree(folder)


def round_trip(tool, folder):
    take = tool.record("full", 0.5)
    check(take.ended_right, f"the recording ended otherwise: {take.said}")

    tags = wav_tags(take.wav)
    before = take.before["wav"]
    day = time.strftime("%Y-%m-%d", time.gmtime(before))
    check(tags.get("date") == day, f"bext date {tags.get('date')}, not {day}")
    check(tags.get("encoded_by", "").startswith(tool.name + " "), f"bext originator {tags.get('encoded_by')}")
    seconds = int(tags["time_reference"]) / 48000
    check(abs(seconds - before % 86400) < 1.5, f"bext time reference {seconds} s, not about {before % 86400} s")
    described = json.loads(tags["comment"])
    check_description(described, before, "complete", 24000, "WAV")
    check(described["tool"]["name"] == tool.name, f"the WAV's tool {described['tool']}")

    samples, rate = soundfile.read(take.wav, dtype="int16")
    check(rate == 48000 and len(samples) == 24000, f"libsndfile read {len(samples)} frames at {rate}")
    peak_g = max(abs(int(v)) for v in samples) * VOLTS_PER_COUNT / VOLTS_PER_G
    check(abs(peak_g - PEAK_G) <= HALF_A_COUNT_G, f"the WAV peaks at {peak_g} g, not {PEAK_G}")

    table = pandas.read_csv(take.csv, comment="#")
    check(list(table.columns) == ["frame", "time_s", "accel-x (g)"], f"CSV columns {list(table.columns)}")
    check(len(table) == 24000, f"the CSV has {len(table)} rows")
    csv_peak = table["accel-x (g)"].abs().max()
    check(abs(csv_peak - PEAK_G) <= HALF_A_COUNT_G, f"the CSV peaks at {csv_peak} g, not {PEAK_G}")
    first, last = last_description(take.csv)
    check(first["end"] is None and first["start"] == last["start"], f"the CSV's first description: {first}")
    check_description(last, take.before["csv"], "complete", 24000, "CSV")

    if not PACED:
        return finish(tool)
    take = tool.record("cut", 5, interrupt_after=1.0)
    check(take.ended_right, f"the interrupted recording ended otherwise: {take.said}")
    held = soundfile.info(take.wav).frames
    check(0 < held < 240000, f"the interrupted WAV holds {held} frames")
    check_description(wav_description(take.wav), take.before["wav"], "interrupted", held, "interrupted WAV")
    rows = len(pandas.read_csv(take.csv, comment="#"))
    check(0 < rows < 240000, f"the interrupted CSV holds {rows} frames")
    check_description(last_description(take.csv)[1], take.before["csv"], "interrupted", rows, "interrupted CSV")

    return finish(tool)


def finish(tool):
    for failure in failures:
        print("FAIL", failure)
    print(f"{tool.name}'s round trip through ffprobe, libsndfile, json and pandas: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    arguments = sys.argv[1:]
    beside = None
    if arguments[0] == "--beside":
        beside = arguments[1]
        arguments = arguments[2:]
    CARD = arguments[0]
    PACED = arguments[1] == "paced"
    sys.exit(main(arguments[3:] + [os.path.abspath(arguments[2])], beside))
