#include "GuardedCall.h"

#include <excpt.h>

#include <cstddef>

namespace {

// Shared with the assembly below, which uses the offsets.
struct ThunkFrame {
    const void* function;      // 0
    const uint32_t* arguments; // 4
    uint32_t count;            // 8
    RegisterSet marks;         // 12
    uint32_t eax;              // 28
    uint32_t espBefore;        // 32
    uint32_t espAfter;         // 36
    RegisterSet after;         // 40
    uint32_t faulted;          // 56
    EXCEPTION_RECORD exception;
};
static_assert(offsetof(ThunkFrame, marks) == 12 && offsetof(ThunkFrame, eax) == 28 &&
                  offsetof(ThunkFrame, espBefore) == 32 && offsetof(ThunkFrame, espAfter) == 36 &&
                  offsetof(ThunkFrame, after) == 40 && offsetof(ThunkFrame, faulted) == 56,
              "the thunk's offsets");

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
void VornGuardedCall(ThunkFrame* frame);
[[noreturn]] void VornGuardedCallResume(Registration* registration);
EXCEPTION_DISPOSITION VornGuardedCallHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                             void* dispatcher);
}

// The thunk keeps the probe's registers on its own frame and links an exception registration record
// (SEH frame) in front of the callee's, so the callee's own handlers see its exceptions first and
// only those it lets escape reach VornGuardedCallHandler. The callee may leave any register and ESP
// wrong, so after the call the thunk finds its frame through a static, not through EBP; 64 spare bytes
// below the record keep a callee that removes more arguments than it was given off the record.
// Frame: ebp-4..-12 the probe's ebx, esi, edi; ebp-28 the registration record.
asm(R"(
    .data
    .p2align 2
vornGuardedCallEbp:
    .long 0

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
    movl  %ebp, vornGuardedCallEbp
    subl  $64, %esp
    movl  8(%ebp), %edx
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
    movl  vornGuardedCallEbp, %ecx
    movl  8(%ecx), %edx
    movl  %eax, 28(%edx)
    movl  %esp, 36(%edx)
    movl  %ebx, 40(%edx)
    movl  %esi, 44(%edx)
    movl  %edi, 48(%edx)
    movl  %ebp, 52(%edx)
    movl  %ecx, %ebp
3:  cld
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
    ThunkFrame frame{};
    frame.function = function;
    frame.arguments = arguments.data();
    frame.count = static_cast<uint32_t>(arguments.size());
    frame.marks = registerMarks;
    VornGuardedCall(&frame);

    CallObservation seen{};
    seen.faulted = frame.faulted != 0;
    seen.exception = frame.exception;
    seen.eax = frame.eax;
    seen.stackShift = static_cast<int32_t>(frame.espAfter - frame.espBefore);
    seen.registers = frame.after;
    return seen;
}
