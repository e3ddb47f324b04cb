#include "FileLogger.h"
#include "TraceLog.h"

// The same count as the product's file loggers.
const std::uint32_t trace::linesBeforeRestart = FileLogger::defaultMaxLines;
