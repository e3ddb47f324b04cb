/*
 * Registers a FileLogger for the checked path, with nothing else done at attach.
 */
#include "host_logger.h"

#include "FileLogger.h"

void MakeHostLogger(LogMgr& registry, const char* checkedPath)
{
    // The pointer returned is dropped; when null, the load goes on without a logger.
    ConstructAndRegister<FileLogger>(registry, checkedPath);
}
