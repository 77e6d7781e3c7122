#!/bin/sh
# The host library must not be able to reach the heap: none of the
# allocation functions may appear among the symbols it imports.
set -eu
imports=$(nm -D --undefined-only "$1" | awk '{print $NF}')
found=$(printf '%s\n' "$imports" | grep -E '^(malloc|calloc|realloc|aligned_alloc|posix_memalign|_Znw|_Zna|__cxa_allocate_exception)' || true)
if [ -n "$found" ]; then
    echo "allocation functions imported by $1:"
    echo "$found"
    exit 1
fi
echo "no allocation function among the imports of $1"
