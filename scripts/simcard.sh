#!/bin/sh
# Runs the simulated card's kernel-mode driver as a service in a Wine prefix,
# so that Windows programs under Wine open the card as \\.\VXR2417qq-N.
# The service lives as long as the prefix's persistent wineserver.
set -eu

usage() {
    cat <<USAGE
usage: $0 start|stop|status [--cards LIST] [--unpaced] [--fifo BYTES] [--seed N] [--x86] [--sys FILE]
  start    (re)create the driver service, on the prefix's wineserver
  stop     stop and delete the service, end the wineserver
  status   print the service state; exit status 0 when it runs
  --cards  card numbers present, comma-separated (default 0)
  --unpaced  cards answer every read at once instead of running in real time
  --fifo   a paced card's FIFO in bytes, a whole number of samples (default 262144)
  --seed   where the transient signal (mode 0, option 1 to 3) has its bursts,
           0 to 4294967295 (default 0)
  --x86    load the 32-bit driver instead of the 64-bit one
  --sys    the driver to load (default: BUILD/sim/driver/vxrsim.sys)
environment:
  WINEPREFIX     prefix to use (default: <checkout>/build/wineprefix)
  SIMCARD_BUILD  build tree holding the driver (default: <checkout>/build/win64,
                 with --x86 <checkout>/build/win32)
  WINE64         64-bit wine loader (default: /usr/lib/wine/wine64, else wine64)
USAGE
    exit 2
}

die() {
    echo "simcard: $*" >&2
    exit 1
}

root=$(cd "$(dirname "$0")/.." && pwd)
service=vxrsim
[ $# -ge 1 ] || usage
action=$1
shift
cards=0
paced=1
fifo=262144
seed=0
x86=0
sys=
while [ $# -gt 0 ]; do
    case $1 in
    --cards) [ $# -ge 2 ] || usage; cards=$2; shift 2 ;;
    --unpaced) paced=0; shift ;;
    --fifo) [ $# -ge 2 ] || usage; fifo=$2; shift 2 ;;
    --seed) [ $# -ge 2 ] || usage; seed=$2; shift 2 ;;
    --x86) x86=1; shift ;;
    --sys) [ $# -ge 2 ] || usage; sys=$2; shift 2 ;;
    *) usage ;;
    esac
done

. "$root/scripts/wine-env.sh"
case $WINEPREFIX in /*) ;; *) die "WINEPREFIX must be an absolute path: $WINEPREFIX" ;; esac
# A 64-bit driver loads only when the 64-bit service tool creates its
# service; a 32-bit one is created by the 32-bit tool, its image in syswow64.
if [ $x86 -eq 1 ]; then
    build=${SIMCARD_BUILD:-$root/build/win32}
    service_tool=wine
    drivers=$WINEPREFIX/drive_c/windows/syswow64/drivers
else
    build=${SIMCARD_BUILD:-$root/build/win64}
    service_tool=$wine64
    drivers=$WINEPREFIX/drive_c/windows/system32/drivers
fi
sys=${sys:-$build/sim/driver/vxrsim.sys}

# Bit N of the mask the driver reads makes card N present.
card_mask() {
    mask=0
    for card in $(echo "$cards" | tr ',' ' '); do
        case $card in [0-9]) ;; *) die "not a card number (0-9): $card" ;; esac
        mask=$((mask | (1 << card)))
    done
    [ $mask -ne 0 ] || die "no card given"
    echo $mask
}

check_fifo() {
    case $fifo in '' | *[!0-9]*) die "not a byte count: $fifo" ;; esac
    [ ${#fifo} -le 10 ] && [ "$fifo" -le 4294967294 ] && [ $((fifo % 2)) -eq 0 ] ||
        die "the FIFO holds an even byte count up to 4294967294: $fifo"
}

check_seed() {
    case $seed in '' | *[!0-9]*) die "not a seed: $seed" ;; esac
    [ ${#seed} -le 10 ] && [ "$seed" -le 4294967295 ] || die "the seed is a whole number up to 4294967295: $seed"
}

state() {
    "$wine64" sc query "$service" 2>/dev/null | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}

# Each query is a Wine program of its own, slow on a busy machine: the
# wait is for a time, not for a number of queries. A driver that is free
# stops within seconds.
state_timeout=60
stop_timeout=15

# Waits until the service is in state $1, for at most $2 seconds.
reach_state() {
    deadline=$(($(date +%s) + $2))
    until [ "$(state)" = "$1" ]; do
        [ "$(date +%s)" -lt $deadline ] || return 1
        sleep 0.1
    done
}

wait_state() {
    reach_state "$1" $state_timeout ||
        die "service $service did not reach state '$1' within $state_timeout s, is '$(state)'"
}

remove_service() {
    case $(state) in
    "") return 0 ;;
    STOPPED) ;;
    *)
        "$wine64" sc stop "$service" >/dev/null || true
        # A program of the prefix that still has a read pending with the
        # driver (a test ended midway) keeps it from unloading: only ending
        # the prefix's processes with their server stops it then.
        reach_state STOPPED $stop_timeout || { end_server && start_server && wait_state STOPPED; }
        ;;
    esac
    "$wine64" sc delete "$service" >/dev/null
    wait_state ""
}

start() {
    mask=$(card_mask)
    check_fifo
    check_seed
    [ -f "$sys" ] || die "no driver at $sys (build the Windows tree or give --sys)"
    # The server of a new prefix's first boot ends with it: a driver
    # started on it times out (error 1053).
    if [ ! -d "$WINEPREFIX/drive_c" ]; then
        make_prefix || die "could not make the Wine prefix $WINEPREFIX"
        end_server
    fi
    start_server || die "could not start a wineserver for $WINEPREFIX"
    # A service left by an earlier run, stopped or not, goes first.
    remove_service
    mkdir -p "$drivers"
    cp "$sys" "$drivers/$service.sys"
    "$service_tool" sc create "$service" type= kernel binPath= "C:\\windows\\system32\\drivers\\$service.sys" >/dev/null
    key="HKLM\\System\\CurrentControlSet\\Services\\$service"
    "$wine64" reg add "$key" /v PresentCards /t REG_DWORD /d "$mask" /f >/dev/null
    "$wine64" reg add "$key" /v Paced /t REG_DWORD /d "$paced" /f >/dev/null
    "$wine64" reg add "$key" /v FifoBytes /t REG_DWORD /d "$fifo" /f >/dev/null
    "$wine64" reg add "$key" /v Seed /t REG_DWORD /d "$seed" /f >/dev/null
    "$service_tool" sc start "$service" >/dev/null || die "service $service did not start"
    wait_state RUNNING
    if [ "$paced" -eq 1 ]; then pacing="paced, FIFO $fifo bytes"; else pacing=unpaced; fi
    echo "simcard: $service running in $WINEPREFIX, cards $cards, $pacing, seed $seed"
}

stop() {
    [ -d "$WINEPREFIX/drive_c" ] || return 0
    remove_service
    end_server
    echo "simcard: $service stopped"
}

status() {
    current=$(state)
    echo "simcard: $service ${current:-not installed}"
    [ "$current" = RUNNING ]
}

case $action in
start) start ;;
stop) stop ;;
status) status ;;
*) usage ;;
esac
