#pragma once

#include <windows.h>

#include <array>
#include <string>

// The BT_ interface a host expects of an adapter DLL: fifteen cdecl functions, each under a fixed
// exported name and ordinal. The first three carry their C++ signature in a decorated name.
enum class Signature { ListDevices, ListServices, SppRecvData, ReturnsOne, ReturnsNothing };

struct KnownExport {
    const char* function;
    const char* exportedName;
    unsigned ordinal;
    Signature signature;
};

extern const std::array<KnownExport, 15> knownExports;

struct CallOutcome {
    bool asExpected;
    std::string answer; // what the call did, readable
};

// Calls the export at the given address the way a host would, through its declared type, and
// checks what it answered and that it left whatever its pointer arguments reach untouched.
CallOutcome CallExport(const KnownExport& known, FARPROC address);
