#!/bin/sh
# The SDK's C# as the README gives it, with Mono against the simulation
# build and the streaming library: the README's csharp commands in a copy of
# the SDK (they build CorvaneCard.dll and save the declarations), then a
# test program of each compiled against them and run, and the stream
# example. Exits with 77 when Mono is not installed.
# Usage: csharp.sh README SDK_FOLDER WORK_FOLDER LIBRARY_FOLDER
set -eu
readme=$1 sdk=$2 work=$3 library=$4
tests=$(cd "$(dirname "$0")" && pwd)

for program in mcs mono; do
    if ! command -v $program >/dev/null; then
        echo "left out: $program is not installed (scripts/install-deps.sh installs Mono)"
        exit 77
    fi
done
sh "$tests/readme_commands.sh" "$readme" csharp "$sdk" "$work"
copy=$work/sdk
mcs -warnaserror -r:"$copy/CorvaneCard.dll" -out:"$work/CardTest.exe" "$tests/csharp/CardTest.cs" "$tests/csharp/Checks.cs"
mcs -warnaserror -r:"$copy/CorvaneCard.dll" -out:"$work/StreamTest.exe" "$tests/csharp/StreamTest.cs" "$tests/csharp/Checks.cs"
mcs -warnaserror -r:"$copy/CorvaneCard.dll" -out:"$work/Stream.exe" "$copy/examples/csharp/Stream.cs"
mcs -warnaserror -out:"$work/DeclarationsTest.exe" "$tests/csharp/DeclarationsTest.cs" "$copy/NativeMethods.cs"
cp "$copy/CorvaneCard.dll" "$work/"
export LD_LIBRARY_PATH="$library${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
mono "$work/CardTest.exe"
mono "$work/StreamTest.exe"
mono "$work/DeclarationsTest.exe"
# The SDK's stream example: a second of simulated card 0, nothing lost.
mono "$work/Stream.exe" 0 1 | tee "$work/stream.out"
grep -q '^second 1: from -32767 to 32767$' "$work/stream.out"
grep -q '^card 0: [0-9]* frames at 48000 frames/s, 0 samples lost$' "$work/stream.out"
