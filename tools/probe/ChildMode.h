#pragma once

#include <windows.h>

#include <string>

// The probe's child mode: loads the adapter, calls the expected functions from index `first` on and
// unloads it, writing each step and finding as a line to `channel` before and after the step, so that
// the parent knows what was under way whatever the adapter does to this process (the lines:
// ChildMessages.h; a crash line is an exception no guard caught, from the unhandled filter), and
// after the last step it ends the process the ordinary way, with exitAsExpected.
// Lookups are made only when `lookups` is set: the parent clears it when the export directory is damaged.
// The adapter is the copy to load; the DLLs it needs are looked for beside the original too.
int RunChild(HANDLE channel, unsigned first, bool lookups, const std::wstring& adapter,
             const std::wstring& original);

constexpr int exitAsExpected = 0;
