#pragma once

#include <new>

#include "LogMgr.h"

// Constructs the logger for the host's log file, a path already checked by the log path rule, and
// registers it with registry; on failure nothing stays registered and nothing leaks. This is the one
// step of the attach set-up that a build variant replaces, by linking its own definition in place of
// host_logger.cpp.
void MakeHostLogger(LogMgr& registry, const char* checkedPath);

// Constructs a LoggerType for path and registers it with registry. Null, with nothing registered and
// nothing leaked, when there is no memory for the logger or its registration.
template <typename LoggerType> LoggerType* ConstructAndRegister(LogMgr& registry, const char* path)
{
    LoggerType* logger = new (std::nothrow) LoggerType(path);
    if (logger && !registry.AddLogger(logger)) {
        delete logger;
        logger = nullptr;
    }
    return logger;
}
