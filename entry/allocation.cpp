// The module's heap allocations, straight onto the C runtime's heap. The library's standard versions
// of these are written in terms of exceptions, and would bring the whole exception and unwinding
// machinery into the DLL for allocations that never throw: the module asks only for nothrow ones.

#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }

// Reached only through a call of a pure virtual function during construction or destruction, which
// the module never makes; ending the process is what the standard library would do too.
extern "C" void __cxa_pure_virtual() { std::abort(); }
