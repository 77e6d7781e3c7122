"""corvane-acquire writes past the 32-bit sizes of WAV: the file must turn
into RF64 and read back whole with libsndfile. Usage: wav_beyond_4gib.py TOOL,
TOOL being the tool on an unpaced card. Its description, after the samples,
counts in the sizes too.

The card's counter mode makes every sample its index mod 65536, so any frame
can be checked without keeping the data. Exit 77 (skipped) when the temporary
folder lacks the room."""
import json
import shutil
import subprocess
import sys
import tempfile

import soundfile

SKIPPED = 77
SAMPLES = 2_150_000_000  # 4.3 GB of data, past the 4 GiB of a RIFF size
# The last sample a plain WAV file holds: its RIFF size at 0xFFFFFFFE.
LAST_PLAIN = (0xFFFFFFFE - 72) // 2 - 1


def counter(n):
    value = n % 65536
    return value - 65536 if value >= 32768 else value


def main(tool):
    folder = tempfile.mkdtemp(prefix="acquire-rf64-")
    try:
        needed = 2 * SAMPLES + (100 << 20)
        free = shutil.disk_usage(folder).free
        if free < needed:
            print(f"skipped: needs {needed / 1e9:.1f} GB free in {folder}, has {free / 1e9:.1f} GB")
            return SKIPPED
        path = f"{folder}/long.wav"
        subprocess.run([tool, "--mode", "0", "-n", str(SAMPLES), "--wav", path], check=True,
                       stdout=subprocess.DEVNULL)
        with open(path, "rb") as raw:
            head = raw.read(16)
        failures = []
        if head[0:4] != b"RF64" or head[12:16] != b"ds64":
            failures.append(f"header starts {head!r}, not RF64 with ds64")
        with soundfile.SoundFile(path) as wav:
            if (wav.format, wav.subtype, wav.channels, wav.samplerate) != ("RF64", "PCM_16", 1, 48000):
                failures.append(f"read as {wav.format} {wav.subtype}, {wav.channels} channels, {wav.samplerate} Hz")
            if wav.frames != SAMPLES:
                failures.append(f"{wav.frames} frames, not {SAMPLES}")
            for first in (0, LAST_PLAIN - 1, SAMPLES - 2):
                wav.seek(first)
                got = [int(v) for v in wav.read(3 if first != SAMPLES - 2 else 2, dtype="int16")]
                wanted = [counter(n) for n in range(first, first + len(got))]
                if got != wanted or not got:
                    failures.append(f"frames from {first}: {got}, not {wanted}")
        # The description follows the samples, counted in the RF64 sizes.
        with open(path, "rb") as raw:
            raw.seek(-65536, 2)
            tail = raw.read()
        comment = tail.find(b"ICMT")
        if comment < 0:
            failures.append("no description after the samples")
        else:
            size = int.from_bytes(tail[comment + 4:comment + 8], "little")
            described = json.loads(tail[comment + 8:comment + 8 + size].split(b"\0")[0])
            if described["end"]["frames"] != SAMPLES or described["end"]["outcome"] != "complete":
                failures.append(f"the description says {described['end']}")
        for failure in failures:
            print("FAIL", failure)
        print(f"{path}: {SAMPLES} samples, {len(failures)} failures")
        return 1 if failures else 0
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
