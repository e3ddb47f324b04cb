// In place of TraceLineLimit.cpp in a test build: a log that restarts after a few lines.
#include "TraceLog.h"

const std::uint32_t trace::lineLimit = VORN_TEST_SHORT_LINE_LIMIT;
