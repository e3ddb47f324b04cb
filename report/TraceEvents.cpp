/*
 * Streams the picture as a trace-event JSON object with one event per line, loads in order. Each
 * load gets a pid from ProcessOf, metadata naming its process and each of its threads once,
 * instants for attach and detach, a zero-length complete event per call plus an instant for each
 * call that a rule answered, and an instant for every line of each unmet expectation. Output
 * passes the text to the sink in pieces.
 */
#include "TraceEvents.h"

#include <algorithm>
#include <set>

#include "Json.h"

namespace report {

namespace {

struct Event {
    // Only phase[0] is tested to choose which fields an event gets.
    const char* phase; // "X" complete, "i" instant, "M" metadata
    std::string name;
    const char* category;
    std::uint32_t process;
    std::uint32_t thread;
    std::uint64_t microseconds;
    const char* scope; // of an instant event: "t" thread, "p" process
};

// Writes the event's fields and opens its args, which the caller fills and ends with the event.
JsonWriter& Begin(JsonWriter& json, const Event& event)
{
    // Leaves the event and its args object open, so callers close both with two Ends.
    json.Object().Key("ph").String(event.phase).Key("name").String(event.name);
    if (event.category)
        json.Key("cat").String(event.category);
    json.Key("pid").Number(event.process).Key("tid").Number(event.thread);
    // Metadata events carry no timestamp; complete events get dur 0, since the log gives only a
    // start time.
    if (event.phase[0] != 'M')
        json.Key("ts").Number(event.microseconds);
    if (event.phase[0] == 'X')
        json.Key("dur").Number(0);
    if (event.scope)
        json.Key("s").String(event.scope);
    return json.Key("args").Object();
}

JsonWriter& LineArgs(JsonWriter& json, const Picture& picture, std::uint32_t line)
{
    return json.Key("log line").Number(line).Key("text").String(LineText(picture, line));
}

} // namespace

std::uint32_t ProcessOf(const Picture& picture, std::size_t load)
{
    const std::uint32_t process = picture.loads[load].process;
    // With no process id, the first load gets pid 1, and loads that name the same process share
    // its tracks.
    return process != 0 ? process : static_cast<std::uint32_t>(load + 1);
}

void WriteTraceEvents(const Picture& picture, const Sink& sink)
{
    Output output(sink);
    JsonWriter json(output);
    // Array(true) puts each event on its own line.
    json.Object().Key("displayTimeUnit").String("ms").Key("traceEvents").Array(true);
    for (std::size_t l = 0; l < picture.loads.size(); ++l) {
        const Load& load = picture.loads[l];
        const std::uint32_t pid = ProcessOf(picture, l);
        const std::string loadName = "VORN load " + std::to_string(l + 1) + " (log line " +
                                     std::to_string(load.attach.line) + ")" +
                                     (load.process ? ", process " + std::to_string(load.process) : "");
        Begin(json, {"M", "process_name", nullptr, pid, 0, 0, nullptr})
            .Key("name")
            .String(loadName)
            .End()
            .End();
        // The set ensures each thread's name is written once per load, at its first call.
        std::set<std::uint32_t> threads;
        for (const Call& call : load.calls)
            if (threads.insert(call.thread).second)
                Begin(json, {"M", "thread_name", nullptr, pid, call.thread, 0, nullptr})
                    .Key("name")
                    .String("thread " + std::to_string(call.thread))
                    .End()
                    .End();

        const Mark* ends[] = {&load.attach, &load.detach};
        for (const Mark* mark : ends)
            if (mark->line != 0)
                LineArgs(Begin(json, {"i", mark == &load.attach ? "attach" : "detach", "load", pid,
                                      mark->thread, mark->microseconds, "p"}),
                         picture, mark->line)
                    .End()
                    .End();

        for (const Call& call : load.calls) {
            // Calls answered by a rule get the extra "scripted" category.
            const Event called{"X",    call.function, call.rule ? "call,scripted" : "call",
                               pid,    call.thread,   call.microseconds,
                               nullptr};
            const Event scripted{"i",
                                 "scripted: " + call.function + " answered " + call.answer + " by rule " +
                                     std::to_string(call.rule),
                                 "scripted",
                                 pid,
                                 call.thread,
                                 call.microseconds,
                                 "t"};
            // The scripted instant is written only when a rule answered; both events carry the
            // answer, the rule and the log line.
            for (const Event* event : {&called, &scripted})
                if (event == &called || call.rule != 0)
                    LineArgs(
                        Begin(json, *event).Key("answer").String(call.answer).Key("rule").Number(call.rule),
                        picture, call.line)
                        .End()
                        .End();
        }
        // An unmet expectation on each line that shows it: on its call's track, or the load's for
        // a line that is no call (the detach).
        for (const Expectation& expectation : load.expectations) {
            if (expectation.verdict != Verdict::unmet)
                continue;
            // A line that matches no call or mark falls on the process track, on thread 0 at time
            // 0.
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
                // A mark on the same line sets the thread and time, keeping the process scope.
                for (const Mark* mark : ends)
                    if (mark->line == line) {
                        event.thread = mark->thread;
                        event.microseconds = mark->microseconds;
                    }
                LineArgs(Begin(json, event).Key("why").String(expectation.why), picture, line).End().End();
            }
        }
    }
    json.End().End();
    // A final newline after the object; Output's destructor flushes the rest.
    output.Text() += '\n';
}

std::string TraceEvents(const Picture& picture)
{
    std::string text;
    // Gathers the streamed pieces into one string, which is complete once WriteTraceEvents
    // returns.
    WriteTraceEvents(picture, [&](const char* bytes, std::size_t length) { text.append(bytes, length); });
    return text;
}

} // namespace report
