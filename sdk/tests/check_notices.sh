#!/bin/sh
# Lists what each shipped binary has linked in statically from outside this
# project, as its linker map shows (archive members and objects), and the
# headers from outside it that were compiled in, as the compiler's
# dependency files in its object folders show, with the Debian package each
# file comes from; each package must be among the notices' "Debian
# packages:" lines.
# Usage: check_notices.sh NOTICES SOURCE_DIR BINARY_DIR MAP_OR_OBJECT_FOLDER...
set -eu
notices=$1 source=$2 binary=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -n 's/^Debian packages: //p' "$notices" | tr ' ' '\n' >"$work/packages"
status=0

# The files listed in $work/inputs that lie outside this project, each with
# its package; fails when no package or no notice covers one.
check_inputs() {
    while read -r file; do readlink -f "$file"; done <"$work/inputs" | sort -u |
        grep -v -e "^$source/" -e "^$binary/" >"$work/files" || true
    [ -s "$work/files" ] || return 0
    # One query for them all: "package[, package...]: file" for each owned one.
    xargs dpkg -S <"$work/files" 2>/dev/null >"$work/owners" || true
    awk -v notices="$notices" '
        FILENAME == ARGV[1] { covered[$0] = 1; next }
        FILENAME == ARGV[2] {
            split($0, part, ": ")
            package = part[1]
            sub(/[:,].*/, "", package)
            owner[part[2]] = package
            next
        }
        {
            if (!($0 in owner)) { print "  " $0 ": from no Debian package, so no notice covers it"; failed = 1 }
            else if (!(owner[$0] in covered)) { print "  " $0 ": " owner[$0] " has no part in " notices; failed = 1 }
            else print "  " $0 " (" owner[$0] ")"
        }
        END { exit failed }
    ' "$work/packages" "$work/owners" "$work/files" || status=1
}

for input in "$@"; do
    if [ -d "$input" ]; then
        echo "== headers compiled into $(basename "$input" .dir):"
        # A dependency file names the object, then every file it was made of.
        find "$input" -name '*.d' -exec cat {} + | tr ' \\' '\n\n' | grep '^/' >"$work/inputs" || true
    else
        echo "== $(basename "$input" -link.map):"
        # Members pulled from archives start a line with the archive's path;
        # the objects given whole are LOAD lines. Archives that gave nothing
        # count not.
        { grep -oE '^/[^ (]+\.a\(' "$input" | sed 's/($//'
          sed -n 's|^LOAD \(/[^ ]*\.o\)$|\1|p' "$input"; } >"$work/inputs" || true
    fi
    check_inputs
done
exit $status
