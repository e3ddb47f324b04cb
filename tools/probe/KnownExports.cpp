#include "KnownExports.h"

#include "Console.h"
#include "GuardedCall.h"
#include "VORN.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

const std::vector<KnownExport> knownExports = {
#define VORN_EXPECTED_EXPORT(ordinal, name, function, answers, arguments)                                    \
    {#function, name, ordinal, answers, arguments},
#include "ExpectedExports.inc"
#undef VORN_EXPECTED_EXPORT
};

namespace {

// The table's answer and argument words of a function, as its prototype in VORN.h has them: each
// parameter a 32-bit word or a GUID by value, or "..." for any arguments.
template <typename T> constexpr const char* WordOf()
{
    return std::is_same<T, GUID>::value ? "GUID" : sizeof(T) == 4 ? "word" : "?";
}

constexpr bool SameText(const char* a, const char* b, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (a[i] != b[i] || a[i] == '\0')
            return false;
    return true;
}

constexpr std::size_t Length(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

template <typename F> struct Prototype;

template <typename R, typename... A> struct Prototype<R (*)(A...)> {
    static constexpr bool answers = !std::is_void<R>::value;
    static constexpr bool HasWords(const char* words)
    {
        const char* const parts[] = {WordOf<A>()..., nullptr};
        for (const char* const* part = parts; *part; ++part) {
            const std::size_t length = Length(*part);
            if (!SameText(words, *part, length) || (words[length] != ',' && words[length] != '\0'))
                return false;
            words += words[length] == ',' ? length + 1 : length;
        }
        return *words == '\0';
    }
};

template <typename R> struct Prototype<R (*)(...)> {
    static constexpr bool answers = !std::is_void<R>::value;
    static constexpr bool HasWords(const char* words)
    {
        return Length(words) == 3 && SameText(words, "...", 3);
    }
};

#define VORN_EXPECTED_EXPORT(ordinal, name, function, answering, words)                                      \
    static_assert(Prototype<decltype(&::function)>::answers == (answering) &&                                \
                      Prototype<decltype(&::function)>::HasWords(words),                                     \
                  "the answer or argument words of " #function " in VORN.exports differ from VORN.h");
#include "ExpectedExports.inc"
#undef VORN_EXPECTED_EXPORT

// Where code lies, as module+offset when a module holds it.
std::string CodeAddress(const void* address)
{
    std::string text = Hex(Word(address));
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const wchar_t*>(address), &module))
        return text;
    const std::wstring name = FileNameOf(ModulePath(module));
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address) -
                                             reinterpret_cast<uintptr_t>(module)));
    return text + " (" + ToUtf8(name) + offset + ")";
}

} // namespace

std::string ExceptionName(unsigned long code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "integer overflow";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_BREAKPOINT:
        return "breakpoint";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "misaligned data";
    default:
        return "exception";
    }
}

std::string DescribeException(const EXCEPTION_RECORD& exception)
{
    std::string what = ExceptionName(exception.ExceptionCode);
    if (exception.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && exception.NumberParameters >= 2) {
        const ULONG_PTR kind = exception.ExceptionInformation[0];
        what += kind == 0 ? " reading " : kind == 8 ? " executing " : " writing ";
        what += Hex(static_cast<uint32_t>(exception.ExceptionInformation[1]));
    }
    return what + " (" + Hex(exception.ExceptionCode) + ") at " + CodeAddress(exception.ExceptionAddress);
}

namespace {

const char* Ordinal(unsigned n)
{
    static const char* const names[] = {"first", "second", "third",   "fourth",
                                        "fifth", "sixth",  "seventh", "eighth"};
    return n < 8 ? names[n] : "later";
}

// For each pointer argument a page of marked bytes followed by a page on which any access faults; the
// argument points watchedBytes before the end of its page. A write through the argument changes the
// page, or, past its end, faults.
class WatchedMemory {
public:
    static constexpr size_t pageSize = 4096;
    static constexpr size_t watchedBytes = 256;

    explicit WatchedMemory(unsigned count)
        : count(count), base(static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * pageSize * count,
                                                                MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
    {
        if (!base)
            return;
        for (unsigned i = 0; i < count; ++i) {
            std::memset(Page(i), Mark(i), pageSize);
            DWORD previous;
            VirtualProtect(Page(i) + pageSize, pageSize, PAGE_NOACCESS, &previous);
        }
    }
    ~WatchedMemory()
    {
        if (base)
            VirtualFree(base, 0, MEM_RELEASE);
    }
    WatchedMemory(const WatchedMemory&) = delete;
    WatchedMemory& operator=(const WatchedMemory&) = delete;

    bool Ready() const { return base != nullptr; }
    uint32_t Pointer(unsigned i) const { return Word(Page(i) + pageSize - watchedBytes); }

    // The offset from the argument's target of the first byte the callee changed, if any.
    bool Changed(unsigned i, long& offset) const
    {
        for (size_t at = 0; at < pageSize; ++at) {
            if (Page(i)[at] != Mark(i)) {
                offset = static_cast<long>(at) - static_cast<long>(pageSize - watchedBytes);
                return true;
            }
        }
        return false;
    }

    // Which argument's guard page holds the address, or -1.
    int GuardOf(uintptr_t address) const
    {
        for (unsigned i = 0; i < count; ++i) {
            const uintptr_t guard = reinterpret_cast<uintptr_t>(Page(i) + pageSize);
            if (address >= guard && address < guard + pageSize)
                return static_cast<int>(i);
        }
        return -1;
    }

private:
    uint8_t* Page(unsigned i) const { return base + 2 * pageSize * i; }
    static uint8_t Mark(unsigned i) { return static_cast<uint8_t>(0xA0 + i); }

    unsigned count;
    uint8_t* base;
};

// The plain functions take any arguments; they are called with this many, each a watched pointer.
constexpr unsigned plainArgumentCount = 8;

// The argument words of a call: -1 for a pointer to watched memory of its own, else an index into
// values (the GUID's words, passed by value). declared: the words are parameters the function declares.
struct CallPlan {
    std::vector<int> slots;
    std::vector<uint32_t> values;
    bool declared;
};

// From the table's argument words: each word of the prototype a watched pointer, a GUID the SPP serial
// port service class by value; a function that takes any arguments gets plainArgumentCount pointers.
CallPlan PlanCall(const KnownExport& known)
{
    const std::string words = known.arguments;
    if (words == "...")
        return {std::vector<int>(plainArgumentCount, -1), {}, false};
    const GUID serviceClass = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    uint32_t guidWords[4];
    static_assert(sizeof guidWords == sizeof serviceClass, "a GUID is four words");
    std::memcpy(guidWords, &serviceClass, sizeof guidWords);
    CallPlan plan{{}, {}, true};
    for (std::string::size_type at = 0; at < words.size();) {
        std::string::size_type end = words.find(',', at);
        end = end == std::string::npos ? words.size() : end;
        if (words.compare(at, end - at, "GUID") == 0) {
            for (uint32_t word : guidWords) {
                plan.slots.push_back(static_cast<int>(plan.values.size()));
                plan.values.push_back(word);
            }
        } else {
            plan.slots.push_back(-1);
        }
        at = end + 1;
    }
    return plan;
}

} // namespace

CallOutcome CallExport(const KnownExport& known, FARPROC address)
{
    const CallPlan plan = PlanCall(known);
    unsigned pointers = 0;
    for (int slot : plan.slots)
        pointers += slot < 0;
    WatchedMemory memory(pointers);
    if (!memory.Ready())
        return {false, "not called: no memory for its arguments",
                std::string(known.function) + " was not called: no memory"};
    std::vector<uint32_t> arguments;
    std::vector<int> pointerOfWord; // for each argument word, its watched memory, or -1
    unsigned next = 0;
    for (int slot : plan.slots) {
        if (slot < 0) {
            pointerOfWord.push_back(static_cast<int>(next));
            arguments.push_back(memory.Pointer(next++));
        } else {
            pointerOfWord.push_back(-1);
            arguments.push_back(plan.values[static_cast<size_t>(slot)]);
        }
    }

    const CallObservation seen = CallGuarded(reinterpret_cast<const void*>(address), arguments);
    if (seen.faulted) {
        std::string answer = "faulted: " + DescribeException(seen.exception);
        if (seen.exception.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
            seen.exception.NumberParameters >= 2) {
            const int guard = memory.GuardOf(seen.exception.ExceptionInformation[1]);
            if (guard >= 0)
                answer += " (past the memory its " + std::string(Ordinal(static_cast<unsigned>(guard))) +
                          " pointer argument points to)";
        }
        return {false, answer, std::string(known.function) + " " + answer};
    }

    std::vector<std::string> misdeeds;
    for (size_t word = 0; word < arguments.size(); ++word) {
        long offset = 0;
        if (pointerOfWord[word] >= 0 && memory.Changed(static_cast<unsigned>(pointerOfWord[word]), offset))
            misdeeds.push_back("wrote through its " + std::string(Ordinal(static_cast<unsigned>(word))) +
                               " argument (at offset " + std::to_string(offset) + " from where it points)");
    }
    // A declared parameter is the callee's own to change; the plain functions declare none that a host
    // must pass, so their argument words count as the caller's frame too.
    for (const std::string& breach : CdeclBreaches(seen, arguments, plan.declared))
        misdeeds.push_back(breach);

    const bool answers = known.answers;
    const int result = static_cast<int>(seen.eax);
    std::string answer = answers ? std::to_string(result) : "returned";
    if (answers && result != 1)
        answer += " (expected 1)";
    for (const std::string& misdeed : misdeeds)
        answer += ", and it " + misdeed;
    const bool asExpected = misdeeds.empty() && (!answers || result == 1);
    return {asExpected, answer,
            asExpected ? std::string()
                       : std::string(known.function) + (answers ? " answered " : " ") + answer};
}
