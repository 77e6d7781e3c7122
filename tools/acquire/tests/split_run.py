"""corvane-acquire splits a recording into files. Usage: split_run.py TOOL, TOOL
being the tool on an unpaced card, which answers every read at once.

- A day of the counter at 1,000 frames/s split every 60 s: 1,440 WAV files,
  each read whole by libsndfile, the counter unbroken from each file to the
  next, each file's description giving its number, its first frame in the run
  and its own start, and its name the pattern's for that start.
- --keep 5 leaves this run's 5 newest files (a raw file with its description)
  and never a file it did not write, though its name matches the pattern.
- Bad forms of --split, --keep, --keep-free and the patterns: exit 2, nothing
  written.
- A full disk, in WAV, CSV and raw: the files before complete, the last one's
  samples kept with its description: failed, why, and the frames it holds."""
import datetime
import json
import os
import subprocess
import sys
import tempfile

import numpy
import soundfile

RATE = 1000
FILE_SECONDS = 60
FILES = 1440
FILE_FRAMES = RATE * FILE_SECONDS
WAV_HEADER_BYTES = 80


def counter(first, count):
    return (numpy.arange(first, first + count, dtype=numpy.int64) % 65536).astype(numpy.uint16).view(numpy.int16)


def description_of(path):
    """The JSON of a WAV file's LIST/INFO comment."""
    with open(path, "rb") as wav:
        data = wav.read()
    at = data.rindex(b"ICMT") + 8
    return json.loads(data[at:data.index(b"\0", at)])


def utc(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)


def run(tool, args, cwd):
    return subprocess.run([tool, *args], cwd=cwd, capture_output=True, text=True)


def check_day(tool, folder, failures):
    done = run(tool, ["--mode", "0", "--rate", str(RATE), "--seconds", str(FILES * FILE_SECONDS), "--split",
                      str(FILE_SECONDS), "--wav", "day/%Y%m%d/%H%M%S-%n.wav"], folder)
    if done.returncode != 0:
        failures.append(f"day run: exit {done.returncode}: {done.stderr}")
        return
    names = sorted(os.path.relpath(os.path.join(top, name), os.path.join(folder, "day"))
                   for top, _, files in os.walk(os.path.join(folder, "day")) for name in files)
    if len(names) != FILES:
        failures.append(f"day run: {len(names)} files, not {FILES}: {names[:3]}...")
        return
    run_start = None
    by_number = {}
    for name in names:
        description = description_of(os.path.join(folder, "day", name))
        by_number[description["file_number"]] = (name, description)
    if sorted(by_number) != list(range(1, FILES + 1)):
        failures.append(f"day run: file numbers {sorted(by_number)[:3]}..., not 1 to {FILES}")
        return
    for number in range(1, FILES + 1):
        name, description = by_number[number]
        path = os.path.join(folder, "day", name)
        first = (number - 1) * FILE_FRAMES
        run_start = run_start or description["run_start"]
        start = utc(description["start"])
        expected_start = utc(run_start) + datetime.timedelta(seconds=first / RATE)
        expected_name = f"{start:%Y%m%d}/{start:%H%M%S}-{number:06d}.wav"
        facts = (description["first_frame"], description["run_start"], description["end"]["frames"],
                 description["end"]["outcome"], name)
        if facts != (first, run_start, FILE_FRAMES, "complete", expected_name) or start != expected_start:
            failures.append(f"file {number}: first frame, run start, frames, outcome, name {facts}, start {start}; "
                            f"expected {(first, run_start, FILE_FRAMES, 'complete', expected_name)}, "
                            f"{expected_start}")
            return
        with soundfile.SoundFile(path) as wav:
            shape = (wav.format, wav.subtype, wav.channels, wav.samplerate, wav.frames)
            if shape != ("WAV", "PCM_16", 1, RATE, FILE_FRAMES):
                failures.append(f"{name}: read as {shape}")
                return
            samples = wav.read(dtype="int16")
        wrong = numpy.flatnonzero(samples != counter(first, FILE_FRAMES))
        if wrong.size:
            failures.append(f"{name}: frame {first + wrong[0]} of the run is {samples[wrong[0]]}, "
                            f"not {counter(first + wrong[0], 1)[0]}")
            return
    if f"split       {FILES} files of each output" not in done.stdout:
        failures.append(f"day run: summary {done.stdout[-300:]!r}")


def check_keep(tool, folder, failures):
    keep = os.path.join(folder, "keep")
    os.mkdir(keep)
    foreign = os.path.join(keep, "000002.wav")
    with open(foreign, "w") as file:
        file.write("a file this run did not write\n")
    done = run(tool, ["--mode", "0", "--rate", str(RATE), "--seconds", "10", "--split", "1", "--keep", "5",
                      "--wav", "keep/%n.wav", "--raw", "keep/%n.raw"], folder)
    if done.returncode != 0:
        failures.append(f"--keep: exit {done.returncode}: {done.stderr}")
        return
    left = sorted(os.listdir(keep))
    expected = sorted(["000002.wav"] + [f"{n:06d}.{kind}" for n in range(6, 11)
                                        for kind in ("wav", "raw", "raw.json")])
    if left != expected:
        failures.append(f"--keep 5 left {left}, not {expected}")
    with open(foreign) as file:
        if file.read() != "a file this run did not write\n":
            failures.append("--keep 5 changed the foreign file")
    removed = [line for line in done.stdout.splitlines() if line.startswith("removed")]
    if len(removed) != 10 or not all("--keep 5" in line for line in removed):
        failures.append(f"--keep 5 logged {removed}")
    if "another file took the name" not in done.stdout or "000002 (2).wav" not in done.stdout:
        failures.append(f"--keep 5: the second file's name was not said: {done.stdout}")
    for n in range(6, 11):
        samples, _ = soundfile.read(os.path.join(keep, f"{n:06d}.wav"), dtype="int16")
        if not numpy.array_equal(samples, counter((n - 1) * RATE, RATE)):
            failures.append(f"--keep 5: file {n} does not hold frames {(n - 1) * RATE} on")


def check_csv(tool, folder, failures):
    """A CSV file's frame and time columns count from the run's start."""
    os.mkdir(os.path.join(folder, "csv"))
    done = run(tool, ["--mode", "0", "--rate", str(RATE), "--seconds", "3", "--split", "1", "--csv", "csv/%n.csv"],
               folder)
    for number in (1, 2, 3):
        path = os.path.join(folder, "csv", f"{number:06d}.csv")
        rows = [line for line in open(path).read().splitlines() if not line.startswith("#")] \
            if os.path.exists(path) else []
        first = (number - 1) * RATE
        expected = ["frame,time_s,ch1", f"{first},{first // RATE}.0000000,{first}"]
        if done.returncode != 0 or rows[:2] != expected or len(rows) != RATE + 1:
            failures.append(f"CSV file {number}: exit {done.returncode}, {len(rows)} lines from {rows[:2]}, "
                            f"not {expected}")


BAD = [
    (["--split", "60", "--wav", "out/same.wav"], "same name"),
    (["--split", "0.5", "--wav", "out/%Y%m%d-%H%M%S.wav"], "same name"),
    (["--continuous", "--split", "60", "--wav", "out/%H%M%S.wav"], "same name"),
    (["--split", "60", "--wav", "out/%Y/../../%n.wav"], "climbs out"),
    (["--split", "60", "--wav", "out/%q-%n.wav"], "unknown field '%q'"),
    (["--split", "60", "--wav", "out/%n.wav%"], "lone '%'"),
    (["--split", "60", "--wav", "out/%n/"], "names a folder"),
    (["--split", "60", "--wav", "out/%n.wav", "--csv", "out/%n.wav"], "two outputs"),
    (["--split", "0", "--wav", "out/%n.wav"], "--split must be"),
    (["--split", "-5", "--wav", "out/%n.wav"], "--split must be"),
    (["--split", "nan", "--wav", "out/%n.wav"], "--split must be"),
    (["--split", "1.5GiB", "--wav", "out/%n.wav"], "--split must be"),
    (["--split", "10parsecs", "--wav", "out/%n.wav"], "--split must be"),
    (["--split", "1B", "--channels", "2", "--wav", "out/%n.wav"], "less than one frame"),
    (["--split", "60"], "needs an output"),
    (["--split", "60", "--wav", "-"], "standard output is not a file"),
    (["--keep", "5", "--wav", "out/%n.wav"], "give --split too"),
    (["--keep-free", "1GiB", "--wav", "out/%n.wav"], "give --split too"),
    (["--split", "60", "--keep", "0", "--wav", "out/%n.wav"], "--keep must be"),
    (["--split", "60", "--keep-free", "10s", "--wav", "out/%n.wav"], "--keep-free must be a size"),
]


def check_bad(tool, folder, failures):
    bad = os.path.join(folder, "bad")
    os.mkdir(bad)
    os.mkdir(os.path.join(bad, "out"))
    for args, says in BAD:
        done = run(tool, ["--mode", "0", "--rate", str(RATE), *args], bad)
        made = [os.path.join(top, name) for top, folders, files in os.walk(bad) for name in folders + files]
        if done.returncode != 2 or says not in done.stderr or made != [os.path.join(bad, "out")]:
            failures.append(f"{args}: exit {done.returncode}, made {made}, said {done.stderr!r}; "
                            f"expected exit 2, nothing made, {says!r}")


def check_fifo(tool, folder, failures):
    """A name of the pattern that is a FIFO is refused before the card."""
    fifos = os.path.join(folder, "fifo")
    os.mkdir(fifos)
    os.mkfifo(os.path.join(fifos, "000001"))
    done = run(tool, ["--mode", "0", "--rate", str(RATE), "--split", "60", "--wav", "fifo/%n"], folder)
    if done.returncode != 2 or "not a file" not in done.stderr or os.listdir(fifos) != ["000001"]:
        failures.append(f"a FIFO: exit {done.returncode}, said {done.stderr!r}, left {os.listdir(fifos)}")


FULL_DISK = """mount -t tmpfs -o size=300k tmpfs "$1" || exit 77
cd "$2" && "$3" --mode 0 --rate 1000 --seconds 1000 --split 10 --$5 "$6/%n.$5"
status=$?
cp -a "$1"/. "$4"/
exit $status"""


def wav_frames(path):
    with soundfile.SoundFile(path) as wav:
        return wav.read(dtype="int16")


def csv_frames(path):
    rows = [line for line in open(path).read().splitlines() if not line.startswith("#")][1:]
    return numpy.array([int(row.split(",")[2]) for row in rows], dtype=numpy.int16)


def csv_description(path):
    return json.loads([line for line in open(path).read().splitlines() if line.startswith("# ")][-1][2:])


def raw_description(path):
    with open(path + ".json") as sidecar:
        return json.load(sidecar)


# The samples of each format, and the description that ends it.
FULL_DISK_FORMATS = [
    ("wav", wav_frames, description_of),
    ("csv", csv_frames, csv_description),
    ("raw", lambda path: numpy.fromfile(path, dtype="<i2"), raw_description),
]


def check_full_disk(tool, folder, failures):
    """A disk that fills ends the run: the files before complete, the last one's
    samples in its .partial with a header to match and, where whole frames at
    its end made room for it, the description: failed for lack of space, with
    the frames it holds. Needs a small file system of its own, mounted where
    only this test sees it."""
    for extension, frames_of, describe in FULL_DISK_FORMATS:
        full = os.path.join(folder, "full-" + extension)
        kept = os.path.join(folder, "kept-" + extension)
        os.mkdir(full)
        os.mkdir(kept)
        try:
            done = subprocess.run(["unshare", "-m", "sh", "-c", FULL_DISK, "sh", full, folder, tool, kept, extension,
                                   os.path.basename(full)], capture_output=True, text=True)
        except FileNotFoundError:
            print("no unshare: the full disk is left out")
            return
        if done.returncode == 77 or "unshare failed" in done.stderr:
            print(f"a file system of its own cannot be mounted here: the full disk is left out ({done.stderr.strip()})")
            return
        names = sorted(os.listdir(kept))
        partial = [name for name in names if name.endswith(".partial")]
        complete = [name for name in names if name.endswith("." + extension)]
        if done.returncode != 9 or len(partial) != 1 or not complete or "No space left" not in done.stderr:
            failures.append(f"full disk {extension}: exit {done.returncode}, left {names}, said {done.stderr!r}")
            continue
        frames = 0
        for name in complete + partial:
            samples = frames_of(os.path.join(kept, name))
            if not numpy.array_equal(samples, counter(frames, len(samples))) or \
                    (name in complete) != (len(samples) == 10 * RATE):
                failures.append(f"full disk {extension}: {name} holds {len(samples)} frames, "
                                f"not the counter from {frames}")
            frames += len(samples)
        try:
            end = describe(os.path.join(kept, partial[0]))["end"]
        except (ValueError, IndexError, OSError) as error:
            end = repr(error)
        if len(samples) == 0 or not isinstance(end, dict) or end["outcome"] != "failed" or \
                "No space left" not in end["why"] or end["frames"] != len(samples):
            failures.append(f"full disk {extension}: {partial[0]} holds {len(samples)} frames and ends {end}")
        if f"partial     {os.path.join(full, partial[0])}: the first" not in done.stdout:
            failures.append(f"full disk {extension}: summary {done.stdout[-400:]!r}")


def main(tool):
    failures = []
    with tempfile.TemporaryDirectory(prefix="acquire-split-") as folder:
        os.mkdir(os.path.join(folder, "day"))
        check_day(tool, folder, failures)
        check_keep(tool, folder, failures)
        check_csv(tool, folder, failures)
        check_bad(tool, folder, failures)
        check_fifo(tool, folder, failures)
        check_full_disk(tool, folder, failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
