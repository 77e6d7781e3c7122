#!/bin/sh
# Runs a command and passes when it exits with 0 and its standard output
# matches the extended regular expression.
# Usage: run_expecting.sh REGEX COMMAND [ARG...]
set -u
pattern=$1
shift
output=$("$@")
status=$?
printf '%s\n' "$output"
if [ $status -ne 0 ]; then
    echo "exit status $status" >&2
    exit 1
fi
# Windows programs end their lines with CR LF.
if ! printf '%s\n' "$output" | tr -d '\r' | grep -Eq "$pattern"; then
    echo "no line matches: $pattern" >&2
    exit 1
fi
