#pragma once

// A trace log in Chrome's trace-event format (a JSON object with "traceEvents"), which Perfetto and
// chrome://tracing open: a process per load, a track per thread, a complete event per call, and
// instant events for scripted answers, unmet expectations, the attach and the detach.

#include <cstdint>
#include <string>

#include "Json.h"
#include "Picture.h"

namespace report {

void WriteTraceEvents(const Picture& picture, const Sink& sink);
std::string TraceEvents(const Picture& picture);

// The pid a load's events carry: its process id, or its number from 1 when the log does not say.
std::uint32_t ProcessOf(const Picture& picture, std::size_t load);

} // namespace report
