#pragma once

#include "Locker.h"
#include "Logger.h"

// One registration: a reference held on a logger.
struct LoggerNode {
    Logger* logger;
    LoggerNode* next;
};

// Owns registered loggers until the registry is destroyed, then releases them newest first and
// deletes each one whose reference count falls to zero. Takes no lock: registration and teardown run
// under the loader's one-at-a-time delivery of attach and detach.
class LogMgr {
public:
    LogMgr();
    virtual ~LogMgr();

    LogMgr(const LogMgr&) = delete;
    LogMgr& operator=(const LogMgr&) = delete;

    // Takes one reference on logger and returns true. A null logger is ignored, and a registration
    // that cannot be allocated leaves the registry and the count unchanged; both return false.
    bool AddLogger(Logger* logger);

private:
    friend struct LoggingInspection; // tests' read-only view of the registrations

    LoggerNode* loggers;
    // Never entered (see above); kept so the registry keeps the layout its holders rely on.
    Locker locker;
};

// The module's one registry, built before the process attach and destroyed after the process detach.
extern LogMgr logMgr;
