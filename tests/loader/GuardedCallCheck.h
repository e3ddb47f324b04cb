#ifndef VORN_TESTS_GUARDED_CALL_CHECK_H
#define VORN_TESTS_GUARDED_CALL_CHECK_H

#include <gtest/gtest.h>

#include "GuardedCall.h"

#include <cstdio>

// Calls are made through the probe's guarded thunk (tools/probe/GuardedCall.cpp): it pushes the
// arguments and measures before removing them, as a cdecl host does, and a fault comes back as an
// observation instead of ending the test program. Success when the call returned and left the stack
// pointer, the callee-saved registers, the direction flag, the x87 stack and the caller's frame above
// the arguments as they were.
inline testing::AssertionResult KeptTheCdeclContract(const CallObservation& seen)
{
    if (seen.faulted) {
        char text[80];
        std::snprintf(text, sizeof text, "faulted: exception 0x%08lX at %p", seen.exception.ExceptionCode,
                      seen.exception.ExceptionAddress);
        return testing::AssertionFailure() << text;
    }
    if (seen.stackShift != 0)
        return testing::AssertionFailure() << "moved the stack pointer by " << seen.stackShift << " bytes";
    const RegisterSet& r = seen.registers;
    if (r.ebx != registerMarks.ebx || r.esi != registerMarks.esi || r.edi != registerMarks.edi ||
        r.ebp != registerMarks.ebp)
        return testing::AssertionFailure() << "changed a callee-saved register";
    if (seen.directionFlagSet)
        return testing::AssertionFailure() << "left the direction flag set";
    if (seen.x87Registers != 0)
        return testing::AssertionFailure() << "left " << seen.x87Registers << " values on the x87 stack";
    for (uint32_t i = 0; i < seen.callerFrameAfter.size(); ++i) {
        if (seen.callerFrameAfter[i] != callerFrameMark + i)
            return testing::AssertionFailure()
                   << "wrote into its caller's frame, word " << i << " above the arguments";
    }
    return testing::AssertionSuccess();
}

#endif
