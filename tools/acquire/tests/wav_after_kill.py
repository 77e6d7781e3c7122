"""A WAV .partial that the tool had no chance to complete (SIGKILL) still
reads, in libsndfile and in Python's wave, as every sample written more than
a second before the kill. Usage: wav_after_kill.py TOOL, TOOL being the host
build on its paced card."""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time
import wave

import soundfile

HEADER_BYTES = 80


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for {what}")
        time.sleep(0.02)


def main(tool):
    with tempfile.TemporaryDirectory(prefix="acquire-kill-") as folder:
        target = os.path.join(folder, "k.wav")
        with open(os.path.join(folder, "out"), "wb") as out, open(os.path.join(folder, "err"), "wb") as err:
            run = subprocess.Popen([tool, "--rate", "48000", "-t", "60", "--wav", target], stdout=out, stderr=err)
        try:
            wait_for(lambda: glob.glob(target + ".*.partial"), 10, "the .partial")
            partial = glob.glob(target + ".*.partial")[0]
            wait_for(lambda: os.path.getsize(partial) > HEADER_BYTES + 2 * 48000, 10, "a second of samples")
            time.sleep(1.0)
            held_before = (os.path.getsize(partial) - HEADER_BYTES) // 2
            time.sleep(1.2)
            run.send_signal(signal.SIGKILL)
        finally:
            run.kill()
            run.wait()
        held = (os.path.getsize(partial) - HEADER_BYTES) // 2
        with wave.open(partial, "rb") as reader:
            wave_frames = reader.getnframes()
        sndfile_frames = soundfile.info(partial).frames
        print(f"{held_before} samples written more than a second before the kill, {held} in the file; "
              f"the header says {wave_frames} (wave), {sndfile_frames} (libsndfile)")
        if not held_before <= wave_frames <= held or sndfile_frames != wave_frames:
            sys.exit("the header does not cover what was written")
        data, rate = soundfile.read(partial, dtype="int16")
        if rate != 48000 or len(data) != wave_frames:
            sys.exit(f"libsndfile read {len(data)} frames at {rate}")


if __name__ == "__main__":
    main(sys.argv[1])
