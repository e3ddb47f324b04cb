#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The BT_ interface a host expects of an adapter DLL: fifteen cdecl functions, each under a fixed
// exported name and ordinal. The first three carry their C++ signature in a decorated name. The table
// is expected_exports.txt, which the build turns into C++ rows.
enum class Signature { ListDevices, ListServices, SppRecvData, ReturnsOne, ReturnsNothing };

struct KnownExport {
    const char* function;
    const char* exportedName;
    unsigned ordinal;
    Signature signature;
};

extern const std::vector<KnownExport> knownExports;

struct CallOutcome {
    bool asExpected;
    std::string answer;  // what the call did, readable
    std::string problem; // the same as a sentence about the function, when not as expected
};

// Calls the export at the given address the way a cdecl host would, with the arguments of its
// declared type, and checks what it answered, that it left whatever its pointer arguments reach
// untouched, that it left the stack pointer and the callee-saved registers as it found them and that
// it returned at all rather than raising an exception.
CallOutcome CallExport(const KnownExport& known, FARPROC address);
