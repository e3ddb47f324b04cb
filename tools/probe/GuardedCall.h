#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The values the callee-saved registers hold when a function is entered, so that a change shows.
struct RegisterSet {
    uint32_t ebx, esi, edi, ebp;
};
constexpr RegisterSet registerMarks = {0x0B0B0B0B, 0x5E5E5E5E, 0xD1D1D1D1, 0xEBEBEBEB};

// The stack above the arguments that the call watches: the caller's frame as far as a callee that
// writes past its own arguments would reach. Word i holds callerFrameMark + i before the call; the
// marks point into kernel space, so a callee that takes one for a pointer faults.
constexpr uint32_t callerFrameWords = 128;
constexpr uint32_t callerFrameMark = 0xFEED0000;
constexpr uint32_t maxGuardedArguments = 16;

// An address as the argument word a 32-bit caller pushes.
inline uint32_t Word(const void* address)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// What a cdecl caller can observe of one call.
struct CallObservation {
    bool faulted;               // an exception left the function; nothing below but `exception` is valid
    EXCEPTION_RECORD exception; // the exception as it was raised
    uint32_t eax;
    int32_t stackShift;    // how far the callee moved ESP; a cdecl callee leaves it where it found it
    RegisterSet registers; // the callee-saved registers after the call
    bool directionFlagSet; // the callee returned with EFLAGS.DF set
    uint32_t handlerChainBefore, handlerChainAfter; // the head of the thread's handler chain (fs:0)
    unsigned x87Registers;                // x87 registers the callee left in use; a cdecl callee leaves none
    std::vector<uint32_t> argumentsAfter; // the argument words as the callee left them
    std::vector<uint32_t> callerFrameAfter; // the watched words above the arguments, callerFrameWords
};

// Pushes the arguments right to left below callerFrameWords marked words and calls `function` with the
// callee-saved registers set to registerMarks, the way a cdecl caller does but measuring before it
// removes the arguments itself. An exception that the function lets escape ends the call instead of
// the caller (after the function's own handlers are given their unwind call), and leaves the caller's
// stack and registers as they were; the direction flag and the x87 stack are cleared and the handler
// chain restored after every call.
// A function that never returns, or that overwrites the stack beyond the watched words, is not caught
// here: the probe runs its calls in a child process for that.
CallObservation CallGuarded(const void* function, const std::vector<uint32_t>& arguments);

// How a call that returned broke the cdecl contract, each breach a phrase ("left the direction flag
// set"); empty when it kept it. It must leave the stack pointer, the callee-saved registers, the head
// of the thread's handler chain (fs:0), the direction flag and the x87 stack as it found them, and
// write nowhere into its caller's frame: the watched words above the arguments, and, unless `declared`
// (the argument words are parameters the function declares, its own to change), the argument words
// too.
std::vector<std::string> CdeclBreaches(const CallObservation& seen, const std::vector<uint32_t>& arguments,
                                       bool declared);
