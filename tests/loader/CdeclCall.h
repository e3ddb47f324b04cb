#ifndef VORN_TESTS_CDECL_CALL_H
#define VORN_TESTS_CDECL_CALL_H

#include <cstdint>
#include <vector>

// What a cdecl caller can observe of one call.
struct CdeclCallResult {
    uint32_t eax;
    int32_t stackShift;   // how far the callee moved ESP; a cdecl callee leaves it where it found it
    bool calleeSavedKept; // EBX, ESI and EDI as they were before the call
};

// Pushes the arguments right to left, calls `function`, and measures before removing the arguments
// itself, the way a cdecl caller does.
CdeclCallResult CallAsCdecl(const void* function, const std::vector<uint32_t>& arguments);

#endif
