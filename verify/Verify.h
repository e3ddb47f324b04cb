#pragma once

// Judging a trace log by the expectation lines of a rules file: plain C++ without any call to the
// system (the files come through a reader the caller gives), so that the native tests run the same
// code as vorn-probe --verify.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Rules.h"

namespace verify {

// One traced call, as its log line tells it.
struct Call {
    std::size_t function;       // in the table the log was read with
    std::uint32_t thread;       // the thread's id
    std::uint64_t microseconds; // since the load
    std::uint32_t rule;         // the rule that affected the call, from 1; 0 for none
    std::uint32_t line;         // its line in the log file, from 1
    std::string answer;         // as the line says it ("1", "nothing")
};

enum class End { none, freeLibrary, processExit };

// One load of the trace build: from its attach line to its detach line, or to the log's end.
struct Load {
    std::uint32_t line = 0;             // the attach line
    std::string rulesPath;              // the rules file the load's first rules line names; empty for none
    std::vector<Call> calls;            // in the log's order
    End end = End::none;                // none: the log ends first (the host crashed, was ended, or runs)
    std::uint32_t endLine = 0;          // the detach line
    std::uint64_t lastMicroseconds = 0; // of the load's last line

    std::vector<std::uint32_t> rulesLines; // the log lines about the rules in force
};

// The loads of a log's text, with the calls of the functions in the table.
std::vector<Load> ReadLog(const std::string& text, const rules::Function* functions,
                          std::size_t functionCount);

enum class Verdict { met, unmet, notJudged };

struct Judgement {
    Verdict verdict;
    std::string why; // for unmet and not judged, and a note for met ("rule 2 affected no call")
    std::vector<std::uint32_t> lines; // the log lines that show it
};

Judgement Judge(const rules::Expectation& expectation, const Load& load, const rules::Function* functions,
                std::size_t functionCount);

// Exit codes of vorn-probe --verify.
constexpr int allMet = 0;
constexpr int notAllMet = 1;    // an expectation unmet or not judged, or no load in the log
constexpr int cannotVerify = 3; // a file cannot be read, or the rules file is in error or expects nothing

// Reads a whole file into text; false with why in words when it cannot.
using FileReader = std::function<bool(const std::string& path, std::string& text, std::string& why)>;

// A load with the verdicts of its expectations, for the pictures of the log (report/).
struct JudgedLoad {
    Load load;
    std::string rulesPath;                 // the expectations' file
    std::vector<std::string> descriptions; // of the expectations, "line N: ..."
    std::vector<Judgement> judgements;
};

struct Outcome {
    int exitCode;
    std::string report; // what the probe prints, "\n"-separated
    std::string junit;  // JUnit XML of the verdicts; empty when nothing was judged
    std::string log;    // the log's text as it was judged
    std::vector<JudgedLoad> judged;
};

// The whole of --verify: the log at logPath judged by the expectations of rulesPath or, when that is
// empty, of the file each load's rules line names.
Outcome Verify(const std::string& logPath, const std::string& rulesPath, const FileReader& read,
               const rules::Function* functions, std::size_t functionCount);

} // namespace verify
