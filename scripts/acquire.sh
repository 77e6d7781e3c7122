#!/bin/sh
# The main job: builds the 64-bit Windows tree, serves the simulated card 0
# under Wine, acquires half a second from it with the x64 corvane-acquire.exe
# into out/acquire.wav and out/acquire.csv, and plots the first milliseconds
# of the CSV into out/acquire.png.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "== building the x64 tree (installs what is missing on the first run)"
scripts/build.sh win64 >/dev/null

. "$root/scripts/wine-env.sh"

echo "== starting the simulated card"
scripts/simcard.sh start
trap 'scripts/simcard.sh stop >/dev/null 2>&1 || true' EXIT

mkdir -p out
echo "== corvane-acquire.exe --seconds 0.5 --wav out/acquire.wav --csv out/acquire.csv"
status=0
"$wine64" build/win64/bin/corvane-acquire.exe --seconds 0.5 --wav out/acquire.wav --csv out/acquire.csv \
    </dev/null || status=$?
scripts/simcard.sh stop
trap - EXIT
[ $status -eq 0 ] || { echo "acquire: corvane-acquire.exe failed with exit status $status" >&2; exit $status; }

echo "== plotting the first 5 ms"
gnuplot <<'PLOT'
set terminal pngcairo size 900,420 font "sans,10"
set output "out/acquire.png"
set datafile separator ","
set title "corvane-acquire: card 0, mode 1, 48000 samples/s, first 5 ms"
set xlabel "time (ms)"
set ylabel "sample (signed 16-bit)"
set yrange [-36000:36000]
set grid
set key autotitle columnhead
plot "out/acquire.csv" every ::0::239 using ($2*1000):3 with linespoints pointtype 7 pointsize 0.4
PLOT
echo "wav:  $root/out/acquire.wav"
echo "csv:  $root/out/acquire.csv"
echo "plot: $root/out/acquire.png"
