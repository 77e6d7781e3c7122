#!/bin/sh
# corvane-acquire.exe as a process under Wine, with standard output opened
# by a Linux shell, whose handle shows neither O_APPEND nor a way to cut
# the file back: any name of that file (or CON for the console) is written
# through standard output, never replaced; a WAV there is readable, the
# header up front; a recording until interrupted as WAV there is refused;
# and a full disk leaves whole blocks and the "partial" line.
# Usage: wine_standard_output.sh x64|x86 TOOL.exe WAV_CHECK.exe
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/scripts/wine-env.sh"
case $1 in
    x64) wine=$wine64 ;;
    x86) wine=wine ;;
    *) echo "usage: $0 x64|x86 TOOL.exe WAV_CHECK.exe" >&2; exit 2 ;;
esac
tool=$2
wav_check=$3

dir=$(mktemp -d)
small=$dir/small
mounted=0
cleanup() {
    [ $mounted -eq 0 ] || umount "$small"
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"
case=start
fail() {
    echo "FAIL ($case): $*"
    [ ! -f err ] || sed 's/^/  stderr: /' err
    exit 1
}
run() {
    status=0
    timeout 60 "$wine" "$tool" "$@" 2>err || status=$?
}
expect_files() {
    [ "$(ls)" = "$(printf '%s\n' "$@")" ] || fail "files left: $(ls | tr '\n' ' ')"
}
notes='notes\n'
windows_dir="Z:$(printf '%s' "$dir" | tr / '\\')"

# Every name of the file standard output appends to.
for name in log LOG. 'log  ' "$windows_dir\\log" "\\\\?\\$windows_dir\\log"; do
    case="--raw '$name' >> log"
    printf "$notes" >log
    run -n 1000 --raw "$name" >>log
    [ $status -eq 0 ] || fail "exit status $status"
    [ "$(head -c 6 log)" = "notes" ] || fail "the bytes before are gone: $(head -c 6 log | od -c | head -1)"
    [ "$(wc -c <log)" -eq 2006 ] || fail "log holds $(wc -c <log) bytes, not 6 + 2000"
    grep -Fq "wrote       $name (raw)" err || fail "the summary is not on standard error"
    expect_files err log
done
echo "each name of standard output's file appends to it, never replaces it"

if command -v script >/dev/null && script -qec true typescript >shown 2>&1; then
    rm -f typescript shown
    for name in CON conout\$ con. 'CON ' con.wav '\\.\CON' '\\.\CONOUT$' 'C:\CON'; do
        case="--csv '$name' on a console"
        rm -f err
        script -qec "'$wine' '$tool' -n 10 --csv '$name' 2>err" typescript >shown
        grep -Fq "wrote       $name (CSV)" err || fail "the summary is not on standard error"
        grep -q "^9,0.0001875," typescript || fail "the console did not get the samples"
        rm -f typescript shown
    done
    echo "each name of the console is standard output when that is the console"
else
    rm -f typescript shown
    echo "no script(1) or no pseudo-terminal: the console case is left out"
fi

for before in '' "$notes"; do
    case="--wav - >> out.wav, $(printf "$before" | wc -c) bytes before"
    printf "$before" >out.wav
    run -n 1000 --wav - >>out.wav
    [ $status -eq 0 ] || fail "exit status $status"
    tail -c +$(($(printf "$before" | wc -c) + 1)) out.wav >plain.wav
    "$wine" "$wav_check" plain.wav 1 48 0 1 1000 || fail "the WAV after the bytes before does not read"
    rm plain.wav
done
echo "a WAV appended to standard output reads as its 1000 samples"

case="--continuous --wav - >> out.wav"
printf "$notes" >out.wav
run --continuous --wav - >>out.wav
[ $status -eq 2 ] || fail "exit status $status, not 2"
grep -q "^corvane-acquire: cannot write WAV output '-': it is a file whose writes may all land at its end unseen" err ||
    fail "no message says why"
[ "$(cat out.wav)" = notes ] || fail "out.wav changed"
echo "a WAV until interrupted on standard output that is a file is refused"

mkdir "$small"
if mount -t tmpfs -o size=1m tmpfs "$small" 2>/dev/null; then
    mounted=1
    for format in raw wav csv; do
        case="--$format - >> a full disk"
        rm -f "$small/log"
        printf "$notes" >"$small/log"
        run -n 3000000 "--$format" - >>"$small/log"
        [ $status -eq 9 ] || fail "exit status $status, not 9"
        held=$(sed -n 's/^partial     standard output: the first \([0-9]*\) samples, all valid; writing more failed.*/\1/p' err)
        [ -n "$held" ] || fail "no 'partial' line"
        if [ $format != csv ]; then
            header=0
            if [ $format = wav ]; then
                header=80
                grep -q "; its header, written first, announces 3000000 samples" err ||
                    fail "the summary does not say what the header announces"
            fi
            [ "$(wc -c <"$small/log")" -eq $((6 + header + 2 * held)) ] ||
                fail "the file holds $(wc -c <"$small/log") bytes, not 6 + $header + 2 x $held"
        else
            [ "$(grep -c '^[0-9]' "$small/log")" -eq "$held" ] ||
                fail "the file holds $(grep -c '^[0-9]' "$small/log") lines of samples, not $held"
            [ "$(tail -c 1 "$small/log" | od -An -c | tr -d ' ')" = '\n' ] || fail "the file ends within a line"
        fi
        echo "$case: exit 9, the first $held samples kept whole"
    done
else
    echo "mounting a small file system needs root: the full disk is left out"
fi
