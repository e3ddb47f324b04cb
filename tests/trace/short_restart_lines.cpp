// In place of TraceRestartLines.cpp in a test build: a log that restarts after a few lines.
#include "TraceRestart.h"

const std::uint32_t trace::linesBeforeRestart = VORN_TEST_SHORT_RESTART_LINES;
