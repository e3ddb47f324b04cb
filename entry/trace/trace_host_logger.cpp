// The host logger of the trace build: the product's, and the registered logger is kept for the
// traced calls. The registry alone owns it; the trace gives it up at the process detach, before the
// registry destroys it.
#include "host_logger.h"

#include <new>

#include "FileLogger.h"
#include "LogMgr.h"
#include "Trace.h"

void RegisterHostLogger(LogMgr& registry, const char* path)
{
    FileLogger* logger = new (std::nothrow) FileLogger(path);
    if (!logger)
        return;
    if (!registry.AddLogger(logger)) {
        delete logger;
        return;
    }
    trace::Adopt(logger);
}
