#ifndef VORN_TESTS_GUARDED_CALL_CHECK_H
#define VORN_TESTS_GUARDED_CALL_CHECK_H

#include <gtest/gtest.h>

#include "GuardedCall.h"

#include <cstdio>

// Calls are made through the probe's guarded thunk (tools/probe/GuardedCall.cpp): it pushes the
// arguments and measures before removing them, as a cdecl host does, and a fault comes back as an
// observation instead of ending the test program. Success when the call returned and kept the cdecl
// contract as the probe judges it (CdeclBreaches); the argument words count as parameters, the callee's
// own, so the caller's frame is the watched words above them.
inline testing::AssertionResult KeptTheCdeclContract(const CallObservation& seen)
{
    if (seen.faulted) {
        char text[80];
        std::snprintf(text, sizeof text, "faulted: exception 0x%08lX at %p", seen.exception.ExceptionCode,
                      seen.exception.ExceptionAddress);
        return testing::AssertionFailure() << text;
    }
    const std::vector<std::string> breaches = CdeclBreaches(seen, seen.argumentsAfter, true);
    if (breaches.empty())
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    for (const std::string& breach : breaches)
        failure << breach << "; ";
    return failure;
}

#endif
