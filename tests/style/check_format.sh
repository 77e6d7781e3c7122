#!/bin/sh
# Fails naming every C and C++ source of the checkout ROOT that differs from
# its .clang-format, with the command that fixes it.
# Usage: tests/style/check_format.sh ROOT [CLANG_FORMAT]
set -eu
root=$1
clang_format=${2:-clang-format}
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1 && [ "$(git rev-parse --show-toplevel)" = "$(pwd -P)" ]; then
    list_sources() { git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp'; }
else
    list_sources() { find . -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sed 's|^\./||' | sort; }
fi
differing=0
for source in $(list_sources); do
    if ! "$clang_format" --dry-run -Werror "$source" >/dev/null 2>&1; then
        echo "$source: differs from .clang-format; fix it with: clang-format -i $source"
        differing=$((differing + 1))
    fi
done
if [ "$differing" -ne 0 ]; then
    echo "check_format: $differing files differ"
    exit 1
fi
echo "check_format: every source is formatted"
