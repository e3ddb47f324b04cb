#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Rules.h"

// The BT_ interface a host expects of an adapter DLL: fifteen cdecl functions, each under a fixed
// exported name and ordinal. The first three carry their C++ signature in a decorated name. The table
// is VORN.exports, which the build turns into C++ rows, checked against VORN.h's prototypes.
struct KnownExport {
    const char* function;
    const char* exportedName;
    unsigned ordinal;
    bool answers;          // returns 1; else returns nothing
    const char* arguments; // the prototype's words, "word,GUID,word,word", or "..." for any arguments
};

extern const std::vector<KnownExport> knownExports;

// The known exports as the rules file and expectations name them, in the trace build's order of the
// export table (RulesCheck.cpp).
std::vector<rules::Function> RulesFunctions();

struct CallOutcome {
    bool asExpected;
    std::string answer;  // what the call did, readable
    std::string problem; // the same as a sentence about the function, when not as expected
};

// Calls the export at the given address the way a cdecl host would, every pointer-sized argument the
// address of watched memory of its own, and checks what it answered; that it wrote through
// no argument and nowhere into its caller's stack frame; that it left the stack pointer, the
// callee-saved registers, the direction flag and the x87 stack as it found them; and that it returned
// at all rather than raising an exception.
CallOutcome CallExport(const KnownExport& known, FARPROC address);

// An exception code's kind in words ("access violation"), or "exception" for one without a name here.
std::string ExceptionName(unsigned long code);
// An exception readable: its kind, code and address, as module+offset where a module holds it.
std::string DescribeException(const EXCEPTION_RECORD& exception);
