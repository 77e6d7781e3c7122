#!/bin/sh
# Runs the SDK README's Visual Studio post-build line with Windows' cmd as
# MSBuild would for one platform, x64 or Win32: its macros given their
# values, the SDK's folder the README's C:\path\to\corvane-sdk. The DLL it
# copies must be the SDK's DLL of that platform.
# Usage: vs_post_build.sh README SDK_FOLDER WORK_FOLDER x64|Win32 [EMULATOR]
set -eu
readme=$1 sdk=$2 work=$3 platform=$4 emulator=${5:-}
case "$platform" in
    x64) target=x64 ;;
    Win32) target=x86 ;;
    *) echo "unknown platform: $platform" >&2; exit 2 ;;
esac
# The Windows name of a folder of this machine, as Wine maps it.
windows_path() { printf 'Z:%s\n' "$1" | tr / '\\'; }

line=$(awk '/^<!-- post-build -->$/ { found = 1; next } found && /^```/ { if (open) exit; open = 1; next }
            open { print; exit }' "$readme")
if [ -z "$line" ]; then
    echo "no post-build line in $readme" >&2
    exit 2
fi
rm -rf "$work"
mkdir -p "$work/out"
export SDK_WINDOWS OUT_WINDOWS TARGET
SDK_WINDOWS=$(windows_path "$(cd "$sdk" && pwd)")
OUT_WINDOWS="$(windows_path "$work/out")\\"
TARGET=$target
printf '%s\n' "$line" | awk '
    function replace(text, from, to,   at, done) {
        done = ""
        while ((at = index(text, from)) > 0) {
            done = done substr(text, 1, at - 1) to
            text = substr(text, at + length(from))
        }
        return done text
    }
    {
        $0 = replace($0, "C:\\path\\to\\corvane-sdk", ENVIRON["SDK_WINDOWS"])
        $0 = replace($0, "$(PlatformTarget)", ENVIRON["TARGET"])
        print replace($0, "$(OutDir)", ENVIRON["OUT_WINDOWS"]) "\r"
    }' >"$work/post-build.bat"
printf "== %s: %s\n" "$platform" "$(cat "$work/post-build.bat")"
(cd "$work" && $emulator cmd /c post-build.bat)
if ! cmp "$sdk/$target/corvane.dll" "$work/out/corvane.dll"; then
    echo "the post-build line of $platform did not copy $target/corvane.dll" >&2
    exit 1
fi
