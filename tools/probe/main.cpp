// vorn-probe: checks a BT_ adapter DLL the way a host uses it and shows what a host developer needs to
// know about it: its export table, its version resource, the log file VORN.dll derives for a host and
// how each of the fifteen functions answers.
//
// The probe reads the file itself (every count and address checked) and loads and calls the adapter
// only in a child process: a copy of itself in a folder of its own under %TEMP%, started with
// --child, which reports each step before it takes it. Whatever the adapter does to the child (faults,
// exits, hangs past the step limit, breaks its stack), this parent names the step and what happened,
// goes on with the remaining functions in a new child where that makes sense, and alone prints the
// report and chooses the exit code: 0 when everything is as expected, 1 when problems are named under
// "Result:", 2 when the adapter cannot be loaded at all. A special build (VS_FF_SPECIALBUILD) is named
// as such but is no problem by itself.

#include "ChildMode.h"
#include "ChildProcess.h"
#include "Console.h"
#include "FileLogger.h"
#include "Interface.h"
#include "KitVersion.h"
#include "PeFile.h"
#include "RulesCheck.h"
#include "VerifyLog.h"
#include "VersionInfo.h"
#include "log_path.h"

#include <windows.h>

#include <dbghelp.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring BesideProbe(const wchar_t* fileName) { return FolderOf(ModulePath(nullptr)) + fileName; }

const KnownExport* KnownByName(const std::string& name)
{
    for (const KnownExport& known : knownExports) {
        if (name == known.exportedName)
            return &known;
    }
    return nullptr;
}

const Export* FindExport(const ExportTable& table, const std::string& name)
{
    for (const Export& entry : table.exports) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// The name a stdcall build gives a plain function: "BT_Init@0", or "_BT_Init@0" with the C prefix kept.
const Export* StdcallExport(const ExportTable& table, const std::string& function)
{
    for (const Export& entry : table.exports) {
        std::string name = entry.name;
        if (!name.empty() && name[0] == '_')
            name.erase(0, 1);
        const std::string::size_type at = name.rfind('@');
        if (at != std::string::npos && at > 0 && name.substr(0, at) == function &&
            name.find_first_not_of("0123456789", at + 1) == std::string::npos && at + 1 < name.size())
            return &entry;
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
            note += "   (forwarded to " + entry.forwardTo + ")";
        Print("  %7u  %s%s\n", entry.ordinal, entry.name.empty() ? "(no name)" : entry.name.c_str(),
              note.c_str());
        if (!entry.name.empty() && entry.name[0] == '?') {
            char signature[1024];
            if (UnDecorateSymbolName(entry.name.c_str(), signature, sizeof signature, UNDNAME_COMPLETE))
                Print("           %s\n", signature);
        }
    }

    for (const std::string& damage : table.damage) {
        Print("  damaged  %s\n", damage.c_str());
        problems.push_back("the export directory is damaged: " + damage);
    }
    // A damaged directory tells nothing reliable about what is missing.
    if (!table.damage.empty())
        return;
    std::vector<std::string> stdcallNames;
    for (const KnownExport& known : knownExports) {
        const Export* entry = FindExport(table, known.exportedName);
        const Export* decorated = entry ? nullptr : StdcallExport(table, known.function);
        if (decorated)
            stdcallNames.push_back(decorated->name);
        if (!entry) {
            std::string problem = known.function + std::string(" is missing: no export named \"") +
                                  known.exportedName + "\" (expected under ordinal " +
                                  std::to_string(known.ordinal) + ")";
            // A decorated function exported under its plain name is a common slip of a .def file.
            if (known.exportedName != std::string(known.function) && FindExport(table, known.function))
                problem += "; it is exported undecorated as \"" + std::string(known.function) + "\"";
            else if (decorated)
                problem += "; it is exported as \"" + decorated->name + "\", a stdcall-decorated name";
            Print("  missing  %s\n", known.exportedName);
            problems.push_back(problem);
        } else if (entry->ordinal != known.ordinal) {
            problems.push_back(std::string(known.function) + " is exported under ordinal " +
                               std::to_string(entry->ordinal) + ", expected " +
                               std::to_string(known.ordinal));
        }
    }
    if (!stdcallNames.empty())
        problems.push_back(
            "the adapter was built with stdcall functions and decorated names (\"" + stdcallNames[0] +
            "\" and " + std::to_string(stdcallNames.size() - 1) +
            " more): a host calls the functions as cdecl under their plain names; declare them "
            "__cdecl and export each under its plain name and ordinal through a .def file");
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
    if (!info.damage.empty()) {
        Print("  damaged: %s\n", info.damage.c_str());
        problems.push_back("the version resource is damaged: " + info.damage);
    }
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
    for (const VersionInfo::Duplicate& twice : info.duplicates) {
        Print("  %-18s given again as \"%s\": the version API answers the first\n",
              ("  " + twice.key).c_str(), twice.later.c_str());
        if (twice.later != twice.first)
            problems.push_back("the version resource gives " + twice.key + " twice (\"" + twice.first +
                               "\", then \"" + twice.later + "\"): the version API answers the first");
    }
    if (!info.specialBuildText.empty() && !info.specialBuild)
        Print("  %-18s %s   (not flagged as a special build)\n", "  SpecialBuild",
              info.specialBuildText.c_str());
}

// The log path VORN.dll derives for a host at the probe's own place, by the module's own rule (the same
// code the module runs at attach), and whether the module would register a logger for it at all.
void ShowLogPath()
{
    const std::wstring executable = ModulePath(nullptr);
    Print("\nLog file for a host at the probe's place (the executable's path + \"-VORN.log\")\n");
    hostlog::LogPath logPath;
    hostlog::DeriveLogPath(executable.c_str(), hostlog::ChooseCodePage(), logPath);
    // The number behind CP_THREAD_ACP or CP_ACP, and the file the converted path would name there.
    const auto numberOf = [](UINT page) {
        CPINFOEXW info{};
        return GetCPInfoExW(page, 0, &info) ? info.CodePage : page;
    };
    const auto readBack = [&logPath](UINT page) {
        std::wstring path(hostlog::widePathCapacity * 4, L'\0');
        const int units =
            MultiByteToWideChar(page, 0, logPath.ansi, -1, path.data(), static_cast<int>(path.size()));
        path.resize(units > 0 ? units - 1 : 0);
        return ToUtf8(path);
    };
    const std::string wide = ToUtf8(logPath.wide);
    switch (logPath.check) {
    case hostlog::PathCheck::wideTooLong:
        Print("  %s-VORN.log\n  no logger: the path is longer than %u UTF-16 units\n",
              ToUtf8(executable).c_str(), static_cast<unsigned>(hostlog::widePathCapacity - 1));
        return;
    case hostlog::PathCheck::notConverted:
        Print("  %s\n  no logger: the path does not convert to this thread's ANSI code page\n", wide.c_str());
        return;
    case hostlog::PathCheck::inexact:
        Print("  %s\n  no logger: this thread's ANSI code page (%u) lacks characters of the path, which"
              " converted would name another file: %s\n",
              wide.c_str(), numberOf(logPath.codePage), readBack(logPath.codePage).c_str());
        return;
    case hostlog::PathCheck::inexactForFiles:
        Print("  %s\n  no logger: the file functions read ANSI names in code page %u, not in this"
              " thread's (%u), and there the converted path names another file: %s\n",
              wide.c_str(), numberOf(hostlog::FileNameCodePage()), numberOf(logPath.codePage),
              readBack(hostlog::FileNameCodePage()).c_str());
        return;
    case hostlog::PathCheck::tooLong:
        Print("  %s\n  no logger: the path takes %u bytes in this thread's ANSI code page, more than %u\n",
              wide.c_str(), static_cast<unsigned>(std::strlen(logPath.ansi)),
              static_cast<unsigned>(FileLogger::pathSize - 1));
        return;
    case hostlog::PathCheck::usable:
        break;
    }
    const bool exists = GetFileAttributesW(logPath.wide) != INVALID_FILE_ATTRIBUTES;
    Print("  %s\n  %s\n", wide.c_str(),
          exists ? "exists" : "not present: the module creates it only when a line is written");
}

// The rules file a trace build in the child follows: the one VORN_RULES names (made a full path here,
// since the child runs in a folder of its own), else the copy of the one beside the probe. Named for a
// special build only: the product reads no rules.
void ShowRules(const HostCopy& host, const VersionInfo& version)
{
    std::wstring named(32768, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(L"VORN_RULES", named.data(), static_cast<DWORD>(named.size()));
    std::wstring rules;
    if (length > 0 && length < named.size()) {
        rules = FullPath(named.c_str());
        SetEnvironmentVariableW(L"VORN_RULES", rules.c_str());
    }
    if (!version.specialBuild || (rules.empty() && host.rules.empty()))
        return;
    Print("\nRules for a trace build\n  %s   (%s)\n  a trace build answers as this file says, where it "
          "applies\n",
          ToUtf8(rules.empty() ? host.rules : rules).c_str(),
          rules.empty() ? "the copy of the one beside the probe" : "named by VORN_RULES");
}

struct Options {
    std::wstring adapter;
    unsigned stepLimit = 5; // seconds
    std::wstring rules;     // --rules: a rules file to check, and no adapter
    bool help = false;
    std::string error;
    // Child mode.
    bool child = false;
    HANDLE channel = nullptr;
    unsigned first = 0;
    bool lookups = true;
    std::wstring original; // the adapter the copy was made of
};

// Options and at most one adapter path, in any order; each option is one branch below.
Options ParseOptions(int argc, wchar_t** argv)
{
    Options options;
    std::vector<std::wstring> rest;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const auto value = [&](const wchar_t* name) -> const wchar_t* {
            if (i + 1 >= argc) {
                options.error = "option " + ToUtf8(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == L"-h" || arg == L"--help" || arg == L"/?") {
            options.help = true;
        } else if (arg == L"--step-limit") {
            if (const wchar_t* text = value(L"--step-limit")) {
                wchar_t* end = nullptr;
                const unsigned long seconds = std::wcstoul(text, &end, 10);
                if (*text == L'\0' || *end != L'\0' || seconds < 1 || seconds > 3600)
                    options.error = "--step-limit takes a number of seconds from 1 to 3600";
                else
                    options.stepLimit = static_cast<unsigned>(seconds);
            }
        } else if (arg == L"--rules") {
            if (const wchar_t* text = value(L"--rules"))
                options.rules = FullPath(text);
        } else if (arg == L"--child" && i + 5 < argc) {
            options.child = true;
            options.channel =
                reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoul(argv[i + 1], nullptr, 10)));
            options.first = static_cast<unsigned>(std::wcstoul(argv[i + 2], nullptr, 10));
            options.lookups = std::wstring(argv[i + 3]) == L"1";
            options.adapter = argv[i + 4];
            options.original = argv[i + 5];
            i += 5;
        } else if (arg.size() > 1 && arg[0] == L'-') {
            options.error = "unknown option " + ToUtf8(arg);
        } else {
            rest.push_back(arg);
        }
        if (!options.error.empty())
            return options;
    }
    if (rest.size() > 1)
        options.error = "more than one adapter given";
    else if (!options.rules.empty() && !rest.empty())
        options.error = "--rules checks a rules file without an adapter";
    else if (!options.child)
        options.adapter = rest.empty() ? BesideProbe(L"VORN.dll") : FullPath(rest[0].c_str());
    return options;
}

// The steps of a child in their order: its start, the load, each call, the moment after the calls,
// the unload and the end of its process; -1 for no step. A step line counts only when it names a later
// step than the last, so nothing the child writes restarts a step's timer more often than there are
// steps.
int StepIndex(const std::string& step)
{
    const int calls = static_cast<int>(knownExports.size());
    if (step == "start")
        return 0;
    if (step == "load")
        return 1;
    if (step.compare(0, 5, "call ") == 0 && step.size() > 5 &&
        step.find_first_not_of("0123456789", 5) == std::string::npos && step.size() < 9) {
        const int call = std::atoi(step.c_str() + 5);
        return call < calls ? 2 + call : -1;
    }
    if (step == "after")
        return 2 + calls;
    if (step == "unload")
        return 3 + calls;
    if (step == "exit")
        return 4 + calls;
    return -1;
}

// What ended a child that did not end the ordinary way, in words.
std::string WhatHappened(const ChildProcess& child, const std::string& step, const std::string& crash,
                         unsigned stepLimit, const Timer& run)
{
    if (child.timedOut && run.Expired())
        return "did not finish within the probe's " + std::to_string(run.limit / 1000) +
               " s for the whole run";
    if (child.timedOut)
        return (step == "exit" ? "did not end within " : "did not return within ") +
               std::to_string(stepLimit) + " s";
    if (crash.compare(0, 6, "other ") == 0)
        return "had a thread it started fault: " + crash.substr(6);
    // At the end of the process no guard is in place: a fault there is simply a fault.
    if (!crash.empty() && step == "exit")
        return "faulted: " + crash.substr(crash.find(' ') + 1);
    if (!crash.empty())
        return "faulted, and the fault escaped the probe's guard (a broken stack or handler chain): " +
               crash.substr(crash.find(' ') + 1);
    if (child.exitCode >= 0xC0000000ul)
        return "ended the process with exception code " + Hex(child.exitCode);
    return "ended the host's process (exit code " + std::to_string(child.exitCode) + ")";
}

// Loads and calls the adapter in child processes; false when it cannot be loaded at all (why in
// `unloadable`). The problems found stay whatever a child does.
bool ShowCalls(const Options& options, HostCopy& host, const ExportTable& table,
               std::vector<std::string>& problems, std::string& unloadable)
{
    const bool lookups = table.damage.empty();
    const DWORD limit = options.stepLimit * 1000;
    // Starting a process may take longer than a step: the first step of a child gets this much more.
    const DWORD startAllowance = 30000;
    // A ceiling for the whole run that only a child defeating the step timers reaches: every step once,
    // a load again after each call that ended a child, and the start of each child.
    const DWORD calls = static_cast<DWORD>(knownExports.size());
    const Timer run{GetTickCount(), (2 * calls + 4) * limit + (calls + 1) * startAllowance};
    Print("\nCalls (in a child process, %s; at most %u s a step)\n", ToUtf8(host.path).c_str(),
          options.stepLimit);
    if (!lookups)
        Print("  none looked up or called: the export directory is damaged\n");
    bool loadedOnce = false;
    for (unsigned first = 0;;) {
        // A child that ended may have taken the copies with it.
        host.Restore();
        ChildProcess child(host, first, lookups, options.adapter);
        if (!child.Started()) {
            const std::string why =
                "the probe cannot start its child process (" + SystemMessage(child.StartError()) + ")";
            if (!loadedOnce) {
                unloadable = why;
                return false;
            }
            problems.push_back((first < knownExports.size()
                                    ? "the functions from " + std::string(knownExports[first].function) +
                                          " on were not called: "
                                    : std::string("it was not unloaded after the calls: ")) +
                               why);
            return true;
        }
        std::string step = "start", crash, line;
        std::vector<std::string> loadFailure;
        unsigned call = 0;
        Timer stepTimer{GetTickCount(), limit + startAllowance};
        // From the unload on, the end of the process is all that is waited for: the unload and the end
        // share one step, and what the child said about them is read after its end.
        while (child.NextLine(line, stepTimer, run, StepIndex(step) >= StepIndex("unload"))) {
            const std::string::size_type space = line.find(' ');
            const std::string kind = line.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (kind == "step") {
                if (StepIndex(rest) <= StepIndex(step))
                    continue;
                if (rest != "exit")
                    stepTimer = {GetTickCount(), limit};
                step = rest;
                if (rest.compare(0, 5, "call ") == 0)
                    call = static_cast<unsigned>(std::strtoul(rest.c_str() + 5, nullptr, 10));
            } else if (kind == "loaded") {
                if (!loadedOnce)
                    Print("  loaded at %s\n", rest.c_str());
                loadedOnce = true;
            } else if (kind == "loadfailed") {
                loadFailure.push_back(rest);
            } else if (kind == "call" || kind == "unresolved") {
                const unsigned index = static_cast<unsigned>(std::strtoul(rest.c_str(), nullptr, 10));
                if (index >= knownExports.size())
                    continue;
                const KnownExport& known = knownExports[index];
                const std::string detail = rest.substr(rest.find(' ') + 1);
                if (kind == "call") {
                    const bool ok = detail.compare(0, 3, "ok ") == 0;
                    Print("  %-20s %s%s\n", known.function, detail.substr(detail.find(' ') + 1).c_str(),
                          ok ? "" : "   <- wrong");
                    continue;
                }
                const Export* entry = FindExport(table, known.exportedName);
                if (!lookups) {
                    Print("  %-20s not called\n", known.function);
                } else if (!entry) {
                    Print("  %-20s not called: not exported\n", known.function);
                } else {
                    const std::string target = entry->forwarded ? ", forwarded to " + entry->forwardTo : "";
                    Print("  %-20s does not resolve%s (%s)   <- wrong\n", known.function, target.c_str(),
                          detail.c_str());
                    problems.push_back(std::string(known.function) + " does not resolve" + target +
                                       ": a host that imports it cannot load the adapter (" + detail + ")");
                }
            } else if (kind == "problem") {
                problems.push_back(rest);
            } else if (kind == "crash") {
                crash = rest;
            }
        }
        if (step == "exit" && !child.timedOut && crash.empty() && child.exitCode == exitAsExpected)
            return true;
        if (!loadFailure.empty() || step == "start" || step == "load") {
            std::string why;
            for (const std::string& part : loadFailure)
                why += (why.empty() ? "" : "; ") + part;
            if (why.empty())
                why = step != "start" ? "loading it (its DllMain, when the process attached it) " +
                                            WhatHappened(child, step, crash, options.stepLimit, run)
                      : child.timedOut ? "the probe's child process did not begin within " +
                                             std::to_string(stepTimer.limit / 1000) + " s"
                                       : "the probe's child process ended before it began (exit code " +
                                             std::to_string(child.exitCode) + ")";
            if (!loadedOnce) {
                unloadable = why;
                return false;
            }
            problems.push_back("loading it again for the functions after the one that ended the process: " +
                               why);
            return true;
        }
        const std::string what = WhatHappened(child, step, crash, options.stepLimit, run);
        const bool callStep = step.compare(0, 5, "call ") == 0 && call < knownExports.size();
        const std::string function = callStep ? knownExports[call].function : "";
        std::string problem;
        if (crash.compare(0, 6, "other ") == 0) {
            // Another thread's fault belongs to no function: say during which step it came.
            const std::string during = callStep          ? "while " + function + " was called"
                                       : step == "after" ? "after the calls"
                                       : step == "exit"  ? "while its host's process ended"
                                                         : "while it was unloaded";
            problem = "a thread the adapter left behind faulted " + during + ": " + crash.substr(6);
        } else if (callStep) {
            problem = function + " " + what;
        } else {
            problem =
                (step == "after"    ? "after the calls, the adapter "
                 : step == "unload" ? "unloading it (FreeLibrary, its DllMain on detach), the adapter "
                                    : "ending its host's process the ordinary way after the unload (the C "
                                      "runtime's exit handlers, the detach of the DLLs still loaded), the "
                                      "adapter ") +
                what;
        }
        if (callStep)
            Print("  %-20s %s   <- wrong\n", function.c_str(),
                  problem.compare(0, function.size(), function) == 0 ? what.c_str() : problem.c_str());
        else
            Print("  %s   <- wrong\n", problem.c_str());
        problems.push_back(problem);
        if (!callStep || run.Expired())
            return true;
        first = call + 1; // a new child for the rest
    }
}

int Report(const Options& options)
{
    Print("VORN probe\n  adapter  %s\n", ToUtf8(options.adapter).c_str());
    const PeFile file(options.adapter);
    if (!file.Unloadable().empty()) {
        Print("\nResult: cannot load the adapter: %s\n", file.Unloadable().c_str());
        return 2;
    }

    std::vector<std::string> problems;
    std::vector<uint8_t> versionData;
    std::string resourceDamage;
    VersionInfo version;
    if (file.VersionResource(versionData, resourceDamage))
        version = ParseVersionInfo(versionData);
    else if (!resourceDamage.empty())
        problems.push_back("the resource directory is damaged: " + resourceDamage);
    // A variant made for diagnosis carries the product's identity; say so before anything else.
    if (version.specialBuild)
        Print("  build    a special build, not the product: %s\n", version.specialBuildText.empty()
                                                                       ? "(no SpecialBuild string)"
                                                                       : version.specialBuildText.c_str());

    const ExportTable table = file.Exports();
    ShowExports(table, problems);
    if (resourceDamage.empty())
        ShowVersion(version, problems);
    ShowLogPath();

    HostCopy host(options.adapter);
    if (host.path.empty()) {
        Print(
            "\nResult: cannot load the adapter: the probe cannot copy itself and the adapter to a folder of "
            "its own under %%TEMP%%\n");
        host.Finish();
        return 2;
    }
    ShowRules(host, version);
    std::string unloadable;
    const bool loaded = ShowCalls(options, host, table, problems, unloadable);

    const std::vector<std::wstring> left = host.Finish();
    Print("\nFiles the adapter left beside itself and its host (the copies, removed)\n");
    if (left.empty() && host.removed)
        Print("  none; the folder is removed\n");
    else if (left.empty())
        Print("  none, but the folder %s cannot be removed\n", ToUtf8(host.folder).c_str());
    for (const std::wstring& path : left)
        Print("  %s   (kept)\n", ToUtf8(path).c_str());

    if (!loaded) {
        Print("\nResult: cannot load the adapter: %s\n", unloadable.c_str());
        return 2;
    }
    if (problems.empty()) {
        Print("\nResult: OK: all %u BT_ functions are exported under their ordinals and answer as expected "
              "(version %s%s)\n",
              static_cast<unsigned>(knownExports.size()), VORN_VERSION_STRING,
              version.specialBuild ? ", a special build" : "");
        return 0;
    }
    Print("\nResult: %u problem%s\n", static_cast<unsigned>(problems.size()),
          problems.size() == 1 ? "" : "s");
    for (const std::string& problem : problems)
        Print("  - %s\n", problem.c_str());
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (AsksToVerify(argc, argv))
        return VerifyCommand(argc, argv);
    const Options options = ParseOptions(argc, argv);
    if (options.child)
        return RunChild(options.channel, options.first, options.lookups, options.adapter, options.original);
    if (options.help || !options.error.empty()) {
        if (!options.error.empty())
            Print("vorn-probe: %s\n", options.error.c_str());
        Print(
            "usage: vorn-probe [--step-limit SECONDS] [adapter.dll]\n"
            "       vorn-probe --rules FILE\n"
            "       vorn-probe --verify LOG [--rules FILE] [--junit FILE] [--name NAME]\n"
            "                  [--host-exit CODE] [--expect-exit CODE] [--time-limit SECONDS]\n"
            "                  [--html FILE] [--trace-json FILE]\n"
            "       vorn-probe --help\n"
            "Checks the adapter (default: VORN.dll beside the probe): its export table, version resource\n"
            "and the answer of every function, loaded and called in a child process; each step (the load,\n"
            "a call, the unload, the end of the process) may take at most --step-limit seconds (1 to 3600,\n"
            "default 5). Exit code 0: as expected; 1: problems named under Result:; 2: cannot be loaded\n"
            "at all.\n"
            "--rules checks a rules file of the trace build without an adapter: each rule as understood,\n"
            "or every error with its line and column. Exit code 0: the file would be used; 1: it would not.\n"
            "--verify judges a trace log by a rules file's expect lines (default: the file each load names);\n"
            "--junit writes the verdicts as JUnit XML named NAME, with the host's exit code against\n"
            "--expect-exit (default 0) and the time limit that ended it, when given. Exit code 0: every\n"
            "expectation met; 1: one unmet, or the host's exit code or time limit; 2: something cannot be\n"
            "judged (a damaged, cut or mixed log, rules not in force); 3: a file cannot be read.\n"
            "--html writes the log and verdicts as a timeline page, --trace-json as Chrome trace events.\n"
            "Exit code %d: the command line is wrong (said first).\n",
            usageError);
        return options.help && options.error.empty() ? 0 : usageError;
    }
    if (!options.rules.empty())
        return CheckRulesFile(options.rules);
    return Report(options);
}
