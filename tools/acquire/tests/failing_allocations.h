// Allocations that fail on request, for the runs that must survive
// memory that cannot be had. The test program's operator new is this
// file's; it fails only once asked to.
#pragma once

#include <cstddef>

namespace test {

// From now on in this process, every allocation of at least `bytes`
// throws std::bad_alloc.
void fail_allocations_of_at_least(size_t bytes);

} // namespace test
