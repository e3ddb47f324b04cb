// For the load benchmark: the attach set-up with the log path derived and checked as the product does,
// but no logger made, so that the logger's share of a load and free shows apart from the path's.
#include "host_logger.h"

void MakeHostLogger(LogMgr&, const char*) {}
