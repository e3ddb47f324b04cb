#pragma once

// Judging a trace log by the expectation lines of a rules file: plain C++ without any call to the
// system (files come through a reader, and code-page text through a converter, that the caller
// gives), so that the native tests run the same code as vorn-probe --verify.
//
// The log is read as a stream, line by line through the trace log's own library (TraceLines.h), and
// only what it proves is judged: a load is judged when its detach line is read and then freed, so
// memory holds the loads still open and the verdicts, never the log.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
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
    std::int32_t answer;        // what it returned; nothing for a function that returns nothing
    bool answeredNothing;
};

enum class End { none, freeLibrary, processExit };

// Something in the log that keeps a load (or the whole log) from being judged: where, and why.
struct Problem {
    std::uint32_t line; // in the log, from 1
    std::string why;
    std::size_t load = 0; // a line of the log after this load's end (Load::ordinal); 0 for none
};

// The rules line of a load, as far as judging needs it.
struct RulesSaid {
    bool named = false;               // the load has a rules line
    bool inForce = false;             // its rules were used ("rules: N rules from ...")
    std::string path;                 // UTF-8; empty when it could not be converted
    std::uint64_t size = 0, hash = 0; // of the bytes read (tracelines::ContentHash)
    std::uint32_t ruleCount = 0;
    std::uint32_t line = 0; // the rules line in the log
};

// One load of the trace build in one process: from its attach line to its detach line, or to the
// log's end.
struct Load {
    std::size_t ordinal = 0; // load N of the log, from 1, in the order of the attach lines
    std::uint32_t line = 0;  // the attach line
    std::uint32_t processId = 0;
    std::uint32_t codePage = 0;         // of the copied texts, stated by the attach line
    std::string timestamp;              // of the attach line, "YYYY-MM-DD hh:mm:ss.mmm"
    RulesSaid rules;                    // the load's first rules line
    std::vector<Call> calls;            // in the log's order
    End end = End::none;                // none: the log ends first (the host crashed, was ended, or runs)
    std::uint32_t endLine = 0;          // the detach line
    std::uint64_t lastMicroseconds = 0; // of the load's last line
    std::uint64_t lastNumber = 0;       // the last #n read
    std::vector<Problem> problems;      // why it cannot be judged; empty when it can
};

// Converts text in a Windows code page to UTF-8; false when it cannot (the code page unknown).
using TextConverter =
    std::function<bool(const std::string& bytes, std::uint32_t codePage, std::string& utf8)>;

// Reads the log: every line is given to it in order, and each load, once ended (or at the log's end),
// goes to loadDone; a line that belongs to no load it can prove is a problem of the log.
class LogReader {
public:
    using LoadDone = std::function<void(Load& load)>;

    LogReader(const rules::Function* functions, std::size_t functionCount, const TextConverter& convert,
              LoadDone loadDone);

    // The log's bytes, in pieces of any size.
    void Feed(const char* bytes, std::size_t length);
    // The log's end: a last line without its line end is torn; every load still open ends unended.
    void Finish();

    const std::vector<Problem>& LogProblems() const { return logProblems; }
    std::size_t LoadCount() const { return loadCount; }
    std::uint32_t LineCount() const { return lineNumber; }

private:
    void Line(const char* bytes, std::size_t length, bool endedByFeed);
    void Done(std::uint32_t process, End end, std::uint32_t endLine);
    void ProblemOf(Load& load, std::uint32_t line, const std::string& why);

    const rules::Function* functions;
    std::size_t functionCount;
    TextConverter convert;
    LoadDone loadDone;
    // By process id, so that a line finds its load at once however many processes a log holds.
    std::unordered_map<std::uint32_t, Load> open; // one per process with a load under way
    // Processes whose load ended, and that load: a later line of theirs is a problem, said once.
    struct Ended {
        std::size_t ordinal;
        bool said;
    };
    std::unordered_map<std::uint32_t, Ended> ended;
    std::size_t lastEnded = 0; // the load that ended last
    // Lines no one can read while loads were under way, for those loads; and how many more to keep.
    std::vector<std::pair<std::uint32_t, const char*>> unreadableLines;
    std::size_t unreadableWanted = 0;
    static constexpr std::size_t maxProblems = 8; // of a load: the first few say enough
    std::vector<Problem> logProblems;
    std::string partial; // a line not yet ended by the bytes fed
    bool overlong = false;
    std::uint32_t lineNumber = 0;
    std::size_t loadCount = 0;
};

enum class Verdict { met, unmet, notJudged };

struct Judgement {
    Verdict verdict;
    std::string why; // for unmet and not judged, and a note for met ("rule 2 affected no call")
    std::vector<std::uint32_t> lines; // the log lines that show it
};

// One expectation over one load whose lines are all read and whose rules are those of the file.
Judgement Judge(const rules::Expectation& expectation, const Load& load, const rules::Function* functions,
                std::size_t functionCount);

// Exit codes of vorn-probe --verify.
constexpr int allMet = 0;
constexpr int notAllMet = 1;    // an expectation unmet, or the host's exit code or time limit failed
constexpr int cannotJudge = 2;  // nothing unmet, but something not judged or not judgeable
constexpr int cannotVerify = 3; // a file cannot be read, or the rules file is in error or expects nothing

// Reads a file: its bytes in order, in pieces, to take; false with why in words when it cannot.
using FileReader = std::function<bool(const std::string& path,
                                      const std::function<void(const char* bytes, std::size_t length)>& take,
                                      std::string& why)>;

// The log sizes judged; a larger log is refused whole (the guide documents the limit).
constexpr std::uint64_t maxLogBytes = std::uint64_t{1} << 30;

struct Findings; // Report.h

struct Options {
    std::string logPath;                      // UTF-8
    std::string rulesPath;                    // UTF-8; empty: each load by the file its rules line names
    std::string name = "vorn-probe --verify"; // the JUnit test suites' name
    bool hostExitGiven = false;               // the host test's exit code, to compare
    long long hostExit = 0;
    long long expectExit = 0;
    std::uint32_t timeLimit = 0; // seconds after which the host was ended; 0: it ended itself
    std::uint64_t logLimit = maxLogBytes;
    // For pictures of the log (report/): each load as read, before its calls are freed, and all that
    // was found once the log is read.
    std::function<void(const Load& load)> loadRead;
    std::function<void(const Findings& findings)> found;
};

struct Outcome {
    int exitCode;
    std::string report; // what the probe prints, "\n"-separated, UTF-8
    std::string junit;  // JUnit XML, UTF-8: the verdicts, or an error report when nothing was judged
};

// The whole of --verify.
Outcome Verify(const Options& options, const FileReader& read, const TextConverter& convert,
               const rules::Function* functions, std::size_t functionCount);

// Escaped log text (a path, a module name) in UTF-8, by the load's code page; false when it cannot.
bool DecodeText(const char* text, std::size_t length, std::uint32_t codePage, const TextConverter& convert,
                std::string& utf8);

} // namespace verify
