#!/bin/sh
# A Wine prefix with no card's driver, for programs that bring their cards
# along (the simulation DLL): made when missing, with a persistent
# wineserver from start to stop.
# Usage: WINEPREFIX=DIR scripts/wineprefix.sh start|stop
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"

die() {
    echo "wineprefix: $*" >&2
    exit 1
}

case $WINEPREFIX in /*) ;; *) die "WINEPREFIX must be an absolute path: $WINEPREFIX" ;; esac
case ${1:-} in
start)
    if [ ! -d "$WINEPREFIX/drive_c" ]; then
        make_prefix || die "could not make the Wine prefix $WINEPREFIX"
        end_server
    fi
    start_server || die "could not start a wineserver for $WINEPREFIX"
    echo "wineprefix: $WINEPREFIX ready, no driver loaded" ;;
stop)
    end_server
    echo "wineprefix: $WINEPREFIX stopped" ;;
*)
    echo "usage: WINEPREFIX=DIR $0 start|stop" >&2
    exit 2 ;;
esac
