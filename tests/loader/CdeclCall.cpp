#include "CdeclCall.h"

namespace {

// Values the callee must give back in the callee-saved registers, and what it left there.
struct RegisterFrame {
    uint32_t ebx, esi, edi;
    uint32_t eax;
    int32_t stackShift;
};

} // namespace

extern "C" void VornCallCdecl(const void* function, const uint32_t* arguments, uint32_t count,
                              RegisterFrame* frame);

// The compiler would clean up after the call itself and hide what the callee did to ESP, so the call is
// made here by hand. ESP right after the call must equal ESP right before it: ebp - 12 (the three
// registers saved below) - 4 * count. A callee that lost EBP would crash the code after the call.
asm(R"(
    .text
    .globl _VornCallCdecl
_VornCallCdecl:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
1:  jecxz 2f
    pushl -4(%esi,%ecx,4)
    decl  %ecx
    jmp   1b
2:  movl  20(%ebp), %ecx
    movl  0(%ecx), %ebx
    movl  4(%ecx), %esi
    movl  8(%ecx), %edi
    call  *8(%ebp)
    movl  20(%ebp), %ecx
    movl  %ebx, 0(%ecx)
    movl  %esi, 4(%ecx)
    movl  %edi, 8(%ecx)
    movl  %eax, 12(%ecx)
    movl  16(%ebp), %edx
    shll  $2, %edx
    leal  -12(%ebp), %eax
    subl  %edx, %eax
    movl  %esp, %edx
    subl  %eax, %edx
    movl  %edx, 16(%ecx)
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

CdeclCallResult CallAsCdecl(const void* function, const std::vector<uint32_t>& arguments)
{
    const RegisterFrame sent{0x0B0B0B0B, 0x5E5E5E5E, 0xD1D1D1D1, 0, 0};
    RegisterFrame frame = sent;
    VornCallCdecl(function, arguments.data(), static_cast<uint32_t>(arguments.size()), &frame);
    const bool kept = frame.ebx == sent.ebx && frame.esi == sent.esi && frame.edi == sent.edi;
    return {frame.eax, frame.stackShift, kept};
}
