#!/bin/sh
# Installs the Debian packages the build and the tests need, once.
# Safe to run again: it does nothing when everything is present.
set -eu

need=""
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

for pkg in cmake g++ clang googletest libgtest-dev libgmock-dev libbenchmark-dev \
           g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386 \
           gnuplot-nox valgrind clang-tidy clang-format libclang-rt-14-dev llvm-14 lld-14 pkgconf \
           python3-pytest python3-numpy python3-soundfile python3-pefile python3-matplotlib python3-pandas ffmpeg \
           python3-websocket \
           python3-pip python3-setuptools python3-wheel python3-venv mono-mcs mono-runtime \
           libboost-dev libcli11-dev nlohmann-json3-dev chromium; do
    have "$pkg" || need="$need $pkg"
done
# The panel's page and browser test come from npm; any Node.js with npm serves.
command -v npm >/dev/null 2>&1 || need="$need nodejs npm"
[ -z "$need" ] && exit 0

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

echo "installing:$need"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -q
# shellcheck disable=SC2086
as_root apt-get install -y -q --no-install-recommends $need
