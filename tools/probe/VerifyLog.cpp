#include "VerifyLog.h"

#include <windows.h>

#include <string>
#include <vector>

#include "Console.h"
#include "FromVerify.h"
#include "HtmlReport.h"
#include "Interface.h"
#include "RulesCheck.h"
#include "TraceEvents.h"
#include "Verify.h"

namespace {

bool ReadWhole(const std::string& path, std::string& text, std::string& why)
{
    HANDLE file = CreateFileW(ToUtf16(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = SystemMessage(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    bool read =
        GetFileSizeEx(file, &size) != 0 && size.QuadPart < 0x40000000; // a log restarts far below 1 GiB
    if (!read)
        why = "it cannot be sized, or is larger than 1 GiB";
    text.assign(read ? static_cast<std::size_t>(size.QuadPart) : 0, '\0');
    for (std::size_t done = 0; read && done < text.size();) {
        DWORD got = 0;
        read = ReadFile(file, &text[done], static_cast<DWORD>(text.size() - done), &got, nullptr) != 0 &&
               got != 0;
        if (!read)
            why = SystemMessage(GetLastError());
        done += got;
    }
    CloseHandle(file);
    return read;
}

bool WriteWhole(const std::wstring& path, const std::string& text)
{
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

} // namespace

bool AsksToVerify(int argc, wchar_t** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::wstring(argv[i]) == L"--verify")
            return true;
    return false;
}

int VerifyCommand(int argc, wchar_t** argv)
{
    std::wstring log, rules, junit, html, traceJson;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        std::wstring* value = arg == L"--verify"       ? &log
                              : arg == L"--rules"      ? &rules
                              : arg == L"--junit"      ? &junit
                              : arg == L"--html"       ? &html
                              : arg == L"--trace-json" ? &traceJson
                                                       : nullptr;
        if (!value) {
            Print("vorn-probe: --verify takes only --rules FILE, --junit FILE, --html FILE and --trace-json "
                  "FILE, "
                  "not %s\n",
                  ToUtf8(arg).c_str());
            return usageError;
        }
        if (i + 1 >= argc) {
            Print("vorn-probe: option %s needs a value\n", ToUtf8(arg).c_str());
            return usageError;
        }
        *value = FullPath(argv[++i]);
    }
    const std::vector<rules::Function> functions = RulesFunctions();
    const verify::Outcome outcome = verify::Verify(ToUtf8(log), rules.empty() ? "" : ToUtf8(rules), ReadWhole,
                                                   functions.data(), functions.size());
    Print("%s", outcome.report.c_str());
    if (!junit.empty() && !outcome.junit.empty() && !WriteWhole(junit, outcome.junit)) {
        Print("The JUnit file %s cannot be written (%s)\n", ToUtf8(junit).c_str(),
              SystemMessage(GetLastError()).c_str());
        return verify::cannotVerify;
    }
    if (!html.empty() || !traceJson.empty()) {
        const report::Picture picture = report::PictureOf(ToUtf8(log), outcome, ReadWhole, functions.data());
        const std::pair<const std::wstring*, std::string (*)(const report::Picture&)> pictures[] = {
            {&html, report::HtmlReport}, {&traceJson, report::TraceEvents}};
        for (const auto& wanted : pictures)
            if (!wanted.first->empty() && !WriteWhole(*wanted.first, wanted.second(picture))) {
                Print("The file %s cannot be written (%s)\n", ToUtf8(*wanted.first).c_str(),
                      SystemMessage(GetLastError()).c_str());
                return verify::cannotVerify;
            }
    }
    return outcome.exitCode;
}
