#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PeFile.h"
#include "VersionInfo.h"

// The sections of the probe's report before the calls (CallsSection.h), each adding the problems it
// finds.

// The export table, each known export checked for its name and ordinal.
void ShowExports(const ExportTable& table, std::vector<std::string>& problems);
// The version resource against the kit's own.
void ShowVersion(const VersionInfo& info, std::vector<std::string>& problems);
// The log path VORN.dll derives for a host at the probe's place.
void ShowLogPath();
// The rules file a trace build in the child follows.
void ShowRules(const HostCopy& host, const VersionInfo& version);

// The export of that name, or null.
const Export* FindExport(const ExportTable& table, const std::string& name);
