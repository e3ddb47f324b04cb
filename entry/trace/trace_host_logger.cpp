// The host logger of the trace build: the product's, and the registered logger is kept for the
// traced calls. The registry alone owns it; the trace gives it up at the process detach, before the
// registry destroys it.
#include "host_logger.h"

#include "FileLogger.h"
#include "LogMgr.h"
#include "Trace.h"

void MakeHostLogger(LogMgr& registry, const char* path)
{
    if (FileLogger* logger = ConstructAndRegister<FileLogger>(registry, path))
        trace::Adopt(logger);
}
