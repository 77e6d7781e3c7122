#!/bin/sh
# Builds the three trees and makes the distributable SDK from them:
# out/sdk/corvane-sdk-VERSION/ with the binding's wheels (scripts/wheels.sh)
# and out/corvane-sdk-VERSION.zip, each checked
# to hold every file of the SDK and nothing else; then runs the README's
# commands that need no card's driver from the unpacked zip.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" host win64 win32

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/host/CMakeCache.txt")
name=corvane-sdk-$version
folder=$root/out/sdk/$name
zip=$root/out/$name.zip
check() { sh "$root/sdk/tests/check_layout.sh" "$1" x64 x86 linux-x86_64 "wheels-$version"; }

rm -rf "$folder" "$zip"
for tree in host win64 win32; do
    cmake --install "$root/build/$tree" --prefix "$folder" --strip >/dev/null
done
sh "$root/scripts/wheels.sh" "$folder"
check "$folder"
(cd "$root/out/sdk" && cmake -E tar cf "$zip" --format=zip "$name")

# What a user unpacks.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
check "$unpacked/$name"
# The zip's wheels are the ones wheels.sh checked.
for wheel in "$folder"/python/*.whl; do
    cmp "$wheel" "$unpacked/$name/python/${wheel##*/}"
done

# The README's commands that need no card's driver, as written, from the
# unpacked SDK: the simulation DLLs under Wine in a prefix without one. The
# README says `python` and names no CMake toolchain, as on Windows; here
# the environment provides them.
export WINEPREFIX="$root/build/wineprefix-sdk"
sh "$root/scripts/wineprefix.sh" start >/dev/null
trap 'sh "$root/scripts/wineprefix.sh" stop >/dev/null; rm -rf "$unpacked"' EXIT
mkdir "$unpacked/bin"
ln -s /usr/bin/python3 "$unpacked/bin/python"
status=0
readme() {
    scenario=$1
    shift
    what="$scenario${1:+ with ${1%%=*} $(basename "${1#*=}")}"
    log=$unpacked/readme-$scenario.log
    if env PATH="$unpacked/bin:$PATH" PYTHONDONTWRITEBYTECODE=1 "$@" sh "$root/sdk/tests/readme_commands.sh" \
        "$unpacked/$name/README.md" "$scenario" "$unpacked/$name" "$unpacked/readme/$scenario" wine >"$log" 2>&1; then
        echo "sdk: README commands of $what passed"
    else
        cat "$log"
        echo "sdk: README commands of $what failed" >&2
        status=1
    fi
}
for scenario in python python-simulated python-wheel cmake-linux snippet-linux mingw-x64-simulated \
    mingw-x86-simulated cross-x64-simulated cross-x86-simulated acquire-x64-simulated acquire-x86-simulated; do
    readme "$scenario"
done
readme cmake-simulated CMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake"
readme cmake-simulated CMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
[ $status -eq 0 ] || exit 1
echo "sdk: $zip"
