#!/bin/sh
# Builds everything and runs every test (scripts/suite.sh) with temporary
# folders of the run's own, so that nothing an earlier run or another user
# left behind changes the outcome:
#   build/test-run.XXXXXX/tmp         TMPDIR for all the run starts
#   build/test-run.XXXXXX/system-tmp  the run's /tmp, empty at the start, where
#                                     the system allows a private mount
# The run fails if it left anything in /tmp but Wine's server folder
# (.wine-UID, for a Wine that does not follow TMPDIR). A green run removes
# its folder; a red one keeps it and says where.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/build"
run=$(mktemp -d "$root/build/test-run.XXXXXX")
mkdir "$run/tmp"
export TMPDIR="$run/tmp"

if unshare -m --propagation private true 2>/dev/null; then
    system_tmp=$run/system-tmp
    mkdir -m 1777 "$system_tmp"
    with_run_tmp() {
        unshare -m --propagation private sh -c 'mount --bind "$1" /tmp && shift && exec "$@"' sh "$system_tmp" "$@"
    }
    echo "test.sh: TMPDIR is $TMPDIR, /tmp is $system_tmp"
else
    system_tmp=/tmp
    with_run_tmp() { "$@"; }
    echo "test.sh: TMPDIR is $TMPDIR; no private /tmp here (unshare -m refused), so what others write" \
        "to /tmp meanwhile counts as left by this run"
fi

allowed=.wine-$(id -u)
listing() { ls -A "$system_tmp" | grep -vx "$allowed" | LC_ALL=C sort; }
listing >"$run/tmp-before" || true
status=0
with_run_tmp sh "$root/scripts/suite.sh" || status=1

echo "== what the run left in /tmp ($allowed, Wine's server folder, allowed)"
listing >"$run/tmp-after" || true
left=$(LC_ALL=C comm -13 "$run/tmp-before" "$run/tmp-after")
if [ -n "$left" ]; then
    echo "test.sh: the run left in /tmp ($system_tmp):"
    printf '%s\n' "$left" | sed 's/^/  /'
    status=1
fi
if [ $status -eq 0 ]; then
    rm -rf "$run"
    echo "test.sh: all green, nothing left in /tmp"
else
    echo "test.sh: failed; this run's temporary files are kept in $run" >&2
fi
exit $status
