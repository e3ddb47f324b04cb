#include "FileLogger.h"
#include "TraceRestart.h"

// The same count as the product's file loggers.
const std::uint32_t trace::linesBeforeRestart = FileLogger::defaultMaxLines;
