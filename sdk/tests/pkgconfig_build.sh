#!/bin/sh
# Builds the C example as a MinGW user does, with the flags that the SDK's
# pkg-config file gives, and puts the DLL beside the program.
# Usage: pkgconfig_build.sh C_COMPILER SDK_FOLDER PART OUTPUT_FOLDER
set -eu
cc=$1 sdk=$2 part=$3 out=$4
# Only the SDK's own pkg-config files, none of the machine's.
PKG_CONFIG_LIBDIR=$sdk/$part/pkgconfig
export PKG_CONFIG_LIBDIR
unset PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs corvane)
rm -rf "$out"
mkdir -p "$out"
# shellcheck disable=SC2086
"$cc" -Wall -Werror -o "$out/corvane_example.exe" "$sdk/examples/c/acquire.c" $flags
cp "$sdk/$part/corvane.dll" "$out/"
