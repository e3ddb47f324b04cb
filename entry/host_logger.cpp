#include "host_logger.h"

#include "FileLogger.h"

void RegisterHostLogger(LogMgr& registry, const char* path) { RegisterNewLogger<FileLogger>(registry, path); }
