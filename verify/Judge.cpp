// Each kind of expectation judged over one load: one function per kind, each a single pass over the
// load's calls, so that judging is linear in the log. An unmet verdict says what the host did instead
// and names the log lines that show it.
#include <deque>
#include <unordered_map>

#include "Verify.h"
#include "Wording.h"

namespace verify {

namespace {

constexpr char endUnknown[] =
    "the log ends without the library's unload (the host crashed, was ended, or still runs)";

// The most calls an unmet reaction shows of what its thread did instead.
constexpr std::size_t callsShownInstead = 3;

// Microseconds as milliseconds with three decimals: "499.999 ms".
std::string Milliseconds(std::uint64_t microseconds)
{
    const std::string fraction = Number(microseconds % 1000);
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

// The index of the last call of function; calls.size() for none.
std::size_t LastOf(const std::vector<Call>& calls, std::size_t function)
{
    std::size_t last = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].function == function)
            last = i;
    return last;
}

Judgement NotYet(const std::string& found) { return {Verdict::notJudged, found + endUnknown, {}}; }

// exactly, at-most, none: a count past the bound is unmet at once, ended or not.
Judgement JudgeUpperBound(const rules::Expectation& expectation, const Load& load)
{
    const std::uint64_t most = expectation.kind == rules::Expect::none ? 0 : expectation.count;
    std::size_t count = 0;
    std::uint32_t past = 0; // the first call past the bound
    for (const Call& call : load.calls)
        if (In(expectation.functions, call.function) && ++count > most && past == 0)
            past = call.line;
    if (count > most)
        return {Verdict::unmet,
                "found " + Calls(count) + "; log line " + Number(past) + " is one too many",
                {past}};
    if (!Ended(load))
        return NotYet("found " + Calls(count) + " so far; ");
    if (expectation.kind == rules::Expect::exactly && count < most)
        return {Verdict::unmet, "found " + Calls(count), {}};
    return {Verdict::met, "", {}};
}

Judgement JudgeAtLeast(const rules::Expectation& expectation, const Load& load)
{
    std::size_t count = 0;
    for (const Call& call : load.calls)
        count += In(expectation.functions, call.function) ? 1 : 0;
    if (count >= expectation.count)
        return {Verdict::met, "", {}};
    if (!Ended(load))
        return NotYet("found " + Calls(count) + " so far; ");
    return {Verdict::unmet, "found " + Calls(count), {}};
}

// No call of the functions before the first call of the awaited ones (after-init: BT_Init), measured
// from that first call.
Judgement JudgeAfter(const rules::Expectation& expectation, const Load& load,
                     const rules::Function* functions, std::size_t functionCount)
{
    const std::string awaited = Names(expectation.awaited, functions, functionCount);
    for (const Call& call : load.calls) {
        if (In(expectation.awaited, call.function))
            return {Verdict::met, "", {}};
        if (In(expectation.functions, call.function))
            return {Verdict::unmet,
                    "log line " + Number(call.line) + " comes before any " + awaited,
                    {call.line}};
    }
    if (!Ended(load))
        return NotYet("no " + awaited + " yet; ");
    return {Verdict::met, "", {}};
}

Judgement JudgeBeforeExit(const rules::Expectation& expectation, const Load& load, std::size_t exitFunction)
{
    if (!Ended(load))
        return NotYet("");
    const std::vector<Call>& calls = load.calls;
    const std::size_t lastExit = LastOf(calls, exitFunction);
    for (std::size_t i = lastExit + 1; i < calls.size(); ++i)
        if (In(expectation.functions, calls[i].function))
            return {Verdict::unmet,
                    "log line " + Number(calls[i].line) + " comes after the last BT_Exit, on log line " +
                        Number(calls[lastExit].line),
                    {calls[lastExit].line, calls[i].line}};
    return {Verdict::met, lastExit == calls.size() ? "BT_Exit was not called" : "", {}};
}

Judgement JudgeBeforeUnload(const rules::Expectation& expectation, const Load& load, std::size_t initFunction)
{
    if (!Ended(load))
        return NotYet("");
    const std::vector<Call>& calls = load.calls;
    const std::size_t lastInit = LastOf(calls, initFunction);
    for (std::size_t i = lastInit == calls.size() ? 0 : lastInit + 1; i < calls.size(); ++i)
        if (In(expectation.functions, calls[i].function))
            return {Verdict::met, "", {}};
    if (lastInit == calls.size())
        return {Verdict::unmet,
                "no such call before the unload on log line " + Number(load.endLine),
                {load.endLine}};
    return {Verdict::unmet,
            "no such call after the last BT_Init, on log line " + Number(calls[lastInit].line) +
                ", before the unload on log line " + Number(load.endLine),
            {calls[lastInit].line, load.endLine}};
}

// After each call the rule affected, a call of the functions within the time. The affected calls wait
// in a queue in the log's order (their deadlines in the same order), each settled by the first such
// call after it (on its thread, for same-thread) and unmet once a later line's time is past its
// deadline: every call is queued and taken out once.
Judgement JudgeReaction(const rules::Expectation& expectation, const Load& load,
                        const rules::Function* functions)
{
    const std::vector<Call>& calls = load.calls;
    const std::uint64_t window = std::uint64_t{expectation.withinMilliseconds} * 1000;
    std::deque<std::size_t> waiting;                                      // affected calls, oldest first
    std::vector<bool> settled(calls.size(), false);                       // by index into calls
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> onThread; // same-thread: waiting per thread
    std::size_t affected = 0;
    // Unmet, with what the thread of the affected call did instead until its time ran out.
    auto late = [&](std::size_t i) {
        std::vector<std::uint32_t> lines{calls[i].line};
        std::string instead;
        for (std::size_t j = i + 1;
             j < calls.size() && calls[j].microseconds <= calls[i].microseconds + window &&
             lines.size() <= callsShownInstead;
             ++j)
            if (calls[j].thread == calls[i].thread) {
                instead += (instead.empty() ? "" : ", ") + std::string(functions[calls[j].function].name) +
                           " (log line " + Number(calls[j].line) + ")";
                lines.push_back(calls[j].line);
            }
        return Judgement{
            Verdict::unmet,
            "log line " + Number(calls[i].line) + " is a call rule " + Number(expectation.rule) +
                " affected" + (expectation.sameThread ? " (thread " + Number(calls[i].thread) + ")" : "") +
                ", and no such call followed within " + Number(expectation.withinMilliseconds) +
                " ms; its thread called " + (instead.empty() ? "nothing" : instead) + " in that time",
            lines};
    };
    for (std::size_t j = 0; j < calls.size(); ++j) {
        const Call& call = calls[j];
        // A call exactly at the deadline is in time.
        while (!waiting.empty() && (settled[waiting.front()] ||
                                    calls[waiting.front()].microseconds + window < call.microseconds)) {
            if (!settled[waiting.front()])
                return late(waiting.front());
            waiting.pop_front();
        }
        if (In(expectation.functions, call.function)) {
            if (expectation.sameThread) {
                auto found = onThread.find(call.thread);
                if (found != onThread.end()) {
                    for (const std::size_t i : found->second)
                        settled[i] = true;
                    onThread.erase(found);
                }
            } else {
                for (const std::size_t i : waiting)
                    settled[i] = true;
                waiting.clear();
            }
        }
        if (call.rule == expectation.rule) {
            ++affected;
            waiting.push_back(j);
            if (expectation.sameThread)
                onThread[call.thread].push_back(j);
        }
    }
    for (const std::size_t i : waiting) {
        if (settled[i])
            continue;
        if (Ended(load) || calls[i].microseconds + window < load.lastMicroseconds)
            return late(i);
        return {Verdict::notJudged,
                "log line " + Number(calls[i].line) + " is a call rule " + Number(expectation.rule) +
                    " affected, and its time had not run out at the log's last line; " + endUnknown,
                {calls[i].line}};
    }
    if (affected == 0)
        return {Verdict::met, "rule " + Number(expectation.rule) + " affected no call", {}};
    return {Verdict::met, "", {}};
}

// After each call the rule affected, the next call on its thread is one of the functions. Each thread's
// affected call waits for that thread's next call, in one pass.
Judgement JudgeNext(const rules::Expectation& expectation, const Load& load, const rules::Function* functions)
{
    const std::vector<Call>& calls = load.calls;
    std::unordered_map<std::uint32_t, std::size_t> waiting; // per thread, its affected call
    std::size_t affected = 0;
    auto said = [&](std::size_t i) {
        return "log line " + Number(calls[i].line) + " is a call rule " + Number(expectation.rule) +
               " affected (thread " + Number(calls[i].thread) + ")";
    };
    for (std::size_t j = 0; j < calls.size(); ++j) {
        const auto found = waiting.find(calls[j].thread);
        if (found != waiting.end()) {
            const std::size_t i = found->second;
            waiting.erase(found);
            if (!In(expectation.functions, calls[j].function))
                return {Verdict::unmet,
                        said(i) + ", and the next call on its thread, log line " + Number(calls[j].line) +
                            ", is " + functions[calls[j].function].name,
                        {calls[i].line, calls[j].line}};
        }
        if (calls[j].rule == expectation.rule) {
            ++affected;
            waiting[calls[j].thread] = j;
        }
    }
    if (!waiting.empty()) {
        std::size_t first = calls.size();
        for (const auto& thread : waiting)
            first = thread.second < first ? thread.second : first;
        if (Ended(load))
            return {Verdict::unmet,
                    said(first) + ", and its thread made no call after it before the unload on log line " +
                        Number(load.endLine),
                    {calls[first].line, load.endLine}};
        return {Verdict::notJudged,
                "log line " + Number(calls[first].line) + " is a call rule " + Number(expectation.rule) +
                    " affected, and its thread made no call after it; " + endUnknown,
                {calls[first].line}};
    }
    if (affected == 0)
        return {Verdict::met, "rule " + Number(expectation.rule) + " affected no call", {}};
    return {Verdict::met, "", {}};
}

// Any two calls of the functions in a row, on any thread, at least the gap apart.
Judgement JudgeGap(const rules::Expectation& expectation, const Load& load)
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
    return {Verdict::met, "", {}};
}

Judgement JudgeKind(const rules::Expectation& expectation, const Load& load, const rules::Function* functions,
                    std::size_t functionCount)
{
    using rules::Expect;
    switch (expectation.kind) {
    case Expect::exactly:
    case Expect::atMost:
    case Expect::none:
        return JudgeUpperBound(expectation, load);
    case Expect::atLeast:
        return JudgeAtLeast(expectation, load);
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
    return {Verdict::notJudged, "an expectation this reader does not know", {}};
}

} // namespace

Judgement Judge(const rules::Expectation& expectation, const Load& load, const rules::Function* functions,
                std::size_t functionCount)
{
    Judgement judgement = JudgeKind(expectation, load, functions, functionCount);
    // What the rest of an unended load could still break is never met: only what is broken already
    // stands.
    if (judgement.verdict == Verdict::met && !Ended(load))
        return NotYet(judgement.why.empty() ? "met so far; " : judgement.why + " so far; ");
    return judgement;
}

} // namespace verify
