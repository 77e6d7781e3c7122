#!/bin/sh
# Runs a command and passes when it exits with 0 and every extended regular
# expression matches a line of its standard output.
# Usage: run_expecting.sh REGEX... -- COMMAND [ARG...]
set -u
patterns=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    patterns="$patterns$1
"
    shift
done
[ $# -gt 1 ] || { echo "usage: run_expecting.sh REGEX... -- COMMAND [ARG...]" >&2; exit 2; }
shift
output=$("$@")
status=$?
printf '%s\n' "$output"
if [ $status -ne 0 ]; then
    echo "exit status $status" >&2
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
