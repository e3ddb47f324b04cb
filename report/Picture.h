#pragma once

// What the pictures of a trace log show, whoever read the log: the loads with their calls, lines and
// verdicts. Plain data, so that the HTML report and the trace-event file need no reader of their own.

#include <cstdint>
#include <string>
#include <vector>

namespace report {

// One traced call, as its log line tells it.
struct Call {
    std::uint32_t thread;       // the thread's id
    std::uint64_t microseconds; // since the load
    std::string function;
    std::string answer; // as the log says it ("1", "0", "nothing"); empty when it says none
    std::uint32_t rule; // the rule that answered, from 1; 0: the product's answer
    std::uint32_t line; // in the log, from 1
};

// A line of the load that is no call: its attach or detach, a rules line.
struct Mark {
    std::uint32_t line = 0; // in the log, from 1; 0: the log has none
    std::uint32_t thread = 0;
    std::uint64_t microseconds = 0;
};

enum class Verdict { met, unmet, notJudged };

struct Expectation {
    Verdict verdict;
    std::string description;          // "line 3: BT_SPP_Connect at most 3 times"
    std::string why;                  // for unmet and not judged, and a note for met
    std::vector<std::uint32_t> lines; // the log lines that show it
};

struct Load {
    std::uint32_t process = 0; // the process id; 0 when the log does not say
    Mark attach;
    Mark detach;                  // line 0: no unload in the log
    std::string end;              // how it ended, in words ("unloaded by FreeLibrary")
    std::string rulesPath;        // the rules file the expectations come from; empty for none
    std::string rulesText;        // that file's text, as it was read
    std::vector<Mark> rulesLines; // the log's lines about the rules in force
    std::vector<Call> calls;      // in the log's order
    std::vector<Expectation> expectations;
};

struct Picture {
    std::string logPath;
    std::vector<std::string> lines; // the log's lines without their ends: line n at [n - 1]
    std::vector<Load> loads;
};

// The log's line n, or empty when it has none.
const std::string& LineText(const Picture& picture, std::uint32_t line);

} // namespace report
