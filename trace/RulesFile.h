#pragma once

#include <cstddef>

#include "Rules.h"
#include "RulesInForce.h"

// Where the trace build finds its rules, and when it reads them again. The file is the one named by
// VORN_RULES when that is set and not empty, else "<host executable>-VORN.rules"; it is opened by its
// wide path. It is read at the load, and again when its size or time of last change differ from the
// version read, which a call looks at no more than twice a second. A read after the load runs on a
// thread of its own, so no call waits for it. A file in error is not used at all; every load and
// reload writes a line, and an error is also said with OutputDebugString.
namespace trace {

// At the process attach, after the log is set up.
void LoadRules(const rules::Function* functions, std::size_t functionCount);

// How one call of functions[function] is answered by the rules in force now.
rules::RulesInForce::Decided DecideByRules(std::size_t function);

// At the detach by FreeLibrary: frees every version read.
void FreeRules();

} // namespace trace
