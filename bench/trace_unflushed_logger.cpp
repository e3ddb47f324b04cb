// The host logger of a benchmark build of the trace: the trace build's, with a logger that leaves
// each line in the stream's buffer, so that the benchmark can show what the flush per line costs.
#include "host_logger.h"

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

void MakeHostLogger(LogMgr& registry, const char* path)
{
    if (FileLogger* logger = ConstructAndRegister<UnflushedFileLogger>(registry, path))
        trace::Adopt(logger);
}
