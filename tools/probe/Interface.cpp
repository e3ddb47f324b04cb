/*
 * Calls each known export of an adapter through CallGuarded, with arguments built for its
 * signature, and turns what the call did into readable text. CallExport points every pointer
 * argument at a local that holds a recognisable value and lets CallGuarded run the call. A fault
 * is reported through DescribeException and CodeAddress. Otherwise the locals are compared with
 * their marks, and the stack shift and registers go to JudgeConvention. The outcome's answer and
 * problem are built from the same list of misdeeds, so both name the same breaches.
 */
#include "Interface.h"

#include "VORN.h"

#include "Console.h"
#include "GuardedCall.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

const std::vector<KnownExport> knownExports = {
#define VORN_EXPECTED_EXPORT(ordinal, name, function, kind) {function, name, ordinal, Signature::kind},
#include "ExpectedExports.inc"
#undef VORN_EXPECTED_EXPORT
};

namespace {

// Always eight hex digits after 0x, so 5 becomes "0x00000005"; the ten characters and the
// terminator fit the 16-byte buffer.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// Where code lies, as module+offset when a module holds it.
std::string CodeAddress(const void* address)
{
    std::string text = Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
    HMODULE module = nullptr;
    // FROM_ADDRESS makes the call look up the module whose image contains the address instead of
    // reading it as a name, and UNCHANGED_REFCOUNT takes no reference, so nothing has to be freed;
    // for an address outside every module the bare hex is the answer.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const wchar_t*>(address), &module))
        return text;
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring name(path, length);
    // When the path has no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the
    // whole name is kept.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    char offset[16];
    // The offset from the module's load address: 0x10001234 in a module loaded at 0x10000000 reads
    // "+0x1234".
    std::snprintf(offset, sizeof offset, "+0x%lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address) -
                                             reinterpret_cast<uintptr_t>(module)));
    return text + " (" + ToUtf8(name) + offset + ")";
}

std::string DescribeException(const EXCEPTION_RECORD& exception)
{
    std::string what;
    switch (exception.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: {
        what = "access violation";
        if (exception.NumberParameters >= 2) {
            // For an access violation the first parameter is the kind of access (0 read, 8
            // execute, any other value reported as a write) and the second is the address touched;
            // with fewer parameters only the kind is named.
            const ULONG_PTR kind = exception.ExceptionInformation[0];
            what += kind == 0 ? " reading " : kind == 8 ? " executing " : " writing ";
            what += Hex(static_cast<uint32_t>(exception.ExceptionInformation[1]));
        }
        break;
    }
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        what = "illegal instruction";
        break;
    case EXCEPTION_PRIV_INSTRUCTION:
        what = "privileged instruction";
        break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        what = "integer division by zero";
        break;
    case EXCEPTION_INT_OVERFLOW:
        what = "integer overflow";
        break;
    case EXCEPTION_STACK_OVERFLOW:
        what = "stack overflow";
        break;
    case EXCEPTION_BREAKPOINT:
        what = "breakpoint";
        break;
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        what = "misaligned data";
        break;
    default:
        what = "exception";
        break;
    }
    return what + " (" + Hex(exception.ExceptionCode) + ") at " + CodeAddress(exception.ExceptionAddress);
}

// What a cdecl callee must give back as it found it: the stack pointer and the callee-saved registers.
void JudgeConvention(const CallObservation& seen, std::vector<std::string>& misdeeds)
{
    // A positive shift means the callee popped its own arguments, as a ret n does: five argument
    // words give 20 bytes.
    if (seen.stackShift > 0)
        misdeeds.push_back("removed " + std::to_string(seen.stackShift) +
                           " bytes of arguments from the stack itself (stdcall, not cdecl)");
    else if (seen.stackShift < 0)
        misdeeds.push_back("left the stack pointer " + std::to_string(-seen.stackShift) + " bytes lower");
    // Pointers to members let one loop compare each register in the observation with the mark it
    // held on entry.
    const struct {
        const char* name;
        uint32_t RegisterSet::*field;
    } registers[] = {{"ebx", &RegisterSet::ebx},
                     {"esi", &RegisterSet::esi},
                     {"edi", &RegisterSet::edi},
                     {"ebp", &RegisterSet::ebp}};
    for (const auto& reg : registers) {
        if (seen.registers.*reg.field != registerMarks.*reg.field)
            misdeeds.push_back(std::string("changed the callee-saved register ") + reg.name + " (" +
                               Hex(registerMarks.*reg.field) + " before, " + Hex(seen.registers.*reg.field) +
                               " after)");
    }
}

uint32_t Word(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

} // namespace

CallOutcome CallExport(const KnownExport& known, FARPROC address)
{
    // Recognisable values behind every pointer; an adapter must leave them as they are.
    BT_DEVICE_INFO* const deviceList = reinterpret_cast<BT_DEVICE_INFO*>(0x0DE71CE0);
    BT_SERVICE_INFO* const serviceList = reinterpret_cast<BT_SERVICE_INFO*>(0x05E71CE0);
    const unsigned long countMark = 0xC0C0C0C0ul;
    // From the second byte on, each byte holds its own index, so bytesUntouched can check them
    // without a copy; in SppRecvData, bytes + 1 points into this same array.
    unsigned char bytes[8] = {0xB7, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    const GUID serviceClass = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    // devices, services and count are locals that start at the marks, and their addresses are the
    // arguments, so a write by the callee through one of them shows as a changed value.
    BT_DEVICE_INFO* devices = deviceList;
    BT_SERVICE_INFO* services = serviceList;
    unsigned long count = countMark;
    auto bytesUntouched = [&bytes] {
        for (unsigned i = 0; i < sizeof bytes; ++i) {
            if (bytes[i] != (i == 0 ? 0xB7 : i))
                return false;
        }
        return true;
    };

    // The arguments as the declared types put them on the stack, the GUID by value as four words.
    std::vector<uint32_t> arguments;
    switch (known.signature) {
    case Signature::ListDevices:
        arguments = {1, 2, 3, Word(&devices), Word(&count)};
        break;
    case Signature::ListServices: {
        uint32_t guidWords[4];
        static_assert(sizeof guidWords == sizeof serviceClass, "a GUID is four words");
        // The GUID's sixteen bytes are copied into four words in memory order, which is the order
        // in which a by-value GUID lies on the stack.
        std::memcpy(guidWords, &serviceClass, sizeof guidWords);
        arguments = {Word(bytes),  guidWords[0],    guidWords[1], guidWords[2],
                     guidWords[3], Word(&services), Word(&count)};
        break;
    }
    case Signature::SppRecvData:
        arguments = {Word(bytes), Word(bytes + 1), Word(&count)};
        break;
    // These signatures are called with no arguments at all, so only the result and the convention
    // are judged.
    case Signature::ReturnsOne:
    case Signature::ReturnsNothing:
        break;
    }
    const CallObservation seen = CallGuarded(reinterpret_cast<const void*>(address), arguments);
    // After a fault the locals and registers are not inspected; the outcome describes only the
    // exception.
    if (seen.faulted) {
        std::string answer = "faulted: " + DescribeException(seen.exception);
        return {false, answer, std::string(known.function) + " " + answer};
    }

    std::vector<std::string> misdeeds;
    bool untouched = true;
    switch (known.signature) {
    case Signature::ListDevices:
        // Each signature checks only the locals it passed a pointer to.
        untouched = devices == deviceList && count == countMark;
        break;
    case Signature::ListServices:
        untouched = services == serviceList && count == countMark && bytesUntouched();
        break;
    case Signature::SppRecvData:
        untouched = count == countMark && bytesUntouched();
        break;
    case Signature::ReturnsOne:
    case Signature::ReturnsNothing:
        break;
    }
    if (!untouched)
        misdeeds.push_back("wrote through a pointer argument");
    JudgeConvention(seen, misdeeds);

    // A ReturnsNothing function is judged only on its misdeeds; every other signature must leave 1
    // in EAX.
    const bool answers = known.signature != Signature::ReturnsNothing;
    const int result = static_cast<int>(seen.eax);
    std::string answer = answers ? std::to_string(result) : "returned";
    if (answers && result != 1)
        answer += " (expected 1)";
    for (const std::string& misdeed : misdeeds)
        answer += ", and it " + misdeed;
    // A function that returns 0 and changes ebx gives the answer "0 (expected 1), and it changed
    // the callee-saved register ebx (...)", and a problem that puts the function's name and "
    // answered " before it; asExpected needs no misdeeds and, for an answering function, the
    // result 1.
    const bool asExpected = misdeeds.empty() && (!answers || result == 1);
    return {asExpected, answer,
            asExpected ? std::string()
                       : std::string(known.function) + (answers ? " answered " : " ") + answer};
}
