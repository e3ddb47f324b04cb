#pragma once

#include <cstddef>

// How many blocks the program has taken from and given back to the global operator new and delete,
// which this test program replaces: a test reads the counts before and after a call to show what the
// call allocated or released, with no hook in the library.
std::size_t AllocationsSoFar();
std::size_t ReleasesSoFar();

// False where the sanitizer's runtime defines operator new and delete itself and cannot be replaced
// (ThreadSanitizer links its own in whole); the counts then stay at zero and tests that need them skip.
bool AllocationsAreCounted();
