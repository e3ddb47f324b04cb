/*
 * Sets up the trace build, answers each traced call and records its end. Attached starts the clock
 * and the module watch, finds the indexes of BT_Init and BT_Exit, opens the host's log, writes the
 * attach line and then loads the rules, which write to that log. Call records the order of BT_Exit
 * and BT_Init in exitState and asks the rules how to answer. It applies any delay, names the
 * return site and writes one line per call. Detach writes the closing line; only a FreeLibrary
 * detach also closes the log and frees what the attach set up.
 */
#include "Trace.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "ModuleNames.h"
#include "RulesFile.h"
#include "TraceLines.h"
#include "TraceLog.h"
#include "TraceText.h"
#include "TraceTime.h"
#include "log_path.h"

// The product's body of every export that returns a value (exports.cpp), whose answer the trace
// gives where no rule changes it.
extern "C" int ReturnOne();

namespace trace {

namespace {

using tracelines::entryTag;
using tracelines::ExitState;

// What the detach line says about BT_Exit.
std::atomic<ExitState> exitState{ExitState::neverCalled};
// Stays all ones when no export has that name, so the comparisons in Call match no index they are
// given.
std::size_t initFunction = ~std::size_t{0};
std::size_t exitFunction = ~std::size_t{0};

// Why the log path rule refuses a path, for the message; null for a usable path.
const char* Refusal(log_path::PathCheck check)
{
    // Each check other than usable gets its own message; usable falls through to the null return.
    switch (check) {
    case log_path::PathCheck::wideTooLong:
    case log_path::PathCheck::tooLong:
        return "the log file's path is too long";
    case log_path::PathCheck::notConverted:
        return "the log file's path cannot be converted to the ANSI code page";
    case log_path::PathCheck::inexact:
        return "the ANSI code page cannot write the log file's path exactly";
    case log_path::PathCheck::inexactForFiles:
        return "the file functions' code page cannot write the log file's path exactly";
    case log_path::PathCheck::usable:
        break;
    }
    return nullptr;
}

void SayNoLog(const char* reason, const wchar_t* path, std::size_t pathLength, DWORD error)
{
    TraceText message;
    message.Append("VORN.dll trace build: no log file");
    if (path)
        message.Append(" ").AppendWide(path, pathLength);
    message.Append(": ").Append(reason);
    if (error)
        message.Append(" (error ").AppendNumber(error).Append(")");
    message.Append("\n");
    OutputDebugStringA(message.Get());
}

// The log file the product's log path rule names for the host, opened by its wide path; else why
// there is none, once, for a debugger.
void OpenHostLog()
{
    static wchar_t executablePath[log_path::widePathCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, executablePath, log_path::widePathCapacity);
    // GetModuleFileNameW returns the full capacity when it truncates, so a length that reaches the
    // capacity is treated as too long.
    if (length == 0 || length >= log_path::widePathCapacity)
        return SayNoLog("the host's path cannot be had or is too long", nullptr, 0, 0);
    executablePath[length] = L'\0';
    log_path::LogPath derived;
    log_path::DeriveLogPath(executablePath, log_path::ChooseCodePage(), derived);
    if (const char* refusal = Refusal(derived.check))
        return SayNoLog(refusal, nullptr, 0, 0);
    // Kept for the whole load (the log reopens it to empty it), in storage nothing frees at exit.
    static wchar_t logPath[log_path::widePathCapacity];
    // Copies the whole buffer, terminator included.
    std::wmemcpy(logPath, derived.wide, log_path::widePathCapacity);
    DWORD error = 0;
    if (!OpenLog(logPath, error))
        SayNoLog("it cannot be opened", logPath, std::wcslen(logPath), error);
}

} // namespace

void Attached()
{
    StartClock();
    WatchModules();
    // When two exports share a name, the later index wins.
    for (std::size_t f = 0; f < functionCount; ++f) {
        if (std::strcmp(functions[f].name, "BT_Init") == 0)
            initFunction = f;
        if (std::strcmp(functions[f].name, "BT_Exit") == 0)
            exitFunction = f;
    }
    OpenHostLog();
    char attach[tracelines::textCapacity];
    tracelines::FormatAttach(attach, sizeof attach, buildName, TextCodePage());
    WriteLog(entryTag, attach);
    LoadRules(functions, functionCount);
}

int Call(std::size_t function, const void* returnAddress)
{
    // BT_Exit always marks calledLast, and a BT_Init after any BT_Exit marks initAfterExit until a
    // later BT_Exit. Relaxed order is enough because only the detach line reads it.
    if (function == exitFunction)
        exitState.store(ExitState::calledLast, std::memory_order_relaxed);
    else if (function == initFunction && exitState.load(std::memory_order_relaxed) != ExitState::neverCalled)
        exitState.store(ExitState::initAfterExit, std::memory_order_relaxed);

    const rules::RulesInForce::Decided decision = DecideByRules(function);
    const rules::Rule* rule = decision.byRule ? &decision.rule : nullptr;
    // The delay runs before the answer is chosen and before the line is written.
    if (rule && rule->delayMilliseconds > 0)
        Sleep(rule->delayMilliseconds);
    const bool returnsNothing = functions[function].returnsNothing;
    // The rule's answer is used only when a rule applies, does not keep the product's answer, and
    // the function returns a value.
    const int answer = rule && !rule->keepsAnswer && !returnsNothing ? rule->answer : ReturnOne();

    TraceText site;
    AppendCodeAddress(site, returnAddress);
    // With no rule, the rule number, rule line and delay are all written as 0.
    const tracelines::CallFacts call{{site.Get(), site.Length()},
                                     returnsNothing,
                                     answer,
                                     rule ? static_cast<std::uint32_t>(decision.number) : 0,
                                     rule ? rule->line : 0,
                                     rule ? rule->delayMilliseconds : 0};
    char text[tracelines::textCapacity];
    tracelines::FormatCall(text, sizeof text, call);
    WriteLog(functions[function].name, text);
    return answer;
}

void Detach(bool processExit)
{
    char text[tracelines::textCapacity];
    tracelines::FormatDetach(text, sizeof text,
                             processExit ? tracelines::End::processExit : tracelines::End::freeLibrary,
                             exitState.load(std::memory_order_relaxed));
    // At process exit the log, module watch and rules are left as they are; only the line is
    // written.
    if (processExit)
        return WriteLogAtExit(entryTag, text);
    // The line is written before the log closes, and the rules are freed last.
    WriteLog(entryTag, text);
    CloseLog();
    StopWatchingModules();
    FreeRules();
}

} // namespace trace
