#!/bin/sh
# Runs the README's test command, scripts/test.sh, in a new clone of one
# commit of the checkout it is run in, with an empty temporary folder of
# its own, as a new machine meets the project. A green run removes its
# folder; a red or interrupted one keeps it and says where.
# Usage: scripts/fresh-clone.sh [COMMIT]   (default: HEAD)
set -eu
usage() { echo "usage: scripts/fresh-clone.sh [COMMIT]   (default: HEAD)"; }
case $# in
    0) revision=HEAD ;;
    1) case "$1" in
           -h|--help) usage; exit 0 ;;
           -*) echo "fresh-clone: unknown option '$1'" >&2; usage >&2; exit 2 ;;
           *) revision=$1 ;;
       esac ;;
    *) echo "fresh-clone: one commit at most, not $#" >&2; usage >&2; exit 2 ;;
esac

checkout=$(git rev-parse --show-toplevel 2>/dev/null) || {
    echo "fresh-clone: run it inside a checkout of the project" >&2
    exit 2
}
commit=$(git -C "$checkout" rev-parse --verify --quiet "$revision^{commit}") || {
    echo "fresh-clone: no commit '$revision' in $checkout" >&2
    exit 2
}

folder=$(mktemp -d "${TMPDIR:-/tmp}/corvane-fresh-clone.XXXXXX")
mkdir "$folder/tmp"
git clone --quiet --no-checkout "$checkout" "$folder/clone"
git -C "$folder/clone" checkout --quiet --detach "$commit"
echo "fresh-clone: $commit in $folder/clone, TMPDIR $folder/tmp"

status=0
(cd "$folder/clone" && TMPDIR="$folder/tmp" exec scripts/test.sh) || status=$?
if [ $status -eq 0 ]; then
    rm -rf "$folder"
    echo "fresh-clone: $commit passed"
else
    echo "fresh-clone: $commit failed with status $status; kept $folder" >&2
fi
exit $status
