/*
 * Replaces the global operator new and delete with versions over malloc and free that count each
 * block handed out and each non-null block given back. Where ThreadSanitizer is detected nothing
 * is replaced and the counters stay at zero.
 */
#include "counted_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define VORN_SANITIZER_OWNS_NEW 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_SANITIZER_OWNS_NEW 1
#endif
#endif

namespace {

// The counters are atomic because any thread may allocate; relaxed order suffices, since they are
// only compared as totals.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> releases{0};

} // namespace

std::size_t AllocationsSoFar() { return allocations.load(std::memory_order_relaxed); }
std::size_t ReleasesSoFar() { return releases.load(std::memory_order_relaxed); }

#ifdef VORN_SANITIZER_OWNS_NEW

bool AllocationsAreCounted() { return false; }

#else

bool AllocationsAreCounted() { return true; }

namespace {

void* Allocate(std::size_t size) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A request for zero bytes asks malloc for one, so it still yields a distinct block; the count
    // rises even when malloc then fails.
    return std::malloc(size ? size : 1);
}

void Release(void* block) noexcept
{
    // Deleting null is allowed and is not counted as a release.
    if (!block)
        return;
    releases.fetch_add(1, std::memory_order_relaxed);
    std::free(block);
}

} // namespace

// The array forms of the standard library forward to these.
void* operator new(std::size_t size)
{
    if (void* block = Allocate(size))
        return block;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void operator delete(void* block) noexcept { Release(block); }

void operator delete(void* block, std::size_t) noexcept { Release(block); }

void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }

#endif
