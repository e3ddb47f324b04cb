#pragma once

// What vorn-probe --verify found, and its two reports: the text it prints and the JUnit file.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Verify.h"

namespace verify {

// A rules file as --verify reads it.
struct RulesFile {
    std::string path;   // UTF-8
    std::string error;  // why it cannot be used; empty when it can
    std::string errors; // its errors, each with line and column, for the report
    std::vector<rules::Expectation> expectations;
    std::vector<std::string> descriptions; // "line 3: BT_Init: at most 1 call"
    std::vector<rules::Rule> rules;
    std::uint64_t size = 0, hash = 0;
};

// How a load ended, in the words of every report.
const char* EndText(End end);

// One load judged, or found not judgeable; its calls are gone by then.
struct LoadResult {
    std::size_t ordinal = 0; // load N of the log, in the order of the attach lines
    std::uint32_t line = 0, processId = 0, codePage = 0;
    std::size_t callCount = 0;
    End end = End::none;
    std::string timestamp;
    std::uint64_t microseconds = 0; // of its last line
    const RulesFile* file = nullptr;
    std::vector<Problem> problems;     // not empty: it cannot be judged
    std::vector<Judgement> judgements; // one per expectation of file, when it can
};

struct Findings {
    const Options* options = nullptr;
    std::string fatal;                           // a file that cannot be read, a rules file in error: exit 3
    std::string fatalDetails;                    // the rules file's errors, each with line and column
    std::vector<LoadResult> loads;               // in the order of their attach lines
    std::vector<Problem> logProblems;            // lines that belong to no load
    std::map<std::uint32_t, std::string> quoted; // log lines shown as evidence, UTF-8
};

struct Reports {
    int exitCode;
    std::string text;
    std::string junit;
};

Reports Report(const Findings& findings);

// Text as XML 1.0 allows it in UTF-8, with &, <, > and " as references: malformed UTF-8 becomes
// U+FFFD and characters XML does not allow are left out (line ends too, in an attribute).
std::string XmlText(const std::string& text, bool attribute);

} // namespace verify
