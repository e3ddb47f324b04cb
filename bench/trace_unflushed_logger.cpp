// The host logger of a benchmark build of the trace: the trace build's, with a logger that leaves
// each line in the stream's buffer, so that the benchmark can show what the flush per line costs.
#include "host_logger.h"

#include <new>

#include "FileLogger.h"
#include "LogMgr.h"
#include "Trace.h"

namespace {

class UnflushedFileLogger : public FileLogger {
public:
    using FileLogger::FileLogger;
    void Flush() override {}
};

} // namespace

void RegisterHostLogger(LogMgr& registry, const char* path)
{
    FileLogger* logger = new (std::nothrow) UnflushedFileLogger(path);
    if (!logger)
        return;
    if (!registry.AddLogger(logger)) {
        delete logger;
        return;
    }
    trace::Adopt(logger);
}
