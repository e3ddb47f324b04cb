/*
 * Runs vorn-probe --verify. It parses and checks the options, gives verify::Verify callbacks for
 * reading files and converting code pages, prints the report and writes the optional JUnit, HTML
 * and trace-event files. Logs are read and pictures written in pieces, so neither has to fit in
 * memory at once. When an HTML or trace-event file is asked for, a report::FromVerify is hooked in
 * before Verify runs and afterwards rereads the log to build the picture those writers take. Any
 * file that cannot be written turns the exit code into verify::cannotVerify.
 */
#include "VerifyLog.h"

#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "Console.h"
#include "FromVerify.h"
#include "HtmlReport.h"
#include "KnownExports.h"
#include "TraceEvents.h"
#include "Verify.h"

namespace {

// The file in pieces, never whole in memory: a log may be as large as verify::maxLogBytes.
bool ReadInPieces(const std::string& path, const std::function<void(const char*, std::size_t)>& take,
                  std::string& why)
{
    HANDLE file = CreateFileW(ToUtf16(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = SystemMessage(GetLastError());
        return false;
    }
    // A device or a pipe (CON, \\.\pipe\..., a path the log names) can hold the read forever: only a
    // file on disk is read.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        why = "not a file on disk";
        return false;
    }
    // Reads 1 MiB at a time and hands each piece to take as it arrives. A read error stops the
    // loop with the system message in why, while pieces already taken stay taken.
    std::vector<char> piece(1 << 20);
    bool read = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr)) {
            why = SystemMessage(GetLastError());
            read = false;
            break;
        }
        if (got == 0)
            break;
        take(piece.data(), got);
    }
    CloseHandle(file);
    return read;
}

// Text of a Windows code page in UTF-8, exactly or not at all.
bool FromCodePage(const std::string& bytes, std::uint32_t codePage, std::string& utf8)
{
    const int size = static_cast<int>(bytes.size());
    // The first call only measures. MB_ERR_INVALID_CHARS makes any byte sequence that is invalid
    // in the page fail with 0, while empty input also gives 0 and returns true with an empty utf8.
    const int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (size != 0 && wide == 0)
        return false;
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), wide);
    utf8 = ToUtf8(text);
    return true;
}

bool WriteWhole(const std::wstring& path, const std::string& text)
{
    // CREATE_ALWAYS replaces any existing file, and share mode 0 keeps other opens out while
    // writing. Returns true only when every byte was written and the handle closed.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
        written == text.size();
    return CloseHandle(file) != 0 && whole;
}

// A picture of the log written as it is made, in pieces: a million calls' never whole in memory.
bool WritePicture(const std::wstring& path, void (*write)(const report::Picture&, const report::Sink&),
                  const report::Picture& picture)
{
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // After the first failed write, whole stays false and the && skips WriteFile for the remaining
    // pieces, while write still runs to its end.
    bool whole = true;
    write(picture, [&](const char* bytes, std::size_t length) {
        DWORD written = 0;
        whole = whole && WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) != 0 &&
                written == length;
    });
    return CloseHandle(file) != 0 && whole;
}

// A whole decimal number in [least, most], a "-" allowed before it; false for anything else. By hand:
// the runtime's wide conversions would import functions the probe's oldest Windows lacks.
bool ReadNumber(const std::wstring& text, long long least, long long most, long long& value)
{
    const bool negative = !text.empty() && text[0] == L'-';
    const std::size_t first = negative ? 1 : 0;
    // At most 10 digits keeps the magnitude below 10^10, well inside long long, so the loop cannot
    // overflow before the range check. For example, "-2147483648" passes, while "12345678901"
    // fails on length.
    if (text.size() == first || text.size() - first > 10)
        return false;
    long long magnitude = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        magnitude = magnitude * 10 + (text[i] - L'0');
    }
    value = negative ? -magnitude : magnitude;
    return value >= least && value <= most;
}

} // namespace

bool AsksToVerify(int argc, wchar_t** argv)
{
    // Any argument equal to "--verify" selects this mode, wherever it stands.
    for (int i = 1; i < argc; ++i)
        if (std::wstring(argv[i]) == L"--verify")
            return true;
    return false;
}

int VerifyCommand(int argc, wchar_t** argv)
{
    std::wstring log, rules, junit, name, hostExit, expectExit, timeLimit, html, traceJson;
    bool named = false;
    // Maps an option word to the string that holds its value, or to null for any other word. The
    // same test tells an option word from a value.
    const auto option = [&](const std::wstring& arg) -> std::wstring* {
        return arg == L"--verify"        ? &log
               : arg == L"--rules"       ? &rules
               : arg == L"--junit"       ? &junit
               : arg == L"--name"        ? &name
               : arg == L"--host-exit"   ? &hostExit
               : arg == L"--expect-exit" ? &expectExit
               : arg == L"--time-limit"  ? &timeLimit
               : arg == L"--html"        ? &html
               : arg == L"--trace-json"  ? &traceJson
                                         : nullptr;
    };
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        std::wstring* value = option(arg);
        if (!value) {
            Print(
                "vorn-probe: --verify takes only --rules FILE, --junit FILE, --name NAME, --host-exit CODE, "
                "--expect-exit CODE, --time-limit SECONDS, --html FILE and --trace-json FILE, not %s\n",
                ToUtf8(arg).c_str());
            return usageError;
        }
        // An option word after an option is its missing value, never a file named so: "--junit --html"
        // would write the JUnit file to "--html".
        if (i + 1 >= argc || option(argv[i + 1])) {
            Print("vorn-probe: option %s needs a value\n", ToUtf8(arg).c_str());
            return usageError;
        }
        // A non-empty string means the option was already given. Only --name may take an empty
        // value, so the named flag records that it was given.
        if (!value->empty() || (value == &name && named)) {
            Print("vorn-probe: option %s is given twice\n", ToUtf8(arg).c_str());
            return usageError;
        }
        *value = argv[++i];
        named = named || value == &name;
        // An empty value for any other option would look as if the option had not been given, so
        // it is refused.
        if (value->empty() && value != &name) {
            Print("vorn-probe: option %s needs a value\n", ToUtf8(arg).c_str());
            return usageError;
        }
    }
    // A report written over the log, the rules file or another report would destroy what it judges or
    // says: each file is named once.
    const std::pair<const char*, const std::wstring*> files[] = {{"--verify", &log},
                                                                 {"--rules", &rules},
                                                                 {"--junit", &junit},
                                                                 {"--html", &html},
                                                                 {"--trace-json", &traceJson}};
    // Each report file, from --junit on, is compared after FullPath, without regard to case, with
    // every file listed before it.
    for (std::size_t i = 2; i < sizeof files / sizeof files[0]; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (!files[i].second->empty() && !files[j].second->empty() &&
                lstrcmpiW(FullPath(files[i].second->c_str()).c_str(),
                          FullPath(files[j].second->c_str()).c_str()) == 0) {
                Print("vorn-probe: %s and %s name one file, %s\n", files[i].first, files[j].first,
                      ToUtf8(*files[i].second).c_str());
                return usageError;
            }
    verify::Options options;
    options.logPath = ToUtf8(FullPath(log.c_str()));
    if (!rules.empty())
        options.rulesPath = ToUtf8(FullPath(rules.c_str()));
    if (named)
        options.name = ToUtf8(name);
    // An exit code as a process has it: any 32-bit value, as signed or unsigned decimal.
    long long code = 0;
    if (!hostExit.empty()) {
        // Both signed and unsigned ranges are accepted and folded through uint32_t: "-1" and
        // "4294967295" both become exit code -1, bits 0xFFFFFFFF.
        if (!ReadNumber(hostExit, -2147483648LL, 4294967295LL, code)) {
            Print("vorn-probe: --host-exit takes an exit code, not %s\n", ToUtf8(hostExit).c_str());
            return usageError;
        }
        options.hostExitGiven = true;
        options.hostExit = static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
    }
    if (!expectExit.empty()) {
        if (!ReadNumber(expectExit, -2147483648LL, 4294967295LL, code)) {
            Print("vorn-probe: --expect-exit takes an exit code, not %s\n", ToUtf8(expectExit).c_str());
            return usageError;
        }
        options.expectExit = static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
    }
    if (!timeLimit.empty()) {
        // The lower bound of 1 refuses 0 and any negative limit.
        if (!ReadNumber(timeLimit, 1, 4294967295LL, code)) {
            Print("vorn-probe: --time-limit takes whole seconds from 1, not %s\n", ToUtf8(timeLimit).c_str());
            return usageError;
        }
        options.timeLimit = static_cast<std::uint32_t>(code);
    }

    const std::vector<rules::Function> functions = RulesFunctions();
    report::FromVerify pictured(functions.data());
    // Hooked into the same options before Verify runs, and only when a picture is wanted.
    if (!html.empty() || !traceJson.empty())
        pictured.Hook(options);
    const verify::Outcome outcome =
        verify::Verify(options, ReadInPieces, FromCodePage, functions.data(), functions.size());
    // The report is printed before any file is written, so it appears even when a later write
    // fails.
    Print("%s", outcome.report.c_str());
    if (!junit.empty() && !WriteWhole(FullPath(junit.c_str()), outcome.junit)) {
        Print("The JUnit file %s cannot be written (%s)\n", ToUtf8(junit).c_str(),
              SystemMessage(GetLastError()).c_str());
        return verify::cannotVerify;
    }
    if (!html.empty() || !traceJson.empty()) {
        try {
            // TakePicture reads the log again through the same callbacks. A bad_alloc while
            // building or writing the picture is caught below, and files written up to that point
            // may be partial.
            const report::Picture picture = pictured.TakePicture(options.logPath, ReadInPieces, FromCodePage);
            const std::pair<const std::wstring*, void (*)(const report::Picture&, const report::Sink&)>
                pictures[] = {{&html, report::WriteHtmlReport}, {&traceJson, report::WriteTraceEvents}};
            for (const auto& wanted : pictures)
                if (!wanted.first->empty() &&
                    !WritePicture(FullPath(wanted.first->c_str()), wanted.second, picture)) {
                    Print("The file %s cannot be written (%s)\n", ToUtf8(*wanted.first).c_str(),
                          SystemMessage(GetLastError()).c_str());
                    return verify::cannotVerify;
                }
        } catch (const std::bad_alloc&) {
            Print("The log's pictures are too large for this process's memory: --html and --trace-json "
                  "written in part or not at all\n");
            return verify::cannotVerify;
        }
    }
    // With every requested file written, the exit code is the one Verify decided.
    return outcome.exitCode;
}
