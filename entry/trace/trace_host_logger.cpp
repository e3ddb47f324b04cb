// The host logger of the trace build: where the product would register its file logger for the
// host's log file, the trace build takes the path as usable and writes its lines itself (Trace.cpp),
// through no stream of the C runtime, so that nothing is left for the registry to close at exit.
#include "host_logger.h"

#include "Trace.h"

void MakeHostLogger(LogMgr&, const char*) { trace::UseLogFile(); }
