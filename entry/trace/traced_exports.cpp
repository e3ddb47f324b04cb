// The bodies behind the exports of the trace build: each writes its line and then answers exactly
// like the product's routine of the same export. None reads an argument; all are cdecl, so the caller
// removes the arguments whatever the parameter list. traced_exports.inc, made from entry/VORN.def at
// configure time, names one body per export.
#include "Trace.h"

#define VORN_TRACED_ReturnOne(routine, name)                                                                 \
    extern "C" int routine()                                                                                 \
    {                                                                                                        \
        trace::Call(name, __builtin_return_address(0), trace::KindOf(name));                                 \
        return 1;                                                                                            \
    }

#define VORN_TRACED_ReturnNothing(routine, name)                                                             \
    extern "C" void routine() { trace::Call(name, __builtin_return_address(0), trace::KindOf(name)); }

#include "traced_exports.inc"
