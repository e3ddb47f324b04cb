#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "PeFile.h"

// The calls section of the probe's report: loads and calls the adapter in child processes and reads
// what each says (ChildMessages.h); false when it cannot be loaded at all (why in `unloadable`). The
// problems found stay whatever a child does.
bool ShowCalls(const Options& options, HostCopy& host, const ExportTable& table,
               std::vector<std::string>& problems, std::string& unloadable);
