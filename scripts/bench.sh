#!/bin/sh
# Runs every benchmark (see bench/README.md): on the host the library against
# raw requests with allocations per call, the library's own instructions per
# request under callgrind, and corvane-acquire's outputs against dd to the
# same folder, the samples the paced card loses against how long the
# outputs stall, the streaming library against the recorder into a pipe,
# the recorder monitoring (a trigger armed, its recording split) against
# a plain recording,
# the Python binding's stream against reads by hand, and
# corvane-panel with a browser attached, with many, with slow pages and
# with a client that never reads; under Wine, both DLLs against raw
# requests on the simulated card's driver.
# Usage: [ACQUIRE_BENCH_DIR=FOLDER] scripts/bench.sh [Google Benchmark options]
# ACQUIRE_BENCH_DIR is where the outputs go (default build/bench): the disk
# to measure. It needs about 1.3 GB free.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
host=$root/build/host/bin
out=$root/build/bench
mkdir -p "$out"

echo "== host: library against raw requests (time per call, median of 10 runs)"
"$host/host_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true "$@"

echo
echo "== host: the library's own instructions per request (callgrind)"
printf '%-18s %10s %14s %12s\n' operation requests instructions per_request
# Collection is on inside the library function and toggled off again inside
# the platform's DeviceIoControl, so only the library's own code is counted.
while read -r function calls samples; do
    name=$function${samples:+/$samples}
    report=$out/callgrind.$function${samples:+-$samples}.out
    entry=$(case $function in
        configure) echo VXR_Configure ;; start) echo VXR_Start ;; stop) echo VXR_Stop ;; datain) echo VXR_DataIn ;;
        esac)
    # shellcheck disable=SC2086
    requests=$(valgrind --tool=callgrind --callgrind-out-file="$report" --collect-atstart=no \
        --toggle-collect="$entry" --toggle-collect=DeviceIoControl \
        "$host/request_cost" "$function" "$calls" $samples 2>/dev/null)
    instructions=$(sed -n 's/^totals: *//p' "$report")
    echo "$name $requests $instructions" | awk '{ printf "%-18s %10d %14d %12.1f\n", $1, $2, $3, $3 / $2 }'
done <<LIST
configure 1000
start 1000
stop 1000
datain 1000 256
datain 100 32512
datain 20 1000000
datain 5 4194304
LIST

echo
echo "== host: corvane-acquire's outputs against dd to the same folder (median of 7 rounds)"
"$host/acquire_bench" "${ACQUIRE_BENCH_DIR:-$out}"

echo
echo "== host: samples the paced card loses against stalls of the outputs (5 s at 1,000,000 samples/s)"
"$host/stall_loss"

echo
echo "== host: the streaming library's CPU time per second of card time against corvane-acquire into a pipe"
"$host/stream_cpu" "$root/build/host/lib/libcorvane.so" "$host/corvane-acquire"

echo
echo "== host: corvane-acquire monitoring (a trigger armed, split every 10 s) against a plain recording"
"$host/monitor_cpu" "$host/corvane-acquire" "${ACQUIRE_BENCH_DIR:-$out}"

echo
echo "== host: the Python binding's CPU time per second of card time at 1,000,000 samples/s (median of 5 rounds)"
CORVANE_LIBRARY="$root/build/host/lib/libcorvane.so" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$root/bench/python_stream.py"

echo
echo "== host: corvane-panel at 1,000,000 samples/s with Chromium attached"
NODE_PATH="$root/build/host/tools/panel/tests/browser/node_modules" node "$root/bench/panel_bench.js" \
    "$host/panel_test_host" "$host/panel_recording_check"

echo
echo "== host: corvane-panel at 1,000,000 samples/s with 1, 10 and 100 browsers, windows of 5 ms to 10 s"
NODE_PATH="$root/build/host/tools/panel/tests/browser/node_modules" node "$root/bench/panel_clients_bench.js" \
    "$host/panel_test_host"

echo
echo "== host: corvane-panel with pages 0, 60 and 200 ms slow per frame, and a client that sends and never reads"
NODE_PATH="$root/build/host/tools/panel/tests/browser/node_modules" node "$root/bench/panel_server_bench.js" \
    "$host/panel_test_host" 60

status=0
for tree in win64 win32; do
    echo
    echo "== $tree under Wine: library against raw requests on the simulated card (31 rounds)"
    arch=""
    [ "$tree" = win32 ] && arch=--x86
    # A prefix of its own, apart from the ones the test runs use.
    export WINEPREFIX="$out/wineprefix-$tree"
    # shellcheck disable=SC2086
    if sh "$root/scripts/simcard.sh" start --cards 0 --unpaced $arch --sys "$root/build/$tree/sim/driver/vxrsim.sys"; then
        WINEDEBUG=-all wine "$root/build/$tree/bin/win_bench.exe" || status=1
    else
        status=1
    fi
    sh "$root/scripts/simcard.sh" stop || status=1
done
exit $status
