#include "alloc_count.h"

#include <errno.h>
#include <stddef.h>

/* The C library's own allocator, beneath the interposed names. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *pointer, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static int counting;
static unsigned long long allocations;

void allocation_count_start(void) {
    allocations = 0;
    counting = 1;
}

unsigned long long allocation_count_stop(void) {
    counting = 0;
    return allocations;
}

static void count_one(void) {
    if (counting)
        ++allocations;
}

void *malloc(size_t size) {
    count_one();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    count_one();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) {
    count_one();
    return __libc_realloc(pointer, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    count_one();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **pointer, size_t alignment, size_t size) {
    void *memory;
    count_one();
    memory = __libc_memalign(alignment, size);
    if (memory == NULL)
        return ENOMEM;
    *pointer = memory;
    return 0;
}
