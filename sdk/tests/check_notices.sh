#!/bin/sh
# Lists what each shipped binary has linked in statically from outside this
# project, as its linker map shows (archive members and objects), with the
# Debian package each file comes from; each package must be among the
# notices' "Debian packages:" lines.
# Usage: check_notices.sh NOTICES SOURCE_DIR BINARY_DIR MAP...
set -eu
notices=$1 source=$2 binary=$3
shift 3

packages=$(sed -n 's/^Debian packages: //p' "$notices" | tr ' ' '\n')
status=0
for map in "$@"; do
    echo "== $(basename "$map" -link.map):"
    # Members pulled from archives start a line with the archive's path; the
    # objects given whole are LOAD lines. Archives that gave nothing count not.
    inputs=$( { grep -oE '^/[^ (]+\.a\(' "$map" | sed 's/($//'
                sed -n 's|^LOAD \(/[^ ]*\.o\)$|\1|p' "$map"; } |
              while read -r file; do readlink -f "$file"; done | sort -u)
    for file in $inputs; do
        case "$file" in
            "$source"/* | "$binary"/*) continue ;;
        esac
        package=$(dpkg -S "$file" 2>/dev/null | sed -n '1s/[:,].*//p')
        if [ -z "$package" ]; then
            echo "  $file: from no Debian package, so no notice covers it"
            status=1
        elif printf '%s\n' "$packages" | grep -Fxq "$package"; then
            echo "  $file ($package)"
        else
            echo "  $file: $package has no part in $notices"
            status=1
        fi
    done
done
exit $status
