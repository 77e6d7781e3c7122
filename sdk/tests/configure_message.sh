#!/bin/sh
# Configures the installed C example once with -Dcorvane_SIMULATED=ON and
# once without, and passes when configure says that it links the simulation
# exactly when it does: on Windows with the option only, on Linux always.
# Usage: configure_message.sh SDK_FOLDER WORK_FOLDER windows|linux CMAKE [CONFIGURE_ARG...]
set -u
sdk=$1 work=$2 system=$3 cmake=$4
shift 4
says_simulation="^-- corvane: .*linking the simulation"
mkdir -p "$work"
status=0
for simulated in ON OFF; do
    rm -rf "$work/$simulated"
    if ! "$cmake" -S "$sdk/examples/c" -B "$work/$simulated" -DCMAKE_PREFIX_PATH="$sdk" \
            -Dcorvane_SIMULATED=$simulated "$@" >"$work/$simulated.log" 2>&1; then
        cat "$work/$simulated.log"
        echo "FAIL: configure with corvane_SIMULATED=$simulated failed"
        status=1
        continue
    fi
    said=$(grep -E "$says_simulation" "$work/$simulated.log")
    expected=yes
    [ "$simulated" = OFF ] && [ "$system" = windows ] && expected=no
    if [ "$expected" = yes ] && [ -z "$said" ]; then
        echo "FAIL: configure with corvane_SIMULATED=$simulated does not say that it links the simulation"
        status=1
    elif [ "$expected" = no ] && [ -n "$said" ]; then
        echo "FAIL: configure with corvane_SIMULATED=$simulated says: $said"
        status=1
    else
        echo "corvane_SIMULATED=$simulated: ${said:-no word of the simulation}"
    fi
done
exit $status
