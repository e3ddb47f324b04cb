/*
 * Defines the buffer WriteOut fills before each WriteFile, and its size.
 */
#include "TraceLog.h"

char trace::batch[32768];
const std::size_t trace::batchSize = sizeof trace::batch;
