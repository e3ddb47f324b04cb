#pragma once

#include <cstdint>

#include "FileLogger.h"
#include "LogMgr.h"
#include "Logger.h"

// What the tests read of the logging classes' private state; the classes themselves offer no
// accessors for it, since nothing in the module reads it.
struct LoggingInspection {
    // The most recent registration, or null.
    static const LoggerNode* Loggers(const LogMgr& registry) { return registry.loggers; }
    static std::int32_t ReferenceCount(const Logger& logger) { return logger.refCount; }
    static std::int32_t Level(const Logger& logger) { return logger.level; }

    static const char* Path(const FileLogger& logger) { return logger.path; }
    static FileLogger::State State(const FileLogger& logger)
    {
        return static_cast<FileLogger::State>(logger.state);
    }
    static std::uint32_t MaxLines(const FileLogger& logger) { return logger.maxLines; }
};
