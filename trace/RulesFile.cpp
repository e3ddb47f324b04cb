#include "RulesFile.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <new>

#include "TraceLog.h"
#include "TraceText.h"

namespace trace {

namespace {

constexpr DWORD pathCapacity = 32768;
constexpr DWORD checkInterval = 500; // milliseconds: a change takes effect within a second
constexpr wchar_t rulesSuffix[] = L"-VORN.rules";
constexpr char tag[] = "rules";

const rules::Function* functionTable;
std::size_t functionTableSize;
wchar_t path[pathCapacity + sizeof rulesSuffix / sizeof(wchar_t)];
char content[rules::maxFileBytes + 1]; // used by one reader at a time

// What the file looked like when it was last read: a change to any of it reads it again.
struct Version {
    bool exists;
    DWORD sizeLow;
    DWORD sizeHigh;
    FILETIME written;
};
Version readVersion;

std::atomic<rules::RuleSet*> current{nullptr};
std::atomic<DWORD> lastCheck{0};
std::atomic<bool> reading{false};

// Every version read stays until FreeLibrary: a call may still be deciding by an older one.
struct Retired {
    rules::RuleSet* set;
    Retired* previous;
};
Retired* retired;

Version VersionNow()
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return Version{false, 0, 0, {0, 0}};
    return Version{true, data.nFileSizeLow, data.nFileSizeHigh, data.ftLastWriteTime};
}

bool Same(const Version& a, const Version& b)
{
    return a.exists == b.exists && a.sizeLow == b.sizeLow && a.sizeHigh == b.sizeHigh &&
           a.written.dwLowDateTime == b.written.dwLowDateTime &&
           a.written.dwHighDateTime == b.written.dwHighDateTime;
}

void Say(const TraceText& text, bool problem)
{
    WriteLog(tag, text.Get());
    if (problem) {
        TraceText message;
        message.Append("VORN.dll trace build: ").Append(text.Get()).Append("\n");
        OutputDebugStringA(message.Get());
    }
}

void Publish(rules::RuleSet* set)
{
    if (set) {
        Retired* keep = new (std::nothrow) Retired{set, retired};
        if (!keep) {
            delete set;
            set = nullptr;
        } else {
            retired = keep;
        }
    }
    current.store(set, std::memory_order_release);
}

struct FirstError {
    rules::Error error;
    std::size_t count;
};

void KeepFirstError(void* context, const rules::Error& error)
{
    FirstError& first = *static_cast<FirstError*>(context);
    if (first.count++ == 0)
        first.error = error;
}

// Reads the file and puts its rules in force (or none), with the line that says so.
void Read(bool again)
{
    const Version version = VersionNow();
    TraceText text;
    text.Append(again ? "rules read again: " : "rules: ");
    const std::size_t pathLength = std::wcslen(path);

    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        readVersion = version;
        Publish(nullptr);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            text.Append("no file ")
                .AppendWide(path, pathLength)
                .Append(", every call gets the product's answer");
            return Say(text, false);
        }
        text.AppendWide(path, pathLength)
            .Append(" not used, every call gets the product's answer: it cannot be read (error ");
        text.AppendNumber(error).Append(")");
        return Say(text, true);
    }
    std::size_t size = 0;
    bool readWhole = true;
    for (DWORD got = 0; size < sizeof content; size += got) {
        if (!ReadFile(file, content + size, static_cast<DWORD>(sizeof content - size), &got, nullptr)) {
            readWhole = false;
            break;
        }
        if (got == 0)
            break;
    }
    CloseHandle(file);
    readVersion = version;

    FirstError first{{}, 0};
    rules::Parsed parsed{0, 0, rules::defaultSeed};
    rules::RuleSet* set = nullptr;
    rules::Rule* read = nullptr;
    if (readWhole) {
        const std::size_t capacity = rules::MaxRules(content, size);
        read = static_cast<rules::Rule*>(std::malloc(capacity * sizeof(rules::Rule)));
        if (read) {
            parsed = rules::Parse(content, size, functionTable, functionTableSize, read, capacity,
                                  KeepFirstError, &first);
            if (parsed.errorCount == 0)
                set = rules::RuleSet::Create(read, parsed.ruleCount, parsed.seed, functionTableSize);
        }
        std::free(read);
    }
    if (!set) {
        Publish(nullptr);
        text.AppendWide(path, pathLength).Append(" not used, every call gets the product's answer: ");
        if (!readWhole) {
            text.Append("it cannot be read (error ").AppendNumber(GetLastError()).Append(")");
        } else if (parsed.errorCount == 0) {
            text.Append("no memory for its rules");
        } else {
            char what[256];
            rules::FormatError(first.error, what, sizeof what);
            text.Append(what);
            if (first.count > 1)
                text.Append(" (and ")
                    .AppendNumber(first.count - 1)
                    .Append(first.count > 2 ? " more errors)" : " more error)");
        }
        return Say(text, true);
    }
    Publish(set);
    text.AppendNumber(parsed.ruleCount).Append(parsed.ruleCount == 1 ? " rule from " : " rules from ");
    text.AppendWide(path, pathLength).Append(", seed ").AppendNumber(parsed.seed);
    Say(text, false);
}

} // namespace

void LoadRules(const rules::Function* functions, std::size_t functionCount)
{
    functionTable = functions;
    functionTableSize = functionCount;
    static wchar_t named[pathCapacity]; // too large for the stack of a loading thread
    const DWORD namedLength = GetEnvironmentVariableW(L"VORN_RULES", named, pathCapacity);
    // A relative name is taken from the folder the host was in at the load, also when it moves later.
    const DWORD fullLength = namedLength > 0 && namedLength < pathCapacity
                                 ? GetFullPathNameW(named, pathCapacity, path, nullptr)
                                 : 0;
    if (fullLength == 0 || fullLength >= pathCapacity) {
        const DWORD length = GetModuleFileNameW(nullptr, path, pathCapacity);
        if (length == 0 || length >= pathCapacity)
            return;
        std::wmemcpy(path + length, rulesSuffix, sizeof rulesSuffix / sizeof(wchar_t));
    }
    Read(false);
    lastCheck.store(GetTickCount(), std::memory_order_relaxed);
}

rules::RuleSet* CurrentRules()
{
    const DWORD now = GetTickCount();
    DWORD last = lastCheck.load(std::memory_order_relaxed);
    if (path[0] && now - last >= checkInterval &&
        lastCheck.compare_exchange_strong(last, now, std::memory_order_relaxed) &&
        !reading.exchange(true, std::memory_order_acquire)) {
        if (!Same(VersionNow(), readVersion))
            Read(true);
        reading.store(false, std::memory_order_release);
    }
    return current.load(std::memory_order_acquire);
}

void FreeRules()
{
    current.store(nullptr, std::memory_order_release);
    while (retired) {
        Retired* previous = retired->previous;
        delete retired->set;
        delete retired;
        retired = previous;
    }
}

} // namespace trace
