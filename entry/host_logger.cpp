#include "host_logger.h"

#include <new>

#include "FileLogger.h"
#include "LogMgr.h"

void RegisterHostLogger(LogMgr& registry, const char* path)
{
    FileLogger* logger = new (std::nothrow) FileLogger(path);
    if (logger && !registry.AddLogger(logger))
        delete logger;
}
