/*
 * Turns the probe's wide-char arguments into Options in one pass and stops at the first error, so
 * options.error always names a single problem. The adapter path is settled only after the loop:
 * from the one positional argument, from a default beside the probe, or, in child mode, from the
 * values the parent passed.
 */
#include "CommandLine.h"

#include <cstdint>
#include <cwchar>
#include <vector>

#include "Console.h"

namespace {

// FolderOf keeps the trailing separator, so the file name is appended directly to the executable's
// folder.
std::wstring BesideProbe(const wchar_t* fileName) { return FolderOf(ModulePath(nullptr)) + fileName; }

} // namespace

Options ParseOptions(int argc, wchar_t** argv)
{
    Options options;
    std::vector<std::wstring> rest;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        // Takes the argument after an option and moves i past it, so the loop does not read that
        // value again; at the end of argv it sets the error and yields null, which each caller
        // checks.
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
                // A value such as "10x" leaves end on 'x', and an empty value leaves text on the
                // terminator; both of these, like 0 or 3601, give the error instead of a partial
                // number.
                if (*text == L'\0' || *end != L'\0' || seconds < 1 || seconds > 3600)
                    options.error = "--step-limit takes a number of seconds from 1 to 3600";
                else
                    options.stepLimit = static_cast<unsigned>(seconds);
            }
        } else if (arg == L"--rules") {
            if (const wchar_t* text = value(L"--rules"))
                options.rules = FullPath(text);
        } else if (arg == L"--child" && i + 5 < argc) {
            // Child mode takes five values in a fixed order: the channel handle as a decimal
            // number, the first call index, "1" for lookups, the adapter copy and the original;
            // with fewer following, --child falls to the unknown-option branch.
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

void PrintUsage()
{
    Print("usage: vorn-probe [--step-limit SECONDS] [adapter.dll]\n"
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
}
