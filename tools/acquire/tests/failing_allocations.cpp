#include "failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> failing_from{~size_t{0}};

} // namespace

namespace test {

void fail_allocations_of_at_least(size_t bytes) { failing_from.store(bytes); }

} // namespace test

#ifndef TEST_SANITIZER_ALLOCATOR

void *operator new(size_t size) {
    if (size >= failing_from.load()) {
        throw std::bad_alloc();
    }
    if (void *memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void *memory) noexcept { std::free(memory); }

void operator delete(void *memory, size_t) noexcept { std::free(memory); }

#endif
