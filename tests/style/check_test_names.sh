#!/bin/sh
# Reads `ctest -N` and fails naming each test whose name is not plain: one
# that carries GoogleTest's "# GetParam() = ..." comment (a table named by a
# generator rather than by PrintTo), a pointer's value, or the bytes of a
# parameter that has no PrintTo.
# Usage: ctest -N | check_test_names.sh
set -eu
names=$(sed -n 's/^ *Test *#[0-9]*: //p')
bad=$(printf '%s\n' "$names" | grep -E '# GetParam\(\)|0x[0-9a-f]{6,}|[0-9]+-byte object <' || true)
if [ -n "$bad" ]; then
    printf '%s\n' "$bad" | sed 's/^/not a plain test name: /'
    echo "check_test_names: $(printf '%s\n' "$bad" | wc -l) of $(printf '%s\n' "$names" | wc -l) names are not plain"
    exit 1
fi
echo "check_test_names: $(printf '%s\n' "$names" | wc -l) plain names"
