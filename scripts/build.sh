#!/bin/sh
# Configures and builds the host tree and both Windows trees under build/.
# Usage: scripts/build.sh [host|win64|win32 ...]   (default: all three)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc 2>/dev/null || echo 2)
[ $# -eq 0 ] && set -- host win64 win32
for tree in "$@"; do
    case "$tree" in
        host) toolchain="" ;;
        win64) toolchain="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-x86_64.cmake" ;;
        win32) toolchain="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-i686.cmake" ;;
        *) echo "unknown build tree: $tree" >&2; exit 2 ;;
    esac
    # shellcheck disable=SC2086
    cmake -S "$root" -B "$root/build/$tree" $toolchain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build/$tree" -j "$jobs"
done
