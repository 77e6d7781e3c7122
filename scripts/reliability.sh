#!/bin/sh
# Sanitized host trees and fuzzing, built with clang: the host suite under
# ASan+UBSan (build/asan) and under TSan (build/tsan), then each fuzzer for a
# bounded time (build/fuzz). Any failure fails the run.
# Usage: scripts/reliability.sh [seconds per fuzzer]   (default 60)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)

configure() {
    cmake -S "$root" -B "$root/build/$1" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCORVANE_SANITIZE=$2" >/dev/null
}

status=0
for tree_and_sanitizers in asan:address,undefined tsan:thread; do
    tree=${tree_and_sanitizers%%:*}
    echo "== $tree"
    configure "$tree" "${tree_and_sanitizers#*:}"
    cmake --build "$root/build/$tree" -j "$jobs"
    # The source checks are the plain host tree's to run.
    (cd "$root/build/$tree" && ctest -j "$jobs" --timeout 600 --output-on-failure -E '^clang_tidy$') || status=1
done

echo "== fuzz"
configure fuzz fuzzer,address,undefined
cmake --build "$root/build/fuzz" -j "$jobs" --target configure_fuzzer datain_fuzzer
for target in configure datain; do
    # New inputs go to the tree's corpus; the seeds in the checkout stay as they are.
    corpus=$root/build/fuzz/corpus/$target
    artifacts=$root/build/fuzz/artifacts/$target/
    mkdir -p "$corpus" "$artifacts"
    "$root/build/fuzz/bin/${target}_fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$corpus" "$root/fuzz/corpus/$target" || status=1
done
exit $status
