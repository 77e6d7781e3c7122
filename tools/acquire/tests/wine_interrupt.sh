#!/bin/sh
# corvane-acquire.exe as a process under Wine: a name outside the code page
# on its command line, raw samples on standard output into a pipe, and
# Ctrl-C, which Wine delivers to the console control handler when the
# process gets SIGINT. Each run must stop the card, complete the WAV and
# say how many samples it holds: exit status 10 for a counted acquisition,
# 0 for one until interrupted.
# Usage: wine_interrupt.sh TOOL.exe WAV_CHECK.exe
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/scripts/wine-env.sh"
tool=$1
wav_check=$2

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() {
    echo "FAIL ($count): $*"
    sed 's/^/  stderr: /' err
    exit 1
}

for case in "-n 100000000:10" "--continuous:0"; do
    count=${case%:*}
    expected=${case#*:}
    rm -f data err raw plain.wav
    mkfifo data
    # The 64-bit loader runs the program in this very process, so the
    # signal reaches it rather than a launcher.
    # shellcheck disable=SC2086
    "$wine64" "$tool" --rate 1000000 $count --raw - --wav 測定.wav >data 2>err &
    pid=$!
    exec 3<data
    dd bs=65536 count=16 iflag=fullblock status=none <&3 >raw
    kill -INT $pid
    cat <&3 >>raw
    exec 3<&-
    status=0
    wait $pid || status=$?

    [ $status -eq "$expected" ] || fail "exit status $status, not $expected"
    samples=$(($(wc -c <raw) / 2))
    grep -q "^interrupted after $samples " err || fail "the summary does not say 'interrupted after $samples'"
    grep -q "^wrote       測定.wav (WAV)" err || fail "the summary on standard error does not name 測定.wav"
    [ "$(ls)" = "$(printf 'data\nerr\nraw\n測定.wav')" ] || fail "files left: $(ls | tr '\n' ' ')"
    # The check program takes a narrow command line: give it a plain name.
    mv 測定.wav plain.wav
    "$wine64" "$wav_check" plain.wav 1 1000 0 1 $samples || fail "the WAV does not hold the $samples samples"
    # The samples follow an 80-byte header; the description follows them.
    tail -c +81 plain.wav | head -c "$(wc -c <raw)" | cmp -s - raw || fail "standard output differs from the WAV's samples"
    echo "$count: interrupted after $samples samples, exit $status; WAV and standard output agree"
done
