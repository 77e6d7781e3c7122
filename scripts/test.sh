#!/bin/sh
# Builds everything and runs every test: the host suite natively, the
# Windows suites of both bitnesses under Wine. Ends with CTest's summaries.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"

export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all
if [ ! -d "$WINEPREFIX" ]; then
    wine wineboot --init >/dev/null 2>&1
fi
wineserver -p

jobs=$(nproc 2>/dev/null || echo 2)
status=0
for tree in host win64 win32; do
    echo "== $tree"
    (cd "$root/build/$tree" && ctest -j "$jobs" --output-on-failure) || status=1
done
wineserver -k || true
exit $status
