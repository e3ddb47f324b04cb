#pragma once

#include <cstddef>

#include "Rules.h"

// The tracing of the trace build: a line per exported call in the host's log file, and the answer
// the rules file scripts (or the product's). A traced call never waits for the loader lock, and
// never reads or writes through the host's arguments.
namespace trace {

// The exports, in the order of the export table: the names the rules use.
extern const rules::Function functions[];
extern const std::size_t functionCount;

// The attach: derives the host's log path by the product's rule (log_path.h) and opens that file
// (or says with OutputDebugString why there is none), writes the attach line and reads the rules.
void Attached();

// One call of functions[function], which returns to returnAddress in its caller: decides its answer,
// waits the rule's delay, writes its line and returns the answer (ignored for BT_Exit).
int Call(std::size_t function, const void* returnAddress);

// The detach line. At FreeLibrary the log is closed and everything freed; at process exit nothing is
// locked or freed, since the threads the exit ended may hold any lock.
void Detach(bool processExit);

} // namespace trace
