#include "Trace.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Logger.h"

namespace trace {

namespace {

// Set by the attach, cleared by the detach; read by every traced call on any thread.
std::atomic<Logger*> adopted{nullptr};

// What the detach line says about BT_Exit.
enum class ExitState : int { neverCalled, calledLast, initAfterExit };
std::atomic<ExitState> exitState{ExitState::neverCalled};

constexpr std::int32_t infoLevel = 2;
constexpr char entryTag[] = "DllMain";

// Room for "called from ", a module name in the ANSI code page and "+0x" with eight digits.
constexpr std::size_t textSize = 640;
constexpr std::size_t moduleNameSize = 512;
constexpr DWORD modulePathCapacity = 1024;

class Text {
public:
    void Append(const char* piece)
    {
        const std::size_t length = std::strlen(piece);
        const std::size_t room = textSize - 1 - used;
        const std::size_t count = length < room ? length : room;
        std::memcpy(buffer + used, piece, count);
        used += count;
        buffer[used] = '\0';
    }

    void AppendHex(std::uintptr_t value)
    {
        char digits[2 + 2 * sizeof value + 1];
        char* first = digits + sizeof digits - 1;
        *first = '\0';
        do {
            *--first = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        first -= 2;
        first[0] = '0';
        first[1] = 'x';
        Append(first);
    }

    const char* Get() const { return buffer; }

private:
    char buffer[textSize] = {};
    std::size_t used = 0;
};

// "name.exe+0x1234" for an address inside a loaded module, else the bare address. The module keeps
// its reference count: the lookup must not keep a host's module loaded.
void AppendCodeAddress(Text& text, const void* address)
{
    HMODULE module = nullptr;
    wchar_t path[modulePathCapacity];
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module)) {
        const DWORD length = GetModuleFileNameW(module, path, modulePathCapacity);
        if (length > 0 && length < modulePathCapacity) {
            path[length] = L'\0';
            const wchar_t* name = path;
            for (const wchar_t* c = path; *c; ++c)
                if (*c == L'\\' || *c == L'/')
                    name = c + 1;
            char ansiName[moduleNameSize];
            if (WideCharToMultiByte(CP_THREAD_ACP, 0, name, -1, ansiName, sizeof ansiName, nullptr,
                                    nullptr) != 0) {
                text.Append(ansiName);
                text.Append("+");
                text.AppendHex(reinterpret_cast<std::uintptr_t>(address) -
                               reinterpret_cast<std::uintptr_t>(module));
                return;
            }
        }
    }
    text.AppendHex(reinterpret_cast<std::uintptr_t>(address));
}

// Formats and writes one line and hands it to the system at once, under the logger's lock; nothing
// when the logger was given up meanwhile.
void WriteLine(Logger* logger, const char* tag, const char* text)
{
    logger->Lock();
    if (adopted.load(std::memory_order_acquire) == logger) {
        logger->Write(logger->FormatLine(infoLevel, tag, text));
        logger->Flush();
    }
    logger->Unlock();
}

} // namespace

void Adopt(Logger* logger) { adopted.store(logger, std::memory_order_release); }

void Attached()
{
    Logger* logger = adopted.load(std::memory_order_acquire);
    if (!logger)
        return;
    Text text;
    text.Append("process attach: VORN.dll " VORN_VERSION_TEXT ", trace build");
    WriteLine(logger, entryTag, text.Get());
}

void Call(const char* name, const void* returnAddress, CallKind kind)
{
    if (kind == CallKind::exit)
        exitState.store(ExitState::calledLast, std::memory_order_relaxed);
    else if (kind == CallKind::init && exitState.load(std::memory_order_relaxed) != ExitState::neverCalled)
        exitState.store(ExitState::initAfterExit, std::memory_order_relaxed);

    Logger* logger = adopted.load(std::memory_order_acquire);
    if (!logger)
        return;
    // The lookup runs outside the lock: it is most of a line's cost and needs no shared state.
    Text text;
    text.Append("called from ");
    AppendCodeAddress(text, returnAddress);
    WriteLine(logger, name, text.Get());
}

void Detach(bool processExit)
{
    Logger* logger = adopted.load(std::memory_order_acquire);
    if (!logger)
        return;
    Text text;
    text.Append(processExit ? "process detach: process exit, " : "process detach: FreeLibrary, ");
    switch (exitState.load(std::memory_order_relaxed)) {
    case ExitState::neverCalled:
        text.Append("BT_Exit was not called");
        break;
    case ExitState::calledLast:
        text.Append("BT_Exit was called");
        break;
    case ExitState::initAfterExit:
        text.Append("BT_Init was called again after the last BT_Exit");
        break;
    }
    logger->Lock();
    WriteLine(logger, entryTag, text.Get());
    adopted.store(nullptr, std::memory_order_release);
    logger->Unlock();
}

} // namespace trace
