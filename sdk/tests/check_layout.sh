#!/bin/sh
# Checks that an SDK folder holds exactly the files of the given parts
# (x64, x86, linux-x86_64, and wheels-VERSION for the binding's wheels of
# that version) and of every SDK, each one non-empty. Each binary comes with
# its debug information, FILE.debug.
# Usage: check_layout.sh SDK_FOLDER PART...
set -eu
sdk=$1
shift

expected=$(mktemp)
actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
{
    printf '%s\n' README.md LICENSE THIRD-PARTY-NOTICES.txt CHANGELOG.md include/corvane.h include/corvane_stream.h \
        docs/recorder.md docs/panel.md docs/simulated-card.md docs/recording-description.md docs/panel.png python/README.md \
        cmake/corvaneConfig.cmake cmake/corvaneConfigVersion.cmake \
        dotnet/CorvaneCard.cs toolchains/mingw.cmake toolchains/mingw-x64.cmake toolchains/mingw-x86.cmake \
        examples/c/CMakeLists.txt examples/c/acquire.c examples/c/reader_thread.c examples/c/stream.c examples/csharp/Stream.cs \
        examples/python/acquire.py \
        python/corvane/__init__.py python/corvane/_capture.py python/corvane/_card.py python/corvane/_errors.py \
        python/corvane/_identity.py python/corvane/_loader.py python/corvane/_recording.py python/corvane/_setup.py \
        python/corvane/_stream.py python/corvane/_streaming.py python/corvane/_version.py python/corvane/py.typed
    for part in "$@"; do
        case "$part" in
            x64|x86)
                for file in corvane.dll corvane.lib libcorvane.dll.a corvane.def pkgconfig/corvane.pc \
                    corvane-acquire.exe corvane-panel.exe sim/corvane.dll sim/corvane-acquire.exe \
                    sim/corvane-panel.exe corvane_stream.dll corvane_stream.lib libcorvane_stream.dll.a \
                    corvane_stream.def sim/corvane_stream.dll; do
                    echo "$part/$file"
                    case "$file" in *.dll|*.exe) echo "$part/$file.debug" ;; esac
                done ;;
            linux-*) printf '%s\n' "$part/libcorvane.so" "$part/libcorvane.so.debug" "$part/libcorvane_stream.so" \
                "$part/libcorvane_stream.so.debug" ;;
            wheels-*)
                # The Linux wheel's tag is the manylinux one its library calls for.
                linux_tag=$(python3 "$(dirname "$0")/../../scripts/check_wheels.py" --linux-tag \
                    "$sdk/linux-x86_64/libcorvane.so" "$sdk/linux-x86_64/libcorvane_stream.so")
                for platform in win_amd64 win32 "$linux_tag"; do
                    echo "python/corvane-${part#wheels-}-py3-none-$platform.whl"
                done ;;
            *) echo "unknown part: $part" >&2; exit 2 ;;
        esac
    done
} | sort >"$expected"
(cd "$sdk" && find . -type f | sed 's|^\./||') | sort >"$actual"

status=0
if ! diff "$expected" "$actual" >/dev/null; then
    echo "files missing from $sdk:"; comm -23 "$expected" "$actual" | sed 's/^/  /'
    echo "files $sdk should not have:"; comm -13 "$expected" "$actual" | sed 's/^/  /'
    status=1
fi
empty=$(cd "$sdk" && find . -type f -empty)
if [ -n "$empty" ]; then
    echo "empty files in $sdk:"; echo "$empty" | sed 's/^/  /'
    status=1
fi
exit $status
