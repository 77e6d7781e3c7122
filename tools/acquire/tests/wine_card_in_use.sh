#!/bin/sh
# Two corvane-acquire.exe processes under Wine on the served card 0, which
# the driver lets both open: the second is refused before it opens the card,
# names the first one's process, exits 3 and leaves its output as it was;
# the first records on alone until interrupted, as if the second had not
# been there.
# Usage: wine_card_in_use.sh TOOL.exe
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/scripts/wine-env.sh"
tool=$1

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
: >first.err
: >second.err
fail() {
    echo "FAIL: $*"
    sed 's/^/  first: /' first.err
    sed 's/^/  second: /' second.err
    exit 1
}

# The first holds the card while its pipe, read here, takes what it reads.
mkfifo data
"$wine64" "$tool" --mode 0 --continuous --raw - >data 2>first.err &
first=$!
exec 3<data
dd bs=65536 count=1 iflag=fullblock status=none <&3 >raw
echo old >second.wav
status=0
"$wine64" "$tool" -n 1000 --wav second.wav >second.out 2>second.err || status=$?
kill -INT $first
cat <&3 >>raw
exec 3<&-
first_status=0
wait $first || first_status=$?

[ $status -eq 3 ] || fail "the second run exited $status, not 3"
grep -q "^corvane-acquire: card 0 is in use by process [0-9][0-9]*; it reads one program at a time" second.err ||
    fail "the second run does not say who has the card"
[ "$(cat second.wav)" = old ] || fail "the second run touched its output"
[ "$(ls)" = "$(printf 'data\nfirst.err\nraw\nsecond.err\nsecond.out\nsecond.wav')" ] ||
    fail "files left: $(ls | tr '\n' ' ')"
[ $first_status -eq 0 ] || fail "the first run exited $first_status"
samples=$(($(wc -c <raw) / 2))
grep -q "^interrupted after $samples " first.err || fail "the first run does not say 'interrupted after $samples'"
# Mode 0 counts from 0: the stream is the first one's alone from its start.
[ "$(od -An -tu2 -N8 raw | tr -s ' ')" = " 0 1 2 3" ] || fail "the first run's samples do not start at 0"
echo "second run refused: $(head -1 second.err); the first ran on to $samples samples"
