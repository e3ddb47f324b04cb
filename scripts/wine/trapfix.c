/*
 * Preloaded into 32-bit Wine when it runs under qemu user-mode emulation.
 *
 * qemu hands a signal handler a context whose trap number is -1, while 32-bit Wine tells faults apart
 * by that number: without it an access violation is reported as an illegal instruction, IsBadReadPtr
 * crashes and an integer division by zero is misnamed. This library interposes sigaction for the
 * fault signals and, before Wine's handler runs, fills the trap number in from the signal's si_code,
 * the way the kernel would have.
 *
 * Built freestanding (no 32-bit C library headers are needed): only the i386 layouts used here are
 * declared, and the real sigaction is found through dlsym at run time.
 */

typedef unsigned long sigset_word;

struct kernel_siginfo_head {
    int si_signo;
    int si_errno;
    int si_code;
};

/* glibc's struct sigaction on i386. */
struct glibc_sigaction {
    void *handler; /* sa_handler or sa_sigaction */
    sigset_word mask[32];
    int flags;
    void (*restorer)(void);
};

/* glibc's ucontext_t on i386, up to the general registers. */
struct ucontext_head {
    unsigned long uc_flags;
    void *uc_link;
    void *ss_sp;
    int ss_flags;
    unsigned long ss_size;
    int gregs[19];
};

enum { REG_TRAPNO = 12 };
enum { SIGILL = 4, SIGTRAP = 5, SIGBUS = 7, SIGFPE = 8, SIGSEGV = 11, MAX_SIGNAL = 32 };
enum { SA_SIGINFO = 4 };
enum { SI_KERNEL = 0x80, FPE_INTDIV = 1, FPE_INTOVF = 2 };
enum { TRAP_DIVIDE = 0, TRAP_DEBUG = 1, TRAP_BREAKPOINT = 3, TRAP_OVERFLOW = 4, TRAP_INVALID_OPCODE = 6,
       TRAP_PROTECTION = 13, TRAP_PAGE_FAULT = 14, TRAP_FPU = 16, TRAP_ALIGNMENT = 17 };

#define RTLD_NEXT ((void *)-1l)
extern void *dlsym(void *handle, const char *name);

typedef int (*sigaction_function)(int, const struct glibc_sigaction *, struct glibc_sigaction *);

static struct glibc_sigaction installed[MAX_SIGNAL];

static int fixed_signal(int signal)
{
    return signal == SIGILL || signal == SIGTRAP || signal == SIGBUS || signal == SIGFPE || signal == SIGSEGV;
}

static int trap_number(int signal, int code)
{
    switch (signal) {
    case SIGSEGV: return code == SI_KERNEL ? TRAP_PROTECTION : TRAP_PAGE_FAULT;
    case SIGFPE: return code == FPE_INTDIV ? TRAP_DIVIDE : code == FPE_INTOVF ? TRAP_OVERFLOW : TRAP_FPU;
    case SIGTRAP: return code == SI_KERNEL ? TRAP_BREAKPOINT : TRAP_DEBUG;
    case SIGILL: return TRAP_INVALID_OPCODE;
    default: return TRAP_ALIGNMENT; /* SIGBUS */
    }
}

static void forward(int signal, struct kernel_siginfo_head *info, void *context)
{
    struct ucontext_head *ucontext = context;
    if (ucontext && ucontext->gregs[REG_TRAPNO] == -1 && info)
        ucontext->gregs[REG_TRAPNO] = trap_number(signal, info->si_code);

    const struct glibc_sigaction *action = &installed[signal];
    if (action->flags & SA_SIGINFO)
        ((void (*)(int, void *, void *))action->handler)(signal, info, context);
    else
        ((void (*)(int))action->handler)(signal);
}

__attribute__((visibility("default"))) int sigaction(int signal, const struct glibc_sigaction *action,
                                                     struct glibc_sigaction *previous)
{
    static sigaction_function real;
    if (!real)
        real = (sigaction_function)dlsym(RTLD_NEXT, "sigaction");

    if (signal <= 0 || signal >= MAX_SIGNAL || !fixed_signal(signal))
        return real(signal, action, previous);

    /* SIG_DFL (0) and SIG_IGN (1) need no fixing; they are handed on unchanged. */
    if (!action || (unsigned long)action->handler <= 1) {
        struct glibc_sigaction before;
        int result = real(signal, action, &before);
        if (result == 0 && previous)
            *previous = before.handler == (void *)forward ? installed[signal] : before;
        return result;
    }

    struct glibc_sigaction wrapped = *action;
    wrapped.handler = (void *)forward;
    wrapped.flags |= SA_SIGINFO;
    struct glibc_sigaction before;
    struct glibc_sigaction saved = installed[signal];
    installed[signal] = *action;
    int result = real(signal, &wrapped, &before);
    if (result != 0) {
        installed[signal] = saved;
        return result;
    }
    if (previous)
        *previous = before.handler == (void *)forward ? saved : before;
    return 0;
}
