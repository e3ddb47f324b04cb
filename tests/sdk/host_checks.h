#pragma once

// The checks a host makes of VORN.dll after linking against one of its import libraries. They use
// no C runtime, so the MSVC-ABI host, which has none, runs them as they are.

// Calls all fifteen functions and hands every failed check to the reporter; returns how many failed.
int CheckAllFunctions(void (*report)(const char* failure));
