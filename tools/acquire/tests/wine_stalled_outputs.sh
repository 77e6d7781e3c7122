#!/bin/sh
# corvane-acquire.exe as a process under Wine, with outputs that nobody
# reads: standard output into a Linux pipe whose reader stops reading,
# where Wine cannot cancel the write, must be given up 500 ms after a
# second Ctrl-C (SIGINT, which Wine delivers to the console control
# handler) while the WAV is completed, exit 9; and a Linux FIFO given by
# name, which Wine opens at once whether or not anyone reads it, is
# refused before the card opens, exit 2, never reported as written.
# Usage: wine_stalled_outputs.sh x64|x86 TOOL.exe WAV_CHECK.exe
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/scripts/wine-env.sh"
# Either loader runs the program in this very process, so the signal
# reaches it rather than a launcher.
case $1 in
    x64) wine=$wine64 ;;
    x86) wine=wine ;;
    *) echo "usage: $0 x64|x86 TOOL.exe WAV_CHECK.exe" >&2; exit 2 ;;
esac
tool=$2
wav_check=$3

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() {
    echo "FAIL ($case): $*"
    sed 's/^/  stderr: /' err
    exit 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

case="a stalled pipe on standard output"
mkfifo data
"$wine" "$tool" --rate 1000000 -n 100000000 --raw - --wav 測定.wav >data 2>err &
pid=$!
exec 3<data
# The first samples are read, so the run is under way; then no more: the
# pipe fills and the write waits.
dd bs=65536 count=4 iflag=fullblock status=none <&3 >taken
sleep 0.3
kill -INT $pid
sleep 0.3
kill -INT $pid
second=$(now_ms)
while kill -0 $pid 2>/dev/null && [ $(($(now_ms) - second)) -lt 10000 ]; do
    sleep 0.05
done
ended_after=$(($(now_ms) - second))
if kill -0 $pid 2>/dev/null; then
    kill -KILL $pid
    wait $pid || true
    fail "still running ${ended_after} ms after the second interrupt"
fi
status=0
wait $pid || status=$?
exec 3<&-
[ $status -eq 9 ] || fail "exit status $status, not 9"
grep -q "^corvane-acquire: cannot write raw output '-': it took nothing for 500 ms after the interrupts; given up" err ||
    fail "no message that standard output was given up"
grep -q "^partial     standard output: the first [0-9]* samples, all valid; it took nothing after a second interrupt and was given up" err ||
    fail "the summary does not say that standard output was given up"
grep -q "^wrote       測定.wav (WAV)" err || fail "the WAV was not completed"
samples=$(sed -n 's/^corvane-acquire: interrupted after \([0-9]*\) samples.*/\1/p' err)
[ -n "$samples" ] || fail "no 'interrupted after N samples'"
mv 測定.wav plain.wav
"$wine" "$wav_check" plain.wav 1 1000 0 1 "$samples" || fail "the WAV does not hold the $samples samples"
echo "$case: given up ${ended_after} ms after the second interrupt, exit 9, the WAV holds its $samples samples"

case="a FIFO given by name"
rm -f err plain.wav taken
mkfifo lonely
status=0
timeout 60 "$wine" "$tool" -n 1000 --raw lonely --wav a.wav >out 2>err || status=$?
[ $status -eq 2 ] || fail "exit status $status, not 2"
grep -q "^corvane-acquire: cannot write raw output 'lonely': it is a FIFO of the Linux file system" err ||
    fail "the message does not say why the FIFO is refused"
[ ! -s out ] || fail "a summary was printed: $(cat out)"
[ "$(ls)" = "$(printf 'data\nerr\nlonely\nout')" ] || fail "files left: $(ls | tr '\n' ' ')"
echo "$case: refused before the card, exit 2"
