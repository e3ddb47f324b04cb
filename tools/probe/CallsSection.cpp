#include "CallsSection.h"

#include "ChildMessages.h"
#include "ChildMode.h"
#include "Console.h"
#include "KnownExports.h"
#include "ReportSections.h"

namespace {

// What ended a child that did not end the ordinary way, in words.
std::string WhatHappened(const ChildProcess& child, const ChildStep& step, const std::string& crash,
                         unsigned stepLimit, const Timer& run)
{
    if (child.timedOut && run.Expired())
        return "did not finish within the probe's " + std::to_string(run.limit / 1000) +
               " s for the whole run";
    if (child.timedOut)
        return (step.name == ChildStepName::exit ? "did not end within " : "did not return within ") +
               std::to_string(stepLimit) + " s";
    const ChildCrash crashed = ReadChildCrash(crash);
    if (!crash.empty() && !crashed.calling)
        return "had a thread it started fault: " + crashed.exception;
    // At the end of the process no guard is in place: a fault there is simply a fault.
    if (!crash.empty() && step.name == ChildStepName::exit)
        return "faulted: " + crashed.exception;
    if (!crash.empty())
        return "faulted, and the fault escaped the probe's guard (a broken stack or handler chain): " +
               crashed.exception;
    if (child.exitCode >= 0xC0000000ul)
        return "ended the process with exception code " + Hex(child.exitCode);
    return "ended the host's process (exit code " + std::to_string(child.exitCode) + ")";
}

} // namespace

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
        std::string crash, line;
        ChildStep step{ChildStepName::start, 0};
        std::vector<std::string> loadFailure;
        Timer stepTimer{GetTickCount(), limit + startAllowance};
        const unsigned steps = static_cast<unsigned>(knownExports.size());
        const int unloadOrder = ChildStepOrder({ChildStepName::unload, 0}, steps);
        // From the unload on, the end of the process is all that is waited for: the unload and the end
        // share one step, and what the child said about them is read after its end.
        while (child.NextLine(line, stepTimer, run, ChildStepOrder(step, steps) >= unloadOrder)) {
            const ChildMessage message = ReadChildMessage(line);
            const std::string& rest = message.text;
            if (message.kind == ChildKind::step) {
                // A step counts only when it is later than the last, so nothing the child writes
                // restarts a step's timer more often than there are steps.
                const ChildStep next = ReadChildStep(rest);
                if (ChildStepOrder(next, steps) <= ChildStepOrder(step, steps))
                    continue;
                if (next.name != ChildStepName::exit)
                    stepTimer = {GetTickCount(), limit};
                step = next;
            } else if (message.kind == ChildKind::loaded) {
                if (!loadedOnce)
                    Print("  loaded at %s\n", rest.c_str());
                loadedOnce = true;
            } else if (message.kind == ChildKind::loadFailed) {
                loadFailure.push_back(rest);
            } else if (message.kind == ChildKind::call || message.kind == ChildKind::unresolved) {
                const ChildCall called = ReadChildCall(message.kind, rest);
                if (called.index >= knownExports.size())
                    continue;
                const KnownExport& known = knownExports[called.index];
                const std::string& detail = called.text;
                if (message.kind == ChildKind::call) {
                    Print("  %-20s %s%s\n", known.function, detail.c_str(),
                          called.asExpected ? "" : "   <- wrong");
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
            } else if (message.kind == ChildKind::problem) {
                problems.push_back(rest);
            } else if (message.kind == ChildKind::crash) {
                crash = rest;
            }
        }
        if (step.name == ChildStepName::exit && !child.timedOut && crash.empty() &&
            child.exitCode == exitAsExpected)
            return true;
        if (!loadFailure.empty() || step.name == ChildStepName::start || step.name == ChildStepName::load) {
            std::string why;
            for (const std::string& part : loadFailure)
                why += (why.empty() ? "" : "; ") + part;
            if (why.empty())
                why = step.name != ChildStepName::start
                          ? "loading it (its DllMain, when the process attached it) " +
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
        const bool callStep = step.name == ChildStepName::call && step.call < knownExports.size();
        const std::string function = callStep ? knownExports[step.call].function : "";
        std::string problem;
        if (!crash.empty() && !ReadChildCrash(crash).calling) {
            // Another thread's fault belongs to no function: say during which step it came.
            const std::string during = callStep ? "while " + function + " was called"
                                       : step.name == ChildStepName::after ? "after the calls"
                                       : step.name == ChildStepName::exit  ? "while its host's process ended"
                                                                           : "while it was unloaded";
            problem =
                "a thread the adapter left behind faulted " + during + ": " + ReadChildCrash(crash).exception;
        } else if (callStep) {
            problem = function + " " + what;
        } else {
            problem = (step.name == ChildStepName::after ? "after the calls, the adapter "
                       : step.name == ChildStepName::unload
                           ? "unloading it (FreeLibrary, its DllMain on detach), the adapter "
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
        first = step.call + 1; // a new child for the rest
    }
}
