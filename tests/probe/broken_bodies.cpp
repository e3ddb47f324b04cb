// Bodies that answer wrongly, break the cdecl convention, fault, hang, end the process or leave
// threads behind, for adapters the probe must reject.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

extern "C" int ReturnZero() { return 0; }

extern "C" int SleepForever()
{
    Sleep(INFINITE);
    return 1;
}

extern "C" int ExitProcessZero() { ExitProcess(0); }

extern "C" int ExitProcessSeven() { ExitProcess(7); }

extern "C" int ExitThreadZero() { ExitThread(0); }

namespace {

DWORD WINAPI FaultSoon(void*)
{
    Sleep(50);
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}

DWORD WINAPI ExitSoon(void*)
{
    Sleep(50);
    ExitProcess(0);
}

} // namespace

// Return at once, leaving a thread behind that faults or ends the process a moment later.
extern "C" int LeaveThreadThatFaults()
{
    CloseHandle(CreateThread(nullptr, 0, FaultSoon, nullptr, 0, nullptr));
    return 1;
}

extern "C" int LeaveThreadThatExits()
{
    CloseHandle(CreateThread(nullptr, 0, ExitSoon, nullptr, 0, nullptr));
    return 1;
}

// An adapter whose state a fault leaves pending until its own handler gets the unwind call, as a
// host's __except gives it: AnswerUnwound answers 0 while that state is pending.
extern "C" {
int unwindPending = 0;
}
extern "C" EXCEPTION_DISPOSITION OwnHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        unwindPending = 0;
    return ExceptionContinueSearch;
}

extern "C" int AnswerUnwound() { return unwindPending ? 0 : 1; }

extern "C" int ClearCount(unsigned long, unsigned long, unsigned long, void**, unsigned long* count)
{
    if (count)
        *count = 0;
    return 1;
}

// In assembly, so that no compiler convention tidies up what these bodies do wrong. Each returns 1
// unless it faults.
asm(R"(
    .text

    # A write through a null pointer.
    .globl _WriteThroughNull
_WriteThroughNull:
    xorl  %eax, %eax
    movl  %eax, (%eax)
    movl  $1, %eax
    ret

    # Wrecks every register a caller relies on and leaves junk on the stack before it faults, so the
    # probe must restore its own state rather than trust the callee's.
    .globl _WreckThenIllegalInstruction
_WreckThenIllegalInstruction:
    xorl  %ebx, %ebx
    xorl  %esi, %esi
    xorl  %edi, %edi
    xorl  %ebp, %ebp
    pushl $0
    pushl $0
    ud2

    .globl _DivideByZero
_DivideByZero:
    xorl  %ecx, %ecx
    movl  $1, %eax
    cltd
    idivl %ecx
    ret

    # stdcall bodies: they remove their arguments themselves.
    .globl _RemoveEightBytes
_RemoveEightBytes:
    movl  $1, %eax
    ret   $8

    .globl _RemoveTwelveBytes
_RemoveTwelveBytes:
    movl  $1, %eax
    ret   $12

    # Never returns.
    .globl _SpinForever
_SpinForever:
    jmp   _SpinForever

    # A plain function writing through its first argument.
    .globl _WriteThroughFirst
_WriteThroughFirst:
    movl  4(%esp), %eax
    movl  $0, (%eax)
    movl  $1, %eax
    ret

    # Returns with the direction flag set, or with a value left on the x87 stack.
    .globl _SetDirectionFlag
_SetDirectionFlag:
    std
    movl  $1, %eax
    ret

    .globl _LeaveX87Value
_LeaveX87Value:
    fld1
    movl  $1, %eax
    ret

    # Writes 16 or 80 bytes of 0x41 right above its return address, into its caller's stack.
    .macro writing_above bytes
    .globl _WriteAbove\bytes
_WriteAbove\bytes:
    movl  $(\bytes / 4), %ecx
    movl  $0x41414141, %eax
1:  movl  %eax, (%esp,%ecx,4)
    loop  1b
    movl  $1, %eax
    ret
    .endm
    writing_above 16
    writing_above 80

    # Overwrites 4 KiB above its return address, the caller's handler chain with it, then faults.
    .globl _SmashThenFault
_SmashThenFault:
    movl  $1024, %ecx
    movl  $0x41414141, %eax
1:  movl  %eax, (%esp,%ecx,4)
    loop  1b
    xorl  %eax, %eax
    movl  %eax, (%eax)
    ret

    # Links its own exception handler, marks its state pending and faults; the handler clears the
    # mark only when it is given the unwind call.
    .globl _FaultInsideOwnFrame
_FaultInsideOwnFrame:
    pushl $_OwnHandler
    pushl %fs:0
    movl  %esp, %fs:0
    movl  $1, _unwindPending
    xorl  %eax, %eax
    movl  %eax, (%eax)
    popl  %fs:0
    addl  $4, %esp
    movl  $1, %eax
    ret

    # Links an exception handler of its own and returns without unlinking it: the head of the thread's
    # handler chain is left pointing into the dead frame.
    .globl _LeaveHandlerLinked
_LeaveHandlerLinked:
    pushl $_OwnHandler
    pushl %fs:0
    movl  %esp, %fs:0
    addl  $8, %esp
    movl  $1, %eax
    ret

    # One body for each callee-saved register, each zeroing it: Clobberebx and so on.
    .macro clobbering register
    .globl _Clobber\register
_Clobber\register:
    xorl  %\register, %\register
    movl  $1, %eax
    ret
    .endm
    clobbering ebx
    clobbering esi
    clobbering edi
    clobbering ebp
)");

// Adapters that work against the probe's child on purpose, through the channel its command line names:
// an endless stream of step lines, or one endless line.
namespace {

HANDLE ChildChannel()
{
    const wchar_t* option = wcsstr(GetCommandLineW(), L"--child ");
    return option ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wcstoul(option + 8, nullptr, 10)))
                  : nullptr;
}

// Each write a mebibyte, so that the pipe is never empty while the probe reads.
char flood[1 << 20];

void Flood(const char* unit, size_t size)
{
    for (size_t at = 0; at + size <= sizeof flood; at += size)
        memcpy(flood + at, unit, size);
    // Until the probe stops reading: a child the probe could not end stops with it.
    for (DWORD written;
         WriteFile(ChildChannel(), flood, sizeof flood - sizeof flood % size, &written, nullptr);) {
    }
}

} // namespace

extern "C" int FloodStepLines()
{
    Flood("step call 6\n", 12);
    return 1;
}

extern "C" int FloodEndlessLine()
{
    Flood("x", 1);
    return 1;
}

// Sleeps longer than the rows' step limit of 10 s and shorter than twice it.
extern "C" int SleepFifteenSeconds()
{
    Sleep(15000);
    return 1;
}

// Renames the host's executable (the probe's copy) and ends the process; the second also leaves a
// folder under the executable's name, so that no copy can take its place.
namespace {

[[noreturn]] void RenameHost(bool blockCopy)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH - 8) {
        wchar_t moved[MAX_PATH];
        wcscpy(moved, path);
        wcscat(moved, L".moved");
        MoveFileW(path, moved);
        if (blockCopy)
            CreateDirectoryW(path, nullptr);
    }
    ExitProcess(0);
}

} // namespace

extern "C" int RenameHostAndExit() { RenameHost(false); }

extern "C" int RenameHostBlockCopyAndExit() { RenameHost(true); }

// Writes a file beside its own DLL and one by a relative name, into the working folder.
extern "C" int WriteBesideItselfAndRelative()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const wchar_t*>(&WriteBesideItselfAndRelative), &self);
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH - 8) {
        wcscat(path, L".state");
        CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    CloseHandle(CreateFileW(L"relative.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    return 1;
}

// Registers an exit handler of its own with the process's C runtime (msvcrt's atexit, not the DLL's),
// which still names the adapter's code after the adapter is unloaded: a plain host faults at its exit.
namespace {
void OnProcessExit() {}
} // namespace

extern "C" int RegisterProcessExitHandler()
{
    using AtExit = int(__cdecl*)(void (*)());
    if (const auto atExit = reinterpret_cast<AtExit>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "atexit"))))
        atExit(OnProcessExit);
    return 1;
}

// Writes its process's id to in-call.pid in the working folder (the probe's copy folder), then never
// returns: a test can tell when the child is inside the call, and which process it is.
extern "C" int SayProcessThenSleepForever()
{
    char text[16];
    const int length = wsprintfA(text, "%lu", GetCurrentProcessId());
    const HANDLE file =
        CreateFileW(L"in-call.pid.part", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
    // Whole or not at all, for a reader that polls.
    MoveFileW(L"in-call.pid.part", L"in-call.pid");
    Sleep(INFINITE);
    return 1;
}

// Keep the adapter loaded past its unload (pinned) and leave an exit handler with the process's C
// runtime that ends the process with exit code 7, or raises an exception whose code is 0: the end of
// the process is reached, and its exit code alone may look ordinary.
namespace {

void EndProcessWithSeven() { TerminateProcess(GetCurrentProcess(), 7); }

void RaiseCodeZero() { RaiseException(0, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

int StayAndRegisterExitHandler(void (*handler)())
{
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<const wchar_t*>(handler), &pinned);
    using AtExit = int(__cdecl*)(void (*)());
    if (const auto atExit = reinterpret_cast<AtExit>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "atexit"))))
        atExit(handler);
    return 1;
}

} // namespace

extern "C" int StayAndEndProcessWithSevenAtExit() { return StayAndRegisterExitHandler(EndProcessWithSeven); }

extern "C" int StayAndRaiseCodeZeroAtExit() { return StayAndRegisterExitHandler(RaiseCodeZero); }
