// vorn-probe: loads a BT_ adapter DLL the way a host does and shows what a host developer needs to
// know about it: its export table, its version resource, the log file it derives for this host and
// how each of the fifteen functions answers.
//
// Exit code: 0 when every expected export is present under its ordinal and answers as expected and
// the version resource is the kit's own, 1 when an export is missing, misplaced, answers wrongly,
// breaks the cdecl convention or faults, or the version resource differs, 2 when the DLL cannot be
// loaded at all. A special build (VS_FF_SPECIALBUILD) is named as such but is no problem by itself.

#include "Console.h"
#include "ExportTable.h"
#include "FileLogger.h"
#include "Interface.h"
#include "KitVersion.h"
#include "RulesCheck.h"
#include "VersionInfo.h"
#include "attach.h"

#include <windows.h>

#include <dbghelp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring ModulePath(HMODULE module)
{
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

std::wstring FullPath(const wchar_t* path)
{
    DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path, size, full.data(), nullptr);
    full.resize(length);
    return full;
}

std::wstring BesideProbe(const wchar_t* fileName)
{
    std::wstring path = ModulePath(nullptr);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + fileName;
}

std::string SystemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = text ? text : L"";
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return "error " + std::to_string(error) + (message.empty() ? "" : ": " + ToUtf8(message));
}

const KnownExport* KnownByName(const std::string& name)
{
    for (const KnownExport& known : knownExports) {
        if (name == known.exportedName)
            return &known;
    }
    return nullptr;
}

void ShowExports(const ExportTable& table, std::vector<std::string>& problems)
{
    Print("\nExport table of %s (ordinal base %u, %u functions, %u names)\n",
          table.moduleName.empty() ? "(no export directory)" : table.moduleName.c_str(), table.ordinalBase,
          table.functionCount, table.nameCount);
    Print("  ordinal  name\n");
    for (const Export& entry : table.exports) {
        std::string note;
        const KnownExport* known = KnownByName(entry.name);
        if (!known)
            note = "   (not a BT_ interface function)";
        else if (entry.ordinal != known->ordinal)
            note = "   <- expected under ordinal " + std::to_string(known->ordinal);
        if (entry.forwarded)
            note += "   (forwarder)";
        Print("  %7u  %s%s\n", entry.ordinal, entry.name.empty() ? "(no name)" : entry.name.c_str(),
              note.c_str());
        if (!entry.name.empty() && entry.name[0] == '?') {
            char signature[1024];
            if (UnDecorateSymbolName(entry.name.c_str(), signature, sizeof signature, UNDNAME_COMPLETE))
                Print("           %s\n", signature);
        }
    }

    for (const KnownExport& known : knownExports) {
        const Export* entry = FindExport(table, known.exportedName);
        if (!entry) {
            std::string problem = known.function + std::string(" is missing: no export named \"") +
                                  known.exportedName + "\" (expected under ordinal " +
                                  std::to_string(known.ordinal) + ")";
            // A decorated function exported under its plain name is a common slip of a .def file.
            if (known.exportedName != std::string(known.function) && FindExport(table, known.function))
                problem += "; it is exported undecorated as \"" + std::string(known.function) + "\"";
            Print("  missing  %s\n", known.exportedName);
            problems.push_back(problem);
        } else if (entry->ordinal != known.ordinal) {
            problems.push_back(std::string(known.function) + " is exported under ordinal " +
                               std::to_string(entry->ordinal) + ", expected " +
                               std::to_string(known.ordinal));
        }
    }
}

// The version resource, each judged item marked where it differs from the kit's own (KitVersion.h,
// from the build's one version number); the descriptive strings are the adapter's to choose.
void ShowVersion(const VersionInfo& info, std::vector<std::string>& problems)
{
    Print("\nVersion resource\n");
    if (!info.present) {
        Print("  (none)\n");
        problems.push_back("the adapter has no version resource (expected file and product version " +
                           std::string(VORN_VERSION_STRING) + ")");
        return;
    }
    auto show = [&problems](const char* item, const std::string& value, const char* expected, bool quoted) {
        const bool wrong = value != expected;
        std::string shown = value.empty() ? "(absent)" : value;
        Print("  %-18s %s%s%s\n", item, shown.c_str(), wrong ? "   <- expected " : "", wrong ? expected : "");
        if (!wrong)
            return;
        std::string name = item;
        name.erase(0, name.find_first_not_of(' '));
        const char* quote = quoted ? "\"" : "";
        problems.push_back(name + (quoted ? " string" : "") + " is " +
                           (value.empty() ? std::string("absent") : quote + value + quote) + ", expected " +
                           quote + expected + quote);
    };
    show("file version", info.fileVersion, VORN_VERSION_STRING, false);
    show("product version", info.productVersion, VORN_VERSION_STRING, false);
    if (info.specialBuild)
        Print("  %-18s %s\n", "special build",
              info.specialBuildText.empty() ? "(no SpecialBuild string)" : info.specialBuildText.c_str());
    Print("  strings of block %s:\n", info.stringTable.c_str());
    show("  FileVersion", info.fileVersionText, VORN_KIT_VERSION_TEXT, true);
    show("  ProductVersion", info.productVersionText, VORN_KIT_VERSION_TEXT, true);
    show("  InternalName", info.internalName, VORN_KIT_INTERNAL_NAME, true);
    show("  OriginalFilename", info.originalFilename, VORN_KIT_ORIGINAL_FILENAME, true);
    if (!info.specialBuildText.empty() && !info.specialBuild)
        Print("  %-18s %s   (not flagged as a special build)\n", "  SpecialBuild",
              info.specialBuildText.c_str());
}

// The module names its log after the host executable, so for this process the host is the probe.
// The log path by VORN.dll's own rules (the same code the module runs at attach), and whether the
// module would register a logger for it at all.
void ShowLogPath()
{
    const std::wstring executable = ModulePath(nullptr);
    Print("\nLog file for this host (the executable's path + \"-VORN.log\")\n");
    wchar_t widePath[hostlog::widePathCapacity];
    if (!hostlog::MakeWideLogPath(executable.c_str(), widePath)) {
        Print("  %s-VORN.log\n  no logger: the path is longer than %u UTF-16 units\n",
              ToUtf8(executable).c_str(), static_cast<unsigned>(hostlog::widePathCapacity - 1));
        return;
    }
    const UINT codePage = hostlog::ChooseCodePage();
    char* ansiPath = hostlog::ConvertPath(widePath, codePage);
    if (!ansiPath) {
        Print("  %s\n  no logger: the path does not convert to this thread's ANSI code page\n",
              ToUtf8(widePath).c_str());
        return;
    }
    // The number behind CP_THREAD_ACP or CP_ACP, and the file the converted path would name there.
    const auto numberOf = [](UINT page) {
        CPINFOEXW info{};
        return GetCPInfoExW(page, 0, &info) ? info.CodePage : page;
    };
    const auto readBack = [&](UINT page) {
        std::wstring path(hostlog::widePathCapacity * 4, L'\0');
        const int units =
            MultiByteToWideChar(page, 0, ansiPath, -1, path.data(), static_cast<int>(path.size()));
        path.resize(units > 0 ? units - 1 : 0);
        return ToUtf8(path);
    };
    const std::size_t length = std::strlen(ansiPath);
    const hostlog::PathCheck check = hostlog::CheckConvertedPath(ansiPath, widePath, codePage);
    const std::string inThreadCodePage = readBack(codePage);
    const std::string inFileCodePage = readBack(hostlog::FileNameCodePage());
    std::free(ansiPath);
    switch (check) {
    case hostlog::PathCheck::inexact:
        Print("  %s\n  no logger: this thread's ANSI code page (%u) lacks characters of the path, which"
              " converted would name another file: %s\n",
              ToUtf8(widePath).c_str(), numberOf(codePage), inThreadCodePage.c_str());
        return;
    case hostlog::PathCheck::inexactForFiles:
        Print("  %s\n  no logger: the file functions read ANSI names in code page %u, not in this"
              " thread's (%u), and there the converted path names another file: %s\n",
              ToUtf8(widePath).c_str(), numberOf(hostlog::FileNameCodePage()), numberOf(codePage),
              inFileCodePage.c_str());
        return;
    case hostlog::PathCheck::tooLong:
        Print("  %s\n  no logger: the path takes %u bytes in this thread's ANSI code page, more than %u\n",
              ToUtf8(widePath).c_str(), static_cast<unsigned>(length),
              static_cast<unsigned>(FileLogger::pathSize - 1));
        return;
    case hostlog::PathCheck::usable:
        break;
    }
    const bool exists = GetFileAttributesW(widePath) != INVALID_FILE_ATTRIBUTES;
    Print("  %s\n  %s\n", ToUtf8(widePath).c_str(),
          exists ? "exists" : "not present: the module creates it only when a line is written");
}

void ShowCalls(HMODULE module, std::vector<std::string>& problems)
{
    Print("\nCalls\n");
    for (const KnownExport& known : knownExports) {
        FARPROC address = GetProcAddress(module, known.exportedName);
        if (!address) {
            Print("  %-20s not called: does not resolve\n", known.function);
            continue;
        }
        CallOutcome outcome = CallExport(known, address);
        Print("  %-20s %s%s\n", known.function, outcome.answer.c_str(),
              outcome.asExpected ? "" : "   <- wrong");
        if (!outcome.asExpected)
            problems.push_back(outcome.problem);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // A rules file is checked without loading any adapter.
    if (argc >= 2 && std::wstring(argv[1]) == L"--rules") {
        if (argc == 3)
            return CheckRulesFile(FullPath(argv[2]));
        Print("usage: vorn-probe --rules FILE\n");
        return 2;
    }
    if (argc > 2 || (argc == 2 && (std::wstring(argv[1]) == L"-h" || std::wstring(argv[1]) == L"--help" ||
                                   std::wstring(argv[1]) == L"/?"))) {
        Print("usage: vorn-probe [adapter.dll]\n"
              "Loads the adapter (default: VORN.dll beside the probe) and reports its exports, version\n"
              "resource, log path and answers. Exit code 0: as expected; 1: problems found; 2: not loaded.\n"
              "usage: vorn-probe --rules FILE\n"
              "Checks a rules file of the trace build: each rule as understood, or every error.\n"
              "Exit code 0: the file would be used; 1: it would not.\n");
        return argc == 2 ? 0 : 2;
    }
    std::wstring path = argc == 2 ? FullPath(argv[1]) : BesideProbe(L"VORN.dll");
    Print("VORN probe\n  adapter  %s\n", ToUtf8(path).c_str());

    // The altered search path lets the adapter's own dependencies come from its folder, as for a
    // host that ships the adapter beside itself.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        Print("\nResult: cannot load the adapter (%s)\n", SystemMessage(GetLastError()).c_str());
        return 2;
    }
    std::wstring loadedPath = ModulePath(module);
    Print("  loaded   %s at 0x%08lX\n", ToUtf8(loadedPath).c_str(),
          static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(module)));

    // A variant made for diagnosis carries the product's identity; say so before anything else.
    const VersionInfo version = ReadVersionInfo(loadedPath);
    if (version.specialBuild)
        Print("  build    a special build, not the product: %s\n", version.specialBuildText.empty()
                                                                       ? "(no SpecialBuild string)"
                                                                       : version.specialBuildText.c_str());

    std::vector<std::string> problems;
    ShowExports(ReadExportTable(module), problems);
    ShowVersion(version, problems);
    ShowLogPath();
    ShowCalls(module, problems);

    if (problems.empty()) {
        Print("\nResult: OK: all %u BT_ functions are exported under their ordinals and answer as expected "
              "(version %s%s)\n",
              static_cast<unsigned>(knownExports.size()), VORN_VERSION_STRING,
              version.specialBuild ? ", a special build" : "");
    } else {
        Print("\nResult: %u problem%s\n", static_cast<unsigned>(problems.size()),
              problems.size() == 1 ? "" : "s");
        for (const std::string& problem : problems)
            Print("  - %s\n", problem.c_str());
    }
    FreeLibrary(module);
    return problems.empty() ? 0 : 1;
}
