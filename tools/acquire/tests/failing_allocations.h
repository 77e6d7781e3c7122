// Allocations that fail on request, for the runs that must survive
// memory that cannot be had. The test program's operator new is this
// file's; it fails only once asked to. A sanitizer's runtime brings an
// operator new of its own, so there the request has no effect.
#pragma once

#include <cstddef>

namespace test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TEST_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TEST_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef TEST_SANITIZER_ALLOCATOR
constexpr bool allocations_can_be_made_to_fail = false;
#else
constexpr bool allocations_can_be_made_to_fail = true;
#endif

// From now on in this process, every allocation of at least `bytes`
// throws std::bad_alloc.
void fail_allocations_of_at_least(size_t bytes);

} // namespace test
