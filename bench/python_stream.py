"""CPU time of the Python binding per second of card time, streaming the
simulation build's card 0 in real time at 1,000,000 samples/s into numpy:
card.stream() (the streaming library's native thread and ring, a copy per
block into a new array) against the same loop written by hand around
read(out=) into one block, and against one read(out=) per second of
samples, where Python does next to nothing.

The process's CPU time counts every thread, the simulated card's among
them, so the differences between the ways are what the binding costs.
PACKAGE_FOLDER is the folder holding the corvane package to measure, by
default this checkout's python/: an older package, extracted with
`git archive COMMIT python | tar -x -C FOLDER`, is measured as FOLDER/python.

Usage: CORVANE_LIBRARY=build/host/lib/libcorvane.so python3 bench/python_stream.py [SECONDS] [ROUNDS]
       [PACKAGE_FOLDER]
"""

import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, sys.argv[3] if len(sys.argv) > 3 else str(Path(__file__).resolve().parent.parent / "python"))

import corvane  # noqa: E402

RATE = 1_000_000
BLOCK = 32512


def by_stream(card, seconds):
    samples = 0
    with card.stream(mode=0, rate=RATE, block=BLOCK, seconds=seconds) as stream:
        for block in stream:
            samples += block.size
    return samples, stream.lost


def by_reads(card, seconds, block):
    total = round(seconds * RATE)
    out = np.empty(block, np.int16)
    card.configure(0, RATE, 0)
    card.start()
    for first in range(0, total, block):
        card.read(min(block, total - first), out=out)
    card.stop()
    return total, 0


WAYS = {"card.stream()": by_stream,
        "read(out=) by hand": lambda card, seconds: by_reads(card, seconds, BLOCK),
        "read(out=) per second": lambda card, seconds: by_reads(card, seconds, RATE)}


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    results = {name: [] for name in WAYS}
    with corvane.open_card(0) as card:
        for _ in range(rounds):
            for name, way in WAYS.items():
                cpu, wall = time.process_time(), time.perf_counter()
                samples, lost = way(card, seconds)
                cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
                if samples != round(seconds * RATE) or lost:
                    sys.exit(f"{name}: {samples} samples, {lost} lost")
                results[name].append((cpu / seconds, wall / seconds))
    print(f"{seconds:g} s at {RATE:,} samples/s, median of {rounds} rounds, ways in turn")
    print(f"{'way':<24} {'CPU s per card s':>17} {'wall s per card s':>18}")
    for name, rows in results.items():
        print(f"{name:<24} {statistics.median(r[0] for r in rows):>17.3f} "
              f"{statistics.median(r[1] for r in rows):>18.3f}")


if __name__ == "__main__":
    main()
