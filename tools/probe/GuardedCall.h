#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// The values the callee-saved registers hold when an export is entered, so that a change shows.
struct RegisterSet {
    uint32_t ebx, esi, edi, ebp;
};
constexpr RegisterSet registerMarks = {0x0B0B0B0B, 0x5E5E5E5E, 0xD1D1D1D1, 0xEBEBEBEB};

// What a cdecl caller can observe of one call.
struct CallObservation {
    bool faulted;               // an exception left the function; nothing below but `exception` is valid
    EXCEPTION_RECORD exception; // the exception as it was raised
    uint32_t eax;
    int32_t stackShift;    // how far the callee moved ESP; a cdecl callee leaves it where it found it
    RegisterSet registers; // the callee-saved registers after the call
};

// Pushes the arguments right to left and calls `function` with the callee-saved registers set to
// registerMarks, the way a cdecl caller does but measuring before it removes the arguments itself.
// An exception that the function lets escape ends the call instead of the probe, and leaves the
// probe's own stack and registers as they were. A function that never returns is not caught.
CallObservation CallGuarded(const void* function, const std::vector<uint32_t>& arguments);
