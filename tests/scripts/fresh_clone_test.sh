#!/bin/sh
# scripts/fresh-clone.sh against a small repository whose scripts/test.sh
# reports where it runs: its arguments, that it clones the commit asked for
# into a folder of its own with an empty TMPDIR, runs the test command there,
# passes its status on, and removes the folder after a green run only.
# Usage: fresh_clone_test.sh FRESH_CLONE_SCRIPT
set -eu
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/fresh-clone-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

repo=$work/repo
mkdir -p "$repo/scripts" "$work/tmp"
cat >"$repo/scripts/test.sh" <<'STUB'
#!/bin/sh
echo "ran in $(pwd)"
echo "commit $(git rev-parse HEAD)"
echo "TMPDIR $TMPDIR holds $(ls -A "$TMPDIR" | wc -l) entries"
exit "$(cat status)"
STUB
chmod +x "$repo/scripts/test.sh"
commit() { git -C "$repo" -c user.name=test -c user.email=test@example.invalid commit -q "$@"; }
git -C "$repo" init -q
echo 0 >"$repo/status"
git -C "$repo" add .
commit -m green
green=$(git -C "$repo" rev-parse HEAD)
echo 3 >"$repo/status"
commit -am red
red=$(git -C "$repo" rev-parse HEAD)
echo 5 >"$repo/status" # uncommitted: a clone never sees it

# run EXPECTED_STATUS ARGUMENT...: runs the script from the repository with
# TMPDIR inside the test's folder; its output is in $out.
run() {
    expected=$1
    shift
    status=0
    out=$(cd "$repo" && TMPDIR="$work/tmp" sh "$script" "$@" 2>&1) || status=$?
    [ "$status" -eq "$expected" ] || fail "$* exited $status, not $expected: $out"
}
expect() { printf '%s\n' "$out" | grep -q -- "$1" || fail "no line matching '$1' in: $out"; }

run 0 "$green"
expect "^commit $green$"
expect "^ran in $work/tmp/corvane-fresh-clone\.[^/]*/clone$"
expect "^TMPDIR $work/tmp/corvane-fresh-clone\.[^/]*/tmp holds 0 entries$"
expect "^fresh-clone: $green passed$"
[ -z "$(ls -A "$work/tmp")" ] || fail "a green run left $(ls -A "$work/tmp")"

run 3
expect "^commit $red$"
expect "^fresh-clone: $red failed with status 3; kept $work/tmp/corvane-fresh-clone\."
[ -d "$work"/tmp/corvane-fresh-clone.*/clone ] || fail "a red run did not keep its clone"
rm -rf "$work"/tmp/corvane-fresh-clone.*

run 0 --help
expect "^usage: scripts/fresh-clone.sh \[COMMIT\]"
run 2 --all
expect "^fresh-clone: unknown option '--all'$"
run 2 "$green" "$red"
expect "^fresh-clone: one commit at most, not 2$"
run 2 no-such-commit
expect "^fresh-clone: no commit 'no-such-commit' in $repo$"
status=0
out=$(cd "$work/tmp" && TMPDIR="$work/tmp" GIT_CEILING_DIRECTORIES="$work" sh "$script" 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "outside a checkout it exited $status: $out"
expect "^fresh-clone: run it inside a checkout of the project$"
[ -z "$(ls -A "$work/tmp")" ] || fail "a refused run left $(ls -A "$work/tmp")"

[ $failures -eq 0 ] || exit 1
echo "fresh_clone_test: all cases passed"
