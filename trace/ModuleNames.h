#pragma once

#include "TraceText.h"

// Names the module a traced call returns to without ever waiting for the loader lock. A module is
// found once with VirtualQuery and its file name asked of the memory manager (the file mapped
// there); its image's range and name are then kept while unloads are followed, so that later calls
// from it need no system call. An unloaded module's range is forgotten, so a module loaded later at
// the same address gets its own name. Calls never wait; the unload notification waits for a call
// that is writing the slot it clears.
namespace trace {

// At the process attach, under the loader lock: starts following unloads.
void WatchModules();

// At the detach by FreeLibrary: stops following unloads. Not at process exit, where nothing unloads.
void StopWatchingModules();

// "name.exe+0x1234" for an address in a module's image; "0x10000000+0x1234", the module's base,
// when its name cannot be had; the bare address outside any image.
void AppendCodeAddress(TraceText& text, const void* address);

} // namespace trace
