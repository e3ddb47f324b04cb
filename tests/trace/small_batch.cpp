// In place of TraceBatch.cpp in a test build: a batch of one whole line, which the lines of a few
// threads at once overflow.
#include "TraceLog.h"

char trace::batch[trace::lineCapacity];
const std::size_t trace::batchSize = sizeof trace::batch;
