#!/bin/sh
# Checks that the SDK's README names the newest glibc and C++ runtime
# versions that the Linux libraries' symbols need ("glibc 2.34 or later",
# "GLIBCXX_3.4.30").
# Usage: check_linux_needs.sh README LIBRARY...
set -eu
readme=$1
shift
library="$*"
newest() {
    pattern=$1
    shift
    for file in "$@"; do objdump -T "$file"; done | grep -o "$pattern[0-9.]*" | sort -uV | tail -n 1
}
glibc=$(newest 'GLIBC_2\.' "$@")
glibcxx=$(newest 'GLIBCXX_' "$@")
status=0
grep -q "glibc ${glibc#GLIBC_} or later" "$readme" || {
    echo "$readme does not say 'glibc ${glibc#GLIBC_} or later', which $library needs"
    status=1
}
grep -qF "\`$glibcxx\`" "$readme" || {
    echo "$readme does not name \`$glibcxx\`, which $library needs"
    status=1
}
[ $status -ne 0 ] || echo "check_linux_needs: $glibc and $glibcxx are the README's"
exit $status
