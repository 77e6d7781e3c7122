#!/bin/sh
# Builds everything and runs every test: the host suite natively, the
# Windows suites of both bitnesses under Wine, checks that every command
# block the documents mark as tested is run by one of their tests, then
# makes and checks the SDK zip. Ends with the sanitized trees and the
# fuzzers. Runs in the caller's environment; scripts/test.sh runs it in a
# clean one.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"

# Each Windows tree's tests start the simulated card in a Wine prefix of
# that tree's own, and stop it after. A test that hangs fails after ten
# minutes instead of holding the run for CTest's default of 25.
jobs=$(nproc 2>/dev/null || echo 2)
status=0
for tree in host win64 win32; do
    echo "== $tree"
    (cd "$root/build/$tree" && ctest -j "$jobs" --timeout 600 --output-on-failure) || status=1
done
echo "== the documents' tested blocks"
python3 "$root/tests/docs/check_tested_blocks.py" "$root" "$root/build/host" "$root/build/win64" "$root/build/win32" ||
    status=1
echo "== the SDK zip, with the Python wheels (scripts/wheels.sh)"
"$root/scripts/sdk.sh" || status=1
echo "== sanitizers and fuzzing"
"$root/scripts/reliability.sh" || status=1
exit $status
