/* Exits 0 at once: a 32-bit x86 program that tells whether this machine runs such code at all. */
void _start(void)
{
    __asm__ volatile("movl $1, %eax\n\txorl %ebx, %ebx\n\tint $0x80");
}
