#pragma once

#include <windows.h>

#include "log_path.h"

class LogMgr;

// The work of the process attach: derives the host's log path (log_path.h) and registers one file
// logger for it with the module's registry. It writes no line, so no file is created. It never fails
// the load: when the path is refused or an allocation fails, no logger is registered and the library
// runs without one.
void SetUpHostLog();

// Derives the log path for executablePath in codePage and, when the path is usable, has the build's
// MakeHostLogger construct and register the logger for it. Returns why the path was refused, or
// usable (a failed allocation then still leaves no logger).
log_path::PathCheck RegisterLoggerIfPathUsable(LogMgr& registry, const wchar_t* executablePath,
                                               UINT codePage);
