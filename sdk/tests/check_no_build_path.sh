#!/bin/sh
# Checks that none of the given files names a folder of the build machine:
# not as written, nor as tools spell a path inside a symbol name, every
# character but letters and digits made '_'.
# Usage: check_no_build_path.sh FOLDER... -- FILE...
set -eu
folders=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    folders="$folders $(printf '%s' "$1" | tr -c 'A-Za-z0-9' '_')"
    shift
done
shift
status=0
for file in "$@"; do
    for folder in $folders; do
        if LC_ALL=C tr -c 'A-Za-z0-9' '_' <"$file" | grep -qF "$folder"; then
            echo "$file names the build machine's folder $folder"
            status=1
        fi
    done
done
exit $status
