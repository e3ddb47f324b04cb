#pragma once

#include <string>

// vorn-probe --rules FILE: reads a rules file of the trace build as the trace build would, without a
// host, and prints each rule as understood (the functions it applies to, its answer and options) or
// every error with its line and column. Returns the exit code: 0 when the file would be used, 1 when
// it would not (an error, or it cannot be read).
int CheckRulesFile(const std::wstring& path);
