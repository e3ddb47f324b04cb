// The bodies behind the exports of the trace build: each has its call traced and answered by
// trace::Call, which answers like the product's routine of the same export unless a rule says
// otherwise. None reads an argument; all are cdecl, so the caller removes the arguments whatever the
// parameter list. traced_exports.inc, made from VORN.exports at configure time, names one body per
// export with the product's routine and the export's place in the table.
#include "Trace.h"

#define VORN_TRACED_ReturnOne(routine, name, index)                                                          \
    extern "C" int routine() { return trace::Call(index, __builtin_return_address(0)); }

#define VORN_TRACED_ReturnNothing(routine, name, index)                                                      \
    extern "C" void routine() { trace::Call(index, __builtin_return_address(0)); }

#include "traced_exports.inc"

#undef VORN_TRACED_ReturnOne
#undef VORN_TRACED_ReturnNothing
#define VORN_TRACED_ReturnOne(routine, name, index) {name, false},
#define VORN_TRACED_ReturnNothing(routine, name, index) {name, true},

namespace trace {

const rules::Function functions[] = {
#include "traced_exports.inc"
};
const std::size_t functionCount = sizeof functions / sizeof functions[0];

} // namespace trace
