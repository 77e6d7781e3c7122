#!/usr/bin/env python3
"""Acquires samples from a Corvane card and prints a short summary.

    acquire.py [--card N] [--mode N] [--rate N] [--option N] [--samples N] [--block N]

It opens the card, configures and starts it, reads the samples block by
block into one preallocated buffer, stops and closes it. It imports the
corvane package from PYTHONPATH, or else from the python/ folder of the SDK
it is in.

Exit status as corvane-acquire's: 0 done, 2 bad arguments, 3 no such card,
4 configure, 5 start, 6 read, 7 stop, 8 close failed.
"""

import argparse
import sys
import time
from array import array
from pathlib import Path

try:
    import corvane
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
    import corvane

EXIT_STATUS = {
    corvane.CardNotFound: 3,
    corvane.ConfigureError: 4,
    corvane.StartError: 5,
    corvane.TransferError: 6,
    corvane.StopError: 7,
    corvane.CloseError: 8,
}


def in_range(low, high):
    def parse(text):
        value = int(text)
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"{value} is outside {low} to {high}")
        return value
    return parse


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Acquire samples from a Corvane card.")
    parser.add_argument("--card", type=in_range(0, 9), default=0, help="card number, 0 to 9")
    parser.add_argument("--mode", type=in_range(0, 4), default=1, help="mode, 0 to 4")
    parser.add_argument("--rate", type=in_range(1000, 1000000), default=48000,
                        help="samples per second, 1,000 to 1,000,000")
    parser.add_argument("--option", type=in_range(0, 3), default=0, help="option, 0 to 3")
    parser.add_argument("--samples", type=in_range(1, 2000000000), default=48000,
                        help="samples to read")
    parser.add_argument("--block", type=in_range(1, 1 << 24), default=32512,
                        help="samples per read")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    card_rate = args.rate // 1000 * 1000
    # Signed, as the card sends its waveforms in two's complement.
    block = array("h", [0]) * min(args.block, args.samples)
    view = memoryview(block)
    done = reads = total = 0
    low, high = 32767, -32768
    try:
        with corvane.open_card(args.card) as card:
            card.configure(args.mode, args.rate, args.option)
            card.start()
            began = time.perf_counter()
            while done < args.samples:
                count = min(len(block), args.samples - done)
                card.read(count, out=block)
                part = view[:count]
                low, high, total = min(low, min(part)), max(high, max(part)), total + sum(part)
                done += count
                reads += 1
            elapsed = time.perf_counter() - began
            card.stop()
    except corvane.CorvaneError as error:
        print(f"acquire.py: {error}", file=sys.stderr)
        if isinstance(error, corvane.TransferError):
            print(f"acquire.py: {done} of {args.samples} samples arrived", file=sys.stderr)
        return EXIT_STATUS.get(type(error), 1)

    rate_note = "" if card_rate == args.rate else f" (asked for {args.rate})"
    print(f"card {args.card}: mode {args.mode}, option {args.option}, "
          f"{card_rate} samples/s{rate_note}")
    print(f"samples     {done} in {reads} read{'s' if reads != 1 else ''} of up to {len(block)}")
    print(f"bytes       {2 * done}")
    print(f"time        {elapsed:.3f} s")
    print(f"minimum     {low}")
    print(f"maximum     {high}")
    print(f"mean        {total / done:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
