#!/bin/sh
# The main job: builds the library for Windows (both bitnesses) and the host,
# then shows where the DLLs are.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
for tree in win64 win32; do
    echo "corvane.dll ($tree): $root/build/$tree/bin/corvane.dll"
done
