#!/bin/sh
# Builds everything and runs every test (scripts/suite.sh) in temporary
# folders of the run's own, so that nothing an earlier run or another user
# left behind changes the outcome. The run's folder, corvane-test-run.XXXXXX
# in the system's temporary folder, holds the run's TMPDIR and, where the
# system allows a private mount, the /tmp the run sees, empty at the start.
# The run fails if it left anything in /tmp but Wine's server folder
# (.wine-UID, of a Wine that does not follow TMPDIR). A green run removes
# its folder; a red one keeps it and says where.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
run=$(mktemp -d "${TMPDIR:-/tmp}/corvane-test-run.XXXXXX")
# The tests' unprivileged children walk through it to their files.
chmod 711 "$run"

# A checkout in /tmp would be hidden under the run's own.
private_tmp=no
case $root/ in
/tmp/*) ;;
*) unshare -m --propagation private true 2>/dev/null && private_tmp=yes ;;
esac

if [ $private_tmp = yes ]; then
    system_tmp=$run/tmp
    mkdir -m 1777 "$system_tmp" "$system_tmp/run"
    tmpdir=/tmp/run
    own=run
    with_run_tmp() {
        unshare -m --propagation private sh -c 'mount --bind "$1" /tmp && shift && exec "$@"' sh "$system_tmp" "$@"
    }
    echo "test.sh: /tmp is $system_tmp, TMPDIR is $system_tmp/run"
else
    system_tmp=/tmp
    tmpdir=$run/tmp
    mkdir -m 1777 "$tmpdir"
    own=${run##*/}
    with_run_tmp() { "$@"; }
    echo "test.sh: TMPDIR is $tmpdir; no private /tmp (unshare -m refused, or the checkout is in /tmp)," \
        "so what others write to /tmp meanwhile counts as left by this run"
fi

allowed=.wine-$(id -u)
listing() { ls -A "$system_tmp" | grep -vx -e "$allowed" -e "$own" | LC_ALL=C sort; }
listing >"$run/before" || true
status=0
TMPDIR=$tmpdir with_run_tmp sh "$root/scripts/suite.sh" || status=1

echo "== what the run left in /tmp (Wine's server folder $allowed allowed)"
listing >"$run/after" || true
left=$(LC_ALL=C comm -13 "$run/before" "$run/after")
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
