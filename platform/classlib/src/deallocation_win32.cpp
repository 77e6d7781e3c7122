// A DLL links the class library without the C++ runtime, yet the virtual
// destructors of the class tree still name the sized deallocation function.
// The module's objects are static and never reach it; were one to, it is
// freed as that runtime frees it, through the C runtime the module has.
// The language asks that the plain form be replaced along with it.
#include <cstdlib>
#include <new>

void operator delete(void *object) noexcept { std::free(object); }

void operator delete(void *object, std::size_t) noexcept { ::operator delete(object); }
