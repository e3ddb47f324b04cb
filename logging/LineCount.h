#pragma once

#include <atomic>
#include <cstdint>

// The rule of the module's line count (lineCount, FileLogger.h), for any counter, so that the
// benchmarks measure the count the file loggers use, and the trace build restarts its log by it.

// Whether the line counted after `before` others passes limit: the (limit + 1)th line and every
// (limit + 1)th after it. The same for a count that restarts take back by whole cycles and for one
// never taken back, such as the trace build's count of the lines of a load.
constexpr bool LinePassesLimit(std::uint64_t before, std::uint32_t limit)
{
    return before >= limit && before % (std::uint64_t{limit} + 1) == limit;
}

// Counts one accepted line against limit. True when the line passes the limit; the count then drops
// by limit + 1, which leaves it where a reset to zero at that line would have, the lines other threads
// counted meanwhile included. One atomic add per line, no retry: the count only ever moves by whole
// cycles of limit + 1 lines besides the adds, so the value before a line's add, taken modulo limit + 1,
// is that line's place in its cycle, and exactly one line of each cycle (however many threads) finds
// the last place and restarts. Every counter's users share one limit, below UINT32_MAX.
inline bool CountLinePastLimit(std::atomic<std::uint32_t>& count, std::uint32_t limit)
{
    const std::uint32_t before = count.fetch_add(1, std::memory_order_relaxed);
    if (before < limit || !LinePassesLimit(before, limit))
        return false;
    count.fetch_sub(limit + 1, std::memory_order_relaxed);
    return true;
}
