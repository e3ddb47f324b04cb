// Each kind of expectation judged over one load: one function per kind, each a single pass over the
// load's calls, so that judging is linear in the log.
#include <deque>
#include <unordered_map>

#include "Verify.h"

namespace verify {

namespace {

constexpr char endUnknown[] =
    "the log ends without the library's unload (the host crashed, was ended, or still runs)";

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string Calls(std::size_t count) { return Number(count) + (count == 1 ? " call" : " calls"); }

bool In(std::uint32_t set, std::size_t function) { return function < 32 && (set >> function & 1); }

std::size_t FunctionNamed(const char* name, const rules::Function* functions, std::size_t count)
{
    for (std::size_t f = 0; f < count; ++f)
        if (std::string(name) == functions[f].name)
            return f;
    return count;
}

bool Ended(const Load& load) { return load.end != End::none; }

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

Judgement JudgeAfterInit(const rules::Expectation& expectation, const Load& load, std::size_t initFunction)
{
    for (const Call& call : load.calls) {
        if (call.function == initFunction)
            return {Verdict::met, "", {}};
        if (In(expectation.functions, call.function))
            return {
                Verdict::unmet, "log line " + Number(call.line) + " comes before any BT_Init", {call.line}};
    }
    if (!Ended(load))
        return NotYet("no BT_Init yet; ");
    return {Verdict::met, "", {}};
}

Judgement JudgeBeforeExit(const rules::Expectation& expectation, const Load& load, std::size_t exitFunction)
{
    if (!Ended(load))
        return NotYet("");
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

Judgement JudgeBeforeUnload(const rules::Expectation& expectation, const Load& load, std::size_t initFunction)
{
    if (!Ended(load))
        return NotYet("");
    const std::vector<Call>& calls = load.calls;
    std::size_t lastInit = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].function == initFunction)
            lastInit = i;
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
Judgement JudgeReaction(const rules::Expectation& expectation, const Load& load)
{
    const std::vector<Call>& calls = load.calls;
    const std::uint64_t window = std::uint64_t{expectation.withinMilliseconds} * 1000;
    std::deque<std::size_t> waiting;                                      // affected calls, oldest first
    std::vector<bool> settled(calls.size(), false);                       // by index into calls
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> onThread; // same-thread: waiting per thread
    std::size_t affected = 0;
    auto late = [&](std::size_t i) {
        return Judgement{
            Verdict::unmet,
            "log line " + Number(calls[i].line) + " is a call rule " + Number(expectation.rule) +
                " affected" + (expectation.sameThread ? " (thread " + Number(calls[i].thread) + ")" : "") +
                ", and no such call followed within " + Number(expectation.withinMilliseconds) + " ms",
            {calls[i].line}};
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
    case Expect::afterInit:
        return JudgeAfterInit(expectation, load, FunctionNamed("BT_Init", functions, functionCount));
    case Expect::beforeExit:
        return JudgeBeforeExit(expectation, load, FunctionNamed("BT_Exit", functions, functionCount));
    case Expect::beforeUnload:
        return JudgeBeforeUnload(expectation, load, FunctionNamed("BT_Init", functions, functionCount));
    case Expect::reaction:
        return JudgeReaction(expectation, load);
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
