#!/bin/sh
# Builds the three trees and makes the distributable SDK from them:
# out/sdk/corvane-sdk-VERSION/ and out/corvane-sdk-VERSION.zip, each checked
# to hold every file of the SDK and nothing else.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" host win64 win32

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/host/CMakeCache.txt")
name=corvane-sdk-$version
folder=$root/out/sdk/$name
zip=$root/out/$name.zip
check() { sh "$root/sdk/tests/check_layout.sh" "$1" x64 x86 linux-x86_64; }

rm -rf "$folder" "$zip"
for tree in host win64 win32; do
    cmake --install "$root/build/$tree" --prefix "$folder" --strip >/dev/null
done
check "$folder"
(cd "$root/out/sdk" && cmake -E tar cf "$zip" --format=zip "$name")

# What a user unpacks.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
check "$unpacked/$name"
echo "sdk: $zip"
