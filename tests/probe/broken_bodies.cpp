// Bodies that answer wrongly, break the cdecl convention or fault, for adapters the probe must reject.

extern "C" int ReturnZero() { return 0; }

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
