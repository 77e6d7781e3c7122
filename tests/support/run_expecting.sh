#!/bin/sh
# Runs a command and passes when it exits with 0 and every extended regular
# expression matches a line of its standard output. With --exit N first, it
# passes when the command exits with N and the expressions match lines of
# its standard output and error together.
# Usage: run_expecting.sh [--exit N] REGEX... -- COMMAND [ARG...]
set -u
expected_status=0
merged=no
if [ "${1:-}" = "--exit" ]; then
    expected_status=$2 merged=yes
    shift 2
fi
patterns=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    patterns="$patterns$1
"
    shift
done
[ $# -gt 1 ] || { echo "usage: run_expecting.sh [--exit N] REGEX... -- COMMAND [ARG...]" >&2; exit 2; }
shift
if [ $merged = yes ]; then
    output=$("$@" 2>&1)
else
    output=$("$@")
fi
status=$?
printf '%s\n' "$output"
if [ $status -ne "$expected_status" ]; then
    echo "exit status $status, not $expected_status" >&2
    exit 1
fi
# Windows programs end their lines with CR LF.
output=$(printf '%s\n' "$output" | tr -d '\r')
missing=0
while IFS= read -r pattern; do
    [ -n "$pattern" ] || continue
    if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
        echo "no line matches: $pattern" >&2
        missing=1
    fi
done <<EOF_PATTERNS
$patterns
EOF_PATTERNS
exit $missing
