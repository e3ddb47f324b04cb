#include "GuardedCall.h"

#include "Console.h"

#include <excpt.h>

#include <cstddef>

namespace {

// Shared with the assembly below, which uses the offsets.
struct ThunkFrame {
    const void* function;       // 0
    const uint32_t* arguments;  // 4
    uint32_t count;             // 8
    RegisterSet marks;          // 12
    uint32_t eax;               // 28
    uint32_t espBefore;         // 32
    uint32_t espAfter;          // 36
    RegisterSet after;          // 40
    uint32_t faulted;           // 56
    uint32_t eflags;            // 60
    uint32_t x87Environment[7]; // 64: as FNSTENV stores it; the tag word at 72
    uint32_t controlWord;       // 92: the caller's x87 control word, restored after the call
    uint32_t watched[maxGuardedArguments + callerFrameWords]; // 96: arguments, then the caller's frame
    uint32_t chainBefore; // 672: the head of the handler chain (fs:0) the callee was given
    uint32_t chainAfter;  // 676: and the one it returned with
    EXCEPTION_RECORD exception;
};
static_assert(offsetof(ThunkFrame, marks) == 12 && offsetof(ThunkFrame, eax) == 28 &&
                  offsetof(ThunkFrame, espBefore) == 32 && offsetof(ThunkFrame, espAfter) == 36 &&
                  offsetof(ThunkFrame, after) == 40 && offsetof(ThunkFrame, faulted) == 56 &&
                  offsetof(ThunkFrame, eflags) == 60 && offsetof(ThunkFrame, x87Environment) == 64 &&
                  offsetof(ThunkFrame, controlWord) == 92 && offsetof(ThunkFrame, watched) == 96 &&
                  offsetof(ThunkFrame, chainBefore) == 672 && offsetof(ThunkFrame, chainAfter) == 676,
              "the thunk's offsets");
static_assert(callerFrameWords == 128 && callerFrameMark == 0xFEED0000, "the thunk's constants");

// The exception registration record the thunk pushes: the two fields the system reads, then what
// the handler needs to get back into the thunk.
struct Registration {
    Registration* next;
    void* handler;
    ThunkFrame* frame;
    uint32_t thunkEbp;
};

} // namespace

extern "C" {
DWORD vornGuardedCallSlot = TLS_OUT_OF_INDEXES;
void VornGuardedCall(ThunkFrame* frame);
[[noreturn]] void VornGuardedCallResume(Registration* registration);
EXCEPTION_DISPOSITION VornGuardedCallHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                             void* dispatcher);
}

// The thunk keeps the caller's registers on its own frame and links an exception registration record
// (SEH frame) in front of the callee's, so the callee's own handlers see its exceptions first and
// only those it lets escape reach VornGuardedCallHandler. Below the record lie 16 scratch bytes and
// the 128 marked words, then the arguments. The callee may leave any register and ESP wrong, so after
// the call the thunk finds its frame through a thread-local slot (the TEB's TlsSlots, at fs:0xE10),
// not through EBP, and moves ESP to the scratch
// bytes before it pushes anything; then it copies the arguments and the marked words for the caller
// to compare. Frame: ebp-4..-12 the caller's ebx, esi, edi; ebp-28 the registration record; ebp-44
// the scratch bytes; ebp-556 the marked words.
asm(R"(
    .text
    .globl _VornGuardedCall
_VornGuardedCall:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    pushl 8(%ebp)
    pushl $_VornGuardedCallHandler
    pushl %fs:0
    movl  %esp, %fs:0
    movl  8(%ebp), %eax
    movl  %esp, 672(%eax)
    movl  _vornGuardedCallSlot, %eax
    movl  %ebp, %fs:0xE10(,%eax,4)
    subl  $528, %esp
    movl  %esp, %edi
    movl  $128, %ecx
    movl  $0xFEED0000, %eax
0:  movl  %eax, (%edi)
    addl  $4, %edi
    incl  %eax
    loop  0b
    movl  8(%ebp), %edx
    fnstcw 92(%edx)
    movl  4(%edx), %esi
    movl  8(%edx), %ecx
1:  jecxz 2f
    pushl -4(%esi,%ecx,4)
    decl  %ecx
    jmp   1b
2:  movl  0(%edx), %eax
    movl  12(%edx), %ebx
    movl  16(%edx), %esi
    movl  20(%edx), %edi
    movl  %esp, 32(%edx)
    movl  24(%edx), %ebp
    call  *%eax
    movl  _vornGuardedCallSlot, %ecx
    movl  %fs:0xE10(,%ecx,4), %ecx
    movl  8(%ecx), %edx
    movl  %eax, 28(%edx)
    movl  %esp, 36(%edx)
    movl  %ebx, 40(%edx)
    movl  %esi, 44(%edx)
    movl  %edi, 48(%edx)
    movl  %ebp, 52(%edx)
    movl  %fs:0, %eax
    movl  %eax, 676(%edx)
    leal  -28(%ecx), %esp
    pushfl
    popl  60(%edx)
    fnstenv 64(%edx)
    fninit
    fldcw 92(%edx)
    movl  %ecx, %ebp
    cld
    movl  32(%edx), %esi
    leal  -44(%ebp), %ecx
    subl  %esi, %ecx
    shrl  $2, %ecx
    leal  96(%edx), %edi
    rep movsl
3:  cld
    fninit
    movl  8(%ebp), %edx
    fldcw 92(%edx)
    movl  -28(%ebp), %eax
    movl  %eax, %fs:0
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret

    .globl _VornGuardedCallResume
_VornGuardedCallResume:
    movl  4(%esp), %eax
    movl  12(%eax), %ebp
    jmp   3b
)");

extern "C" EXCEPTION_DISPOSITION VornGuardedCallHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT*,
                                                        void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    auto registration = static_cast<Registration*>(establisher);
    registration->frame->faulted = 1;
    registration->frame->exception = *record;
    registration->frame->exception.ExceptionRecord = nullptr;
    // As an __except block is entered: the frames the callee left above the thunk's get their unwind
    // call, then execution leaves the dispatcher's stack for the thunk's frame, like a longjmp. Not
    // continuing at the fault also copes with exceptions raised as non-continuable.
    RtlUnwind(establisher, nullptr, record, nullptr);
    VornGuardedCallResume(registration);
}

CallObservation CallGuarded(const void* function, const std::vector<uint32_t>& arguments)
{
    // One of the 64 slots that the TEB holds itself, which the thunk reads directly.
    static const DWORD slot = [] {
        const DWORD index = TlsAlloc();
        if (index >= TLS_MINIMUM_AVAILABLE)
            FatalAppExitA(0, "no TLS slot for the guarded call");
        return index;
    }();
    vornGuardedCallSlot = slot;
    ThunkFrame frame{};
    frame.function = function;
    frame.arguments = arguments.data();
    frame.count = static_cast<uint32_t>(arguments.size() < maxGuardedArguments ? arguments.size()
                                                                               : maxGuardedArguments);
    frame.marks = registerMarks;
    VornGuardedCall(&frame);

    CallObservation seen{};
    seen.faulted = frame.faulted != 0;
    seen.exception = frame.exception;
    if (seen.faulted)
        return seen;
    seen.eax = frame.eax;
    seen.stackShift = static_cast<int32_t>(frame.espAfter - frame.espBefore);
    seen.registers = frame.after;
    seen.directionFlagSet = (frame.eflags & 0x400) != 0;
    seen.handlerChainBefore = frame.chainBefore;
    seen.handlerChainAfter = frame.chainAfter;
    // Two tag bits a register; 11 is empty.
    const uint32_t tags = frame.x87Environment[2] & 0xFFFF;
    for (unsigned i = 0; i < 8; ++i)
        seen.x87Registers += ((tags >> (2 * i)) & 3) != 3;
    seen.argumentsAfter.assign(frame.watched, frame.watched + frame.count);
    seen.callerFrameAfter.assign(frame.watched + frame.count, frame.watched + frame.count + callerFrameWords);
    return seen;
}

std::vector<std::string> CdeclBreaches(const CallObservation& seen, const std::vector<uint32_t>& arguments,
                                       bool declared)
{
    std::vector<std::string> breaches;
    std::vector<uint32_t> expectedFrame = declared ? std::vector<uint32_t>() : arguments;
    std::vector<uint32_t> seenFrame = declared ? std::vector<uint32_t>() : seen.argumentsAfter;
    for (uint32_t i = 0; i < callerFrameWords; ++i)
        expectedFrame.push_back(callerFrameMark + i);
    seenFrame.insert(seenFrame.end(), seen.callerFrameAfter.begin(), seen.callerFrameAfter.end());
    const size_t skipped = declared ? arguments.size() : 0; // words between the return address and the frame
    size_t first = expectedFrame.size(), last = 0, changed = 0;
    for (size_t i = 0; i < expectedFrame.size() && i < seenFrame.size(); ++i) {
        if (expectedFrame[i] != seenFrame[i]) {
            first = i < first ? i : first;
            last = i;
            ++changed;
        }
    }
    if (changed > 0)
        breaches.push_back("wrote into its caller's stack frame (" + std::to_string(changed) +
                           " words changed, " + std::to_string(4 * (skipped + first + 1)) + " to " +
                           std::to_string(4 * (skipped + last + 1) + 3) + " bytes above its return address)");

    // What every host's compiler assumes of a cdecl callee.
    if (seen.stackShift > 0)
        breaches.push_back("removed " + std::to_string(seen.stackShift) +
                           " bytes of arguments from the stack itself (stdcall, not cdecl)");
    else if (seen.stackShift < 0)
        breaches.push_back("left the stack pointer " + std::to_string(-seen.stackShift) + " bytes lower");
    const struct {
        const char* name;
        uint32_t RegisterSet::*field;
    } registers[] = {{"ebx", &RegisterSet::ebx},
                     {"esi", &RegisterSet::esi},
                     {"edi", &RegisterSet::edi},
                     {"ebp", &RegisterSet::ebp}};
    for (const auto& reg : registers) {
        if (seen.registers.*reg.field != registerMarks.*reg.field)
            breaches.push_back(std::string("changed the callee-saved register ") + reg.name + " (" +
                               Hex(registerMarks.*reg.field) + " before, " + Hex(seen.registers.*reg.field) +
                               " after)");
    }
    if (seen.handlerChainAfter != seen.handlerChainBefore)
        breaches.push_back("left the thread's exception handler chain changed (its head at fs:0 " +
                           Hex(seen.handlerChainBefore) + " before, " + Hex(seen.handlerChainAfter) +
                           " after): the next exception in the host would go to whatever lies there");
    if (seen.directionFlagSet)
        breaches.push_back("left the direction flag set");
    if (seen.x87Registers != 0)
        breaches.push_back("left " + std::to_string(seen.x87Registers) + " value" +
                           (seen.x87Registers == 1 ? "" : "s") + " on the x87 stack");
    return breaches;
}
