// Each kind of expectation judged over one load, one function per kind. An unmet verdict says what the
// host did instead and names the log lines that show it.
#include "Verify.h"

namespace verify {

namespace {

using rules::Expect;
using rules::Expectation;

const char* const endUnknown =
    "the log ends without the library's unload (the host crashed, was ended, or still runs)";

// The most calls an unmet reaction shows of what its thread did instead.
constexpr std::size_t callsShownInstead = 3;

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string Calls(std::size_t count) { return Number(count) + (count == 1 ? " call" : " calls"); }

// Microseconds as milliseconds with three decimals: "499.999 ms".
std::string Milliseconds(std::uint64_t microseconds)
{
    std::string fraction = Number(microseconds % 1000);
    return Number(microseconds / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction + " ms";
}

bool In(std::uint32_t set, std::size_t function) { return function < 32 && (set >> function & 1); }

// The names of the functions in set: "BT_Init or BT_ListDevices".
std::string Names(std::uint32_t set, const rules::Function* functions, std::size_t functionCount)
{
    std::string names;
    for (std::size_t f = 0; f < functionCount && f < rules::maxFunctions; ++f)
        if (In(set, f))
            names += (names.empty() ? "" : " or ") + std::string(functions[f].name);
    return names;
}

std::size_t FunctionNamed(const char* name, const rules::Function* functions, std::size_t count)
{
    for (std::size_t f = 0; f < count; ++f)
        if (std::string(name) == functions[f].name)
            return f;
    return count;
}

bool Ended(const Load& load) { return load.end != End::none; }

const Judgement met{Verdict::met, "", {}};

// exactly, at-least, at-most, none: the number of calls of the functions.
Judgement JudgeCount(const Expectation& expectation, const Load& load)
{
    std::size_t count = 0;
    std::uint32_t past = 0; // the call that passed an upper bound
    const bool upper = expectation.kind != Expect::atLeast;
    const bool lower = expectation.kind == Expect::exactly || expectation.kind == Expect::atLeast;
    const std::uint64_t most = expectation.kind == Expect::none ? 0 : expectation.count;
    for (const Call& call : load.calls)
        if (In(expectation.functions, call.function) && ++count > most && past == 0)
            past = call.line;
    if (upper && count > most)
        return {Verdict::unmet,
                "found " + Calls(count) + "; log line " + Number(past) + " is one too many",
                {past}};
    if (lower && count < expectation.count)
        return Ended(load)
                   ? Judgement{Verdict::unmet, "found " + Calls(count), {}}
                   : Judgement{Verdict::notJudged, "found " + Calls(count) + " so far; " + endUnknown, {}};
    // More calls could still pass the upper bound.
    if (upper && !Ended(load))
        return {Verdict::notJudged, "found " + Calls(count) + " so far; " + endUnknown, {}};
    return met;
}

// No call of the functions before the first call of the awaited ones; measured from that first call.
Judgement JudgeAfter(const Expectation& expectation, const Load& load, const rules::Function* functions,
                     std::size_t functionCount)
{
    const std::string awaited = Names(expectation.awaited, functions, functionCount);
    for (const Call& call : load.calls) {
        if (In(expectation.awaited, call.function))
            return met;
        if (In(expectation.functions, call.function))
            return {Verdict::unmet,
                    "log line " + Number(call.line) + " comes before any " + awaited,
                    {call.line}};
    }
    if (!Ended(load))
        return {Verdict::notJudged, "no " + awaited + " yet; " + endUnknown, {}};
    return met;
}

Judgement JudgeBeforeExit(const Expectation& expectation, const Load& load, std::size_t exitFunction)
{
    if (!Ended(load))
        return {Verdict::notJudged, endUnknown, {}};
    const std::vector<Call>& calls = load.calls;
    std::size_t lastExit = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].function == exitFunction)
            lastExit = i;
    for (std::size_t i = lastExit + 1; i < calls.size(); ++i)
        if (In(expectation.functions, calls[i].function))
            return {Verdict::unmet,
                    "log line " + Number(calls[i].line) + " comes after the last BT_Exit, on log line " +
                        Number(calls[lastExit].line),
                    {calls[lastExit].line, calls[i].line}};
    return {Verdict::met, lastExit == calls.size() ? "BT_Exit was not called" : "", {}};
}

Judgement JudgeBeforeUnload(const Expectation& expectation, const Load& load, std::size_t initFunction)
{
    if (!Ended(load))
        return {Verdict::notJudged, endUnknown, {}};
    const std::vector<Call>& calls = load.calls;
    std::size_t lastInit = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].function == initFunction)
            lastInit = i;
    for (std::size_t i = lastInit == calls.size() ? 0 : lastInit + 1; i < calls.size(); ++i)
        if (In(expectation.functions, calls[i].function))
            return met;
    if (lastInit == calls.size())
        return {Verdict::unmet,
                "no such call before the unload on log line " + Number(load.endLine),
                {load.endLine}};
    return {Verdict::unmet,
            "no such call after the last BT_Init, on log line " + Number(calls[lastInit].line) +
                ", before the unload on log line " + Number(load.endLine),
            {calls[lastInit].line, load.endLine}};
}

// After each call the rule affected, a call of the functions within the time, in the log's order.
Judgement JudgeReaction(const Expectation& expectation, const Load& load, const rules::Function* functions)
{
    const std::vector<Call>& calls = load.calls;
    const std::uint64_t window = std::uint64_t{expectation.withinMilliseconds} * 1000;
    std::size_t affected = 0;
    std::uint32_t waiting = 0; // an affected call whose time had not run out when the log ends
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rule != expectation.rule)
            continue;
        ++affected;
        const std::uint64_t deadline = calls[i].microseconds + window;
        bool followed = false;
        for (std::size_t j = i + 1; j < calls.size() && calls[j].microseconds <= deadline && !followed; ++j)
            followed = In(expectation.functions, calls[j].function) &&
                       (!expectation.sameThread || calls[j].thread == calls[i].thread);
        if (followed)
            continue;
        if (Ended(load) || load.lastMicroseconds > deadline) {
            // What its thread did instead, until the time ran out.
            std::vector<std::uint32_t> lines{calls[i].line};
            std::string instead;
            for (std::size_t j = i + 1;
                 j < calls.size() && calls[j].microseconds <= deadline && lines.size() <= callsShownInstead;
                 ++j)
                if (calls[j].thread == calls[i].thread) {
                    instead += (instead.empty() ? "" : ", ") +
                               std::string(functions[calls[j].function].name) + " (log line " +
                               Number(calls[j].line) + ")";
                    lines.push_back(calls[j].line);
                }
            return {Verdict::unmet,
                    "log line " + Number(calls[i].line) + " is a call rule " + Number(expectation.rule) +
                        " affected" +
                        (expectation.sameThread ? " (thread " + Number(calls[i].thread) + ")" : "") +
                        ", and no such call followed within " + Number(expectation.withinMilliseconds) +
                        " ms; its thread called " + (instead.empty() ? "nothing" : instead) + " in that time",
                    lines};
        }
        if (waiting == 0)
            waiting = calls[i].line;
    }
    if (waiting != 0)
        return {Verdict::notJudged,
                "log line " + Number(waiting) + " is a call rule " + Number(expectation.rule) +
                    " affected, and its time had not run out at the log's last line; " + endUnknown,
                {waiting}};
    if (affected == 0)
        return {Verdict::met, "rule " + Number(expectation.rule) + " affected no call", {}};
    return met;
}

// After each call the rule affected, the next call on the same thread is one of the functions.
Judgement JudgeNext(const Expectation& expectation, const Load& load, const rules::Function* functions)
{
    const std::vector<Call>& calls = load.calls;
    std::size_t affected = 0;
    std::uint32_t waiting = 0; // an affected call after which its thread made no call before the log ends
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rule != expectation.rule)
            continue;
        ++affected;
        std::size_t next = i + 1;
        while (next < calls.size() && calls[next].thread != calls[i].thread)
            ++next;
        const std::string said = "log line " + Number(calls[i].line) + " is a call rule " +
                                 Number(expectation.rule) + " affected (thread " + Number(calls[i].thread) +
                                 ")";
        if (next < calls.size()) {
            if (In(expectation.functions, calls[next].function))
                continue;
            return {Verdict::unmet,
                    said + ", and the next call on its thread, log line " + Number(calls[next].line) +
                        ", is " + functions[calls[next].function].name,
                    {calls[i].line, calls[next].line}};
        }
        if (Ended(load))
            return {Verdict::unmet,
                    said + ", and its thread made no call after it before the unload on log line " +
                        Number(load.endLine),
                    {calls[i].line, load.endLine}};
        if (waiting == 0)
            waiting = calls[i].line;
    }
    if (waiting != 0)
        return {Verdict::notJudged,
                "log line " + Number(waiting) + " is a call rule " + Number(expectation.rule) +
                    " affected, and its thread made no call after it; " + endUnknown,
                {waiting}};
    if (affected == 0)
        return {Verdict::met, "rule " + Number(expectation.rule) + " affected no call", {}};
    return met;
}

// Any two calls of the functions in a row, on any thread, at least the gap apart.
Judgement JudgeGap(const Expectation& expectation, const Load& load)
{
    const std::uint64_t least = std::uint64_t{expectation.gapMilliseconds} * 1000;
    const Call* previous = nullptr;
    for (const Call& call : load.calls) {
        if (!In(expectation.functions, call.function))
            continue;
        if (previous && call.microseconds - previous->microseconds < least)
            return {Verdict::unmet,
                    "log lines " + Number(previous->line) + " and " + Number(call.line) + " are calls " +
                        Milliseconds(call.microseconds - previous->microseconds) + " apart",
                    {previous->line, call.line}};
        previous = &call;
    }
    if (!Ended(load))
        return {Verdict::notJudged, "no two calls too close so far; " + std::string(endUnknown), {}};
    return met;
}

} // namespace

Judgement Judge(const rules::Expectation& expectation, const Load& load, const rules::Function* functions,
                std::size_t functionCount)
{
    switch (expectation.kind) {
    case Expect::exactly:
    case Expect::atLeast:
    case Expect::atMost:
    case Expect::none:
        return JudgeCount(expectation, load);
    case Expect::after:
        return JudgeAfter(expectation, load, functions, functionCount);
    case Expect::beforeExit:
        return JudgeBeforeExit(expectation, load, FunctionNamed("BT_Exit", functions, functionCount));
    case Expect::beforeUnload:
        return JudgeBeforeUnload(expectation, load, FunctionNamed("BT_Init", functions, functionCount));
    case Expect::reaction:
        return JudgeReaction(expectation, load, functions);
    case Expect::next:
        return JudgeNext(expectation, load, functions);
    case Expect::gap:
        return JudgeGap(expectation, load);
    }
    return {Verdict::notJudged, "an expectation of a kind this probe does not know", {}};
}

} // namespace verify
