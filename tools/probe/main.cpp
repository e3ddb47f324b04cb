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

#include <windows.h>

#include <string>
#include <vector>

#include "CallsSection.h"
#include "ChildMode.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "Console.h"
#include "KitVersion.h"
#include "KnownExports.h"
#include "PeFile.h"
#include "ReportSections.h"
#include "RulesCheck.h"
#include "VerifyLog.h"
#include "VersionInfo.h"

namespace {

// The report's sections in their order, and its exit code: 0 when everything is as expected, 1 when
// problems are named under "Result:", 2 when the adapter cannot be loaded at all.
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
        PrintUsage();
        return options.help && options.error.empty() ? 0 : usageError;
    }
    if (!options.rules.empty())
        return CheckRulesFile(options.rules);
    return Report(options);
}
