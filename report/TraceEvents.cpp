#include "TraceEvents.h"

#include <algorithm>
#include <set>

#include "Json.h"

namespace report {

namespace {

struct Event {
    const char* phase; // "X" complete, "i" instant, "M" metadata
    std::string name;
    const char* category;
    std::uint32_t process;
    std::uint32_t thread;
    std::uint64_t microseconds;
    const char* scope; // of an instant event: "t" thread, "p" process
};

void AppendEvent(std::string& out, const Event& event, const std::string& args)
{
    out += out.back() == '[' ? "\n" : ",\n";
    out += "{\"ph\":\"";
    out += event.phase;
    out += "\",\"name\":";
    AppendJsonString(out, event.name);
    if (event.category) {
        out += ",\"cat\":\"";
        out += event.category;
        out += '"';
    }
    out += ",\"pid\":";
    AppendJsonNumber(out, event.process);
    out += ",\"tid\":";
    AppendJsonNumber(out, event.thread);
    if (event.phase[0] != 'M') {
        out += ",\"ts\":";
        AppendJsonNumber(out, event.microseconds);
    }
    if (event.phase[0] == 'X')
        out += ",\"dur\":0";
    if (event.scope) {
        out += ",\"s\":\"";
        out += event.scope;
        out += '"';
    }
    out += ",\"args\":{" + args + "}}";
}

std::string Arg(const char* name, const std::string& value)
{
    std::string out = "\"";
    out += name;
    out += "\":";
    AppendJsonString(out, value);
    return out;
}

std::string Arg(const char* name, std::uint64_t value)
{
    std::string out = "\"";
    out += name;
    out += "\":";
    AppendJsonNumber(out, value);
    return out;
}

} // namespace

std::uint32_t ProcessOf(const Picture& picture, std::size_t load)
{
    const std::uint32_t process = picture.loads[load].process;
    return process != 0 ? process : static_cast<std::uint32_t>(load + 1);
}

std::string TraceEvents(const Picture& picture)
{
    std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
    for (std::size_t l = 0; l < picture.loads.size(); ++l) {
        const Load& load = picture.loads[l];
        const std::uint32_t pid = ProcessOf(picture, l);
        const std::string loadName = "VORN load " + std::to_string(l + 1) + " (log line " +
                                     std::to_string(load.attach.line) + ")" +
                                     (load.process ? ", process " + std::to_string(load.process) : "");
        AppendEvent(out, {"M", "process_name", nullptr, pid, 0, 0, nullptr}, Arg("name", loadName));
        std::set<std::uint32_t> threads;
        for (const Call& call : load.calls)
            if (threads.insert(call.thread).second)
                AppendEvent(out, {"M", "thread_name", nullptr, pid, call.thread, 0, nullptr},
                            Arg("name", "thread " + std::to_string(call.thread)));

        const Mark* ends[] = {&load.attach, &load.detach};
        for (const Mark* mark : ends)
            if (mark->line != 0)
                AppendEvent(out,
                            {"i", mark == &load.attach ? "attach" : "detach", "load", pid, mark->thread,
                             mark->microseconds, "p"},
                            Arg("log line", mark->line) + "," + Arg("text", LineText(picture, mark->line)));

        for (const Call& call : load.calls) {
            const std::string args = Arg("answer", call.answer) + "," + Arg("rule", call.rule) + "," +
                                     Arg("log line", call.line) + "," +
                                     Arg("text", LineText(picture, call.line));
            AppendEvent(out,
                        {"X", call.function, call.rule ? "call,scripted" : "call", pid, call.thread,
                         call.microseconds, nullptr},
                        args);
            if (call.rule != 0)
                AppendEvent(out,
                            {"i",
                             "scripted: " + call.function + " answered " + call.answer + " by rule " +
                                 std::to_string(call.rule),
                             "scripted", pid, call.thread, call.microseconds, "t"},
                            args);
        }
        // An unmet expectation on each line that shows it: on its call's track, or the load's for
        // a line that is no call (the detach).
        for (const Expectation& expectation : load.expectations) {
            if (expectation.verdict != Verdict::unmet)
                continue;
            for (const std::uint32_t line : expectation.lines) {
                Event event{"i", "unmet: " + expectation.description, "unmet", pid, 0, 0, "p"};
                // The calls are in the log's order, so in the order of their lines.
                const auto call =
                    std::lower_bound(load.calls.begin(), load.calls.end(), line,
                                     [](const Call& call, std::uint32_t line) { return call.line < line; });
                if (call != load.calls.end() && call->line == line) {
                    event.thread = call->thread;
                    event.microseconds = call->microseconds;
                    event.scope = "t";
                }
                for (const Mark* mark : ends)
                    if (mark->line == line) {
                        event.thread = mark->thread;
                        event.microseconds = mark->microseconds;
                    }
                AppendEvent(out, event,
                            Arg("why", expectation.why) + "," + Arg("log line", line) + "," +
                                Arg("text", LineText(picture, line)));
            }
        }
    }
    out += "\n]}\n";
    return out;
}

} // namespace report
