#!/bin/sh
# corvane-panel.exe under Wine beside the corvane.dll given (the real one,
# for the card's driver in this prefix, or the simulation DLL), checked
# from the host by wine_check.js; then Ctrl-C must end it cleanly. It must
# name that DLL, as "PATH, PRODUCT VERSION" of its version resource, on
# its console and on the page, and say first when it is the simulation.
# Usage: wine_serve.sh PANEL.exe CORVANE.dll WINE_CHECK.js "PRODUCT VERSION" paced|unpaced
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/scripts/wine-env.sh"
panel=$1
dll=$2
check=$3
product=$4
pace=$5

dir=$(mktemp -d)
pid=""
trap '[ -z "$pid" ] || kill -KILL $pid 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$panel" "$dll" "$dir/"
mkdir "$dir/recordings"
cd "$dir"
# The 64-bit loader runs the program in this very process, so the signal
# reaches it rather than a launcher.
"$wine64" ./corvane-panel.exe --listen 127.0.0.1:0 --folder recordings >out 2>err &
pid=$!
deadline=$(($(date +%s) + 60))
address=""
while [ -z "$address" ]; do
    address=$(sed -n 's/^corvane-panel: the panel is at \(http[^ ]*\)\r*$/\1/p' out)
    if [ -z "$address" ]; then
        if [ "$(date +%s)" -ge $deadline ] || ! kill -0 $pid 2>/dev/null; then
            echo "FAIL: no address within 60 s"
            cat out err
            exit 1
        fi
        sleep 0.2
    fi
done
echo "serving at $address"
status=0
library=$(sed -n 's/^corvane-panel: library \(.*\)\r*$/\1/p' out | tr -d '\r')
case "$library" in
    *'\corvane.dll, '"$product") printf 'ok   the console names the library: %s\n' "$library" ;;
    *) printf 'FAIL: the console names the library "%s", not one ending in %s\n' "$library" "$product"; status=1 ;;
esac
# Beside a simulation DLL the first line says so; beside the card's DLL it
# names the library.
first=$(head -n 1 out | tr -d '\r')
case "$product:$first" in
    *simulation*:'corvane-panel: simulation: '*'\corvane.dll serves simulated cards from inside it and never a card'*) ;;
    *simulation*:*) printf 'FAIL: beside the simulation DLL the first line is "%s"\n' "$first"; status=1 ;;
    *:'corvane-panel: library '*) ;;
    *) printf 'FAIL: beside the card'"'"'s DLL the first line is "%s"\n' "$first"; status=1 ;;
esac
node "$check" "$address" "$library" "$dir/recordings" "$pace" || status=1
kill -INT $pid
exit_status=0
wait $pid || exit_status=$?
pid=""
if [ $exit_status -ne 0 ] || ! grep -q "^corvane-panel: stopped" out; then
    echo "FAIL: after Ctrl-C the panel exited with $exit_status"
    cat out err
    exit 1
fi
echo "ok   Ctrl-C ends the panel cleanly"
exit $status
