// vorn-probe --verify's judging, natively: tables of trace logs and rules files, each with the verdicts
// and the exit code it must give. The logs are written with the trace log's own library
// (TraceLines.h), then damaged, cut, mixed or forged where a row says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FilesInMemory.h"
#include "TraceLines.h"
#include "Verify.h"

namespace {

// The same six functions, in the same order, as in the judge's table test. Trace lines name a call
// by its function, and Verify is given this table to turn names into indexes. A line naming any
// other function is reported as not a function of the library.
const rules::Function functions[] = {
    {"BT_Init", false},         {"BT_SPP_Connect", false}, {"BT_SPP_Disconnect", false},
    {"BT_SPP_SendData", false}, {"BT_Exit", true},         {"BT_QueryRadio", false}};
constexpr std::size_t functionCount = sizeof functions / sizeof functions[0];

// Written into the rules line by default, and used by VerifyLog as the key of the rules file in
// memory. A load therefore finds its rules through the path its own log names.
const char* const rulesPath = "C:\\host\\host.exe-VORN.rules";

// Escapes bytes with the trace library's own escaping and keeps as many characters as
// FormatEscaped reports writing. Paths and call sites pass through it so that they appear in the
// log as the trace build writes them.
std::string Escaped(const std::string& bytes)
{
    char text[tracelines::textCapacity];
    return std::string(text, tracelines::FormatEscaped(text, sizeof text, bytes.data(), bytes.size()));
}

// The rule count that the rules line must state for a given text, found by parsing that text
// against the same table. The buffers are sized from the text's line count plus one. Parse errors
// go to a callback that drops them, and only ruleCount is used.
std::size_t RuleCount(const std::string& rules)
{
    std::vector<rules::Rule> read(rules::LineCount(rules.data(), rules.size()) + 1);
    std::vector<rules::Expectation> expectations(read.size());
    return rules::Parse(
               rules.data(), rules.size(), functions, functionCount, read.data(), read.size(),
               expectations.data(), expectations.size(), [](void*, const rules::Error&) {}, nullptr)
        .ruleCount;
}

// A trace log as the trace build writes it, through the library of its lines: each process's lines
// numbered in file order, for the rules file whose text it is given.
class Log {
public:
    // The rules text kept here is what the default rules lines of Attach and Rules describe,
    // through its rule count, size and hash.
    explicit Log(std::string rules = "") : rules(std::move(rules)) {}

    // Appends one formatted line. The process's line number is incremented before use, so the
    // first line after Attach's reset is #1, and each process is numbered on its own when several
    // share one log. Every line carries the same wall-clock stamp, which is how Verdicts
    // recognises log lines quoted in a report.
    Log& Line(std::uint32_t process, std::uint32_t thread, const char* tag, std::uint64_t microseconds,
              const std::string& text)
    {
        // A buffer for the library's longest line; FormatTraceLine returns the length written, and
        // append uses it.
        char line[tracelines::lineCapacity];
        text_.append(line,
                     tracelines::FormatTraceLine(line, sizeof line, "2026-12-15 02:33:48.123", thread, tag,
                                                 microseconds, process, ++numbers[process], text.c_str()));
        return *this;
    }
    // The next line of process is numbered after n, as a forger or a restarted file would have it.
    Log& Renumber(std::uint32_t process, std::uint64_t n)
    {
        numbers[process] = n;
        return *this;
    }
    // Writes a restart line as a log restarted in the middle of a load would hold it. The line is
    // numbered linesBefore + 1, after the linesBefore lines it says are gone, and carries the same
    // library text and code page as Attach. The restart row passes 1048576 and expects the report
    // to name that count.
    Log& Restart(std::uint64_t linesBefore, std::uint32_t process = 7)
    {
        char text[tracelines::textCapacity];
        tracelines::FormatRestart(text, sizeof text, "VORN.dll 1.0.0.1, trace build", 1252, linesBefore, "");
        return Renumber(process, linesBefore).Line(process, 7, tracelines::restartTag, 0, text);
    }
    // The attach line and the rules line of a load whose rules are the log's, by default in force.
    Log& Attach(std::uint32_t process = 7, tracelines::RulesState state = tracelines::RulesState::inForce,
                const std::string& path = rulesPath)
    {
        // Resetting to 0 makes the attach line #1 and starts a new load. Calling Attach again for
        // a process already under way, as the reused-process row does, gives a second load
        // numbered from 1.
        numbers[process] = 0;
        char text[tracelines::textCapacity];
        tracelines::FormatAttach(text, sizeof text, "VORN.dll 1.0.0.1, trace build", 1252);
        Line(process, 7, tracelines::entryTag, 0, text);
        // The attach always describes the log's own rules text; only the rules state and path can
        // be varied through it.
        return Rules(state, process, false, rules, path);
    }
    // Writes a rules line, either as Attach does or, with again set, as a re-read in the middle of
    // a load. A content of one NUL byte is a marker for the log's own rules, so any other text,
    // including the empty one, can be passed explicitly.
    Log& Rules(tracelines::RulesState state, std::uint32_t process = 7, bool again = false,
               const std::string& content = std::string(1, '\0'), const std::string& path = rulesPath)
    {
        // The marker check: a content of exactly one NUL byte stands for the rules given to the
        // constructor.
        const std::string& bytes = content.size() == 1 && content[0] == '\0' ? rules : content;
        // The path goes through the trace escaping; the rows whose paths hold quotes or bytes from
        // 0x80 up depend on this.
        const std::string escaped = Escaped(path);
        char text[tracelines::textCapacity];
        // The count, size and content hash are computed from the bytes, and the verifier compares
        // them with the rules file it reads. The "same size" row changes one digit, which keeps
        // the size but changes the hash.
        tracelines::FormatRules(text, sizeof text,
                                tracelines::RulesFacts{again,
                                                       state,
                                                       {escaped.data(), escaped.size()},
                                                       static_cast<std::uint32_t>(RuleCount(bytes)),
                                                       1,
                                                       bytes.size(),
                                                       tracelines::ContentHash(bytes.data(), bytes.size()),
                                                       {"line 1, column 1: unknown function", 35}});
        // Every rules line is written on thread 7 at time 0, whatever threads the calls use.
        return Line(process, 7, tracelines::rulesTag, 0, text);
    }
    // A call of function at milliseconds since the load, on thread, and the rule that affected it.
    Log& Call(const char* function, std::uint64_t milliseconds, std::uint32_t thread = 7,
              std::uint32_t rule = 0, std::uint32_t process = 7,
              const std::string& site = "host-1.exe+0x1234")
    {
        return CallAt(function, milliseconds * 1000, thread, rule, process, site);
    }
    Log& CallAt(const char* function, std::uint64_t microseconds, std::uint32_t thread = 7,
                std::uint32_t rule = 0, std::uint32_t process = 7,
                const std::string& site = "host-1.exe+0x1234")
    {
        char text[tracelines::textCapacity];
        tracelines::FormatCall(text, sizeof text,
                               tracelines::CallFacts{{site.data(), site.size()},
                                                     std::strcmp(function, "BT_Exit") == 0,
                                                     rule ? -5 : 1,
                                                     rule,
                                                     rule + 1,
                                                     0});
        return Line(process, thread, function, microseconds, text);
    }
    // Ends the load, with freeLibrary by default and processExit when asked. Either kind ends a
    // load: the two-loads row's second load ends by process exit and is still judged. The exit
    // state written is always calledLast.
    Log& Detach(std::uint64_t milliseconds, bool processExit = false, std::uint32_t process = 7)
    {
        char text[tracelines::textCapacity];
        tracelines::FormatDetach(text, sizeof text,
                                 processExit ? tracelines::End::processExit : tracelines::End::freeLibrary,
                                 tracelines::ExitState::calledLast);
        return Line(process, 7, tracelines::entryTag, milliseconds * 1000, text);
    }
    // Appends bytes as they are, without a line number, for text that no formatter would write.
    Log& Raw(const std::string& bytes)
    {
        text_ += bytes;
        return *this;
    }
    // The text with its nth line (from 1) changed by edit.
    template <typename Edit> Log& EditLine(std::size_t n, Edit edit)
    {
        // Finds the start of the nth line by skipping n - 1 newlines from the start of the text.
        // Lines are counted across all processes in file order, and line n must exist and end in a
        // newline.
        std::size_t begin = 0;
        for (std::size_t i = 1; i < n; ++i)
            begin = text_.find('\n', begin) + 1;
        // end is one past the newline, so the edit sees the line with its ending and can drop it
        // whole (clear) or repeat it with its ending (l += l).
        const std::size_t end = text_.find('\n', begin) + 1;
        std::string line = text_.substr(begin, end - begin);
        edit(line);
        // Replacing by the original length with the edited line lets the text grow or shrink in
        // place.
        text_.replace(begin, end - begin, line);
        return *this;
    }
    const std::string& Text() const { return text_; }

private:
    std::string rules;
    std::string text_;
    // The last number written for each process. A process not yet seen starts from 0, the map's
    // default.
    std::map<std::uint32_t, std::uint64_t> numbers;
};

// Windows code page 1252, as the probe's converter gives it: enough of it for these logs.
bool Convert(const std::string& bytes, std::uint32_t codePage, std::string& utf8)
{
    if (codePage != 1252)
        return false;
    utf8.clear();
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else if (byte == 0x80) {
            utf8 += "\xE2\x82\xAC";
        } else if (byte >= 0xA0) {
            // The shift binds before the |, so this is 0xC0 combined with the byte's top two bits.
            utf8 += static_cast<char>(0xC0 | byte >> 6);
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

// Files in memory, handed over in small pieces, so that lines arrive cut anywhere.
verify::FileReader Files(const std::map<std::string, std::string>& files) { return FilesInMemory(files, 7); }

// Fixes the log's path and stores the rules text under rulesPath, so a load whose rules line names
// the default path finds it. options is taken by value: the caller's name, limits and exit-code
// settings pass through, and only the log path is overwritten.
verify::Outcome VerifyLog(const std::string& log, const std::string& rules, verify::Options options = {})
{
    options.logPath = "host.exe-VORN.log";
    return verify::Verify(options, Files({{"host.exe-VORN.log", log}, {rulesPath, rules}}), Convert,
                          functions, functionCount);
}

// The report's verdict lines and the evidence under them, without the quoted log lines.
std::vector<std::string> Verdicts(const std::string& report)
{
    std::vector<std::string> lines;
    bool inLoad = false;
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        // rfind from position 0 tests for a prefix only.
        if (line.rfind("Load ", 0) == 0)
            inLoad = true;
        else if (line.rfind("Result:", 0) == 0 || line.empty())
            inLoad = inLoad && !line.empty();
        else if (inLoad && line.find(": 2026-12-15 ") != std::string::npos)
            continue; // a log line quoted as evidence: checked in the JUnit test
        else if (inLoad && line.size() > 2)
            lines.push_back(line.substr(line[2] == ' ' ? 14 : 2));
    }
    return lines;
}

const char* const scripted = "BT_SPP_Connect -5 times=1\n";

// A host that handles a failed connect: rule 1 fails it, the host disconnects, connects again.
Log Handled(const std::string& rules)
{
    return Log(rules)
        .Attach()
        .Call("BT_Init", 1)
        .Call("BT_SPP_Connect", 2, 7, 1)
        .Call("BT_SPP_Disconnect", 40)
        .Call("BT_SPP_Connect", 50)
        .Call("BT_SPP_SendData", 60)
        .Call("BT_Exit", 70)
        .Detach(80);
}

// One whole-log case: its rules text, its log, the exit code Verify must give, and the verdict and
// evidence lines that Verdicts extracts, in report order across loads.
struct Row {
    const char* name;
    std::string rules;
    std::string log;
    int exitCode;
    std::vector<std::string> verdicts; // each load's lines of the report that start with a verdict
};

std::vector<Row> Rows()
{
    // The same closing words as the judge gives; the evidence of every unended load ends with
    // them.
    const std::string ended =
        "the log ends without the library's unload (the host crashed, was ended, or still runs)";
    // Rule 1 followed by nine expectations, each met by Handled. That log has four BT_SPP calls
    // and one BT_Init, and no BT_QueryRadio. Its disconnect follows the affected connect on the
    // same thread, within 2000 ms.
    const std::string every = std::string(scripted) +
                              "expect BT_SPP_Connect exactly 2\nexpect BT_SPP_* at-least 3\n"
                              "expect BT_Init at-most 1\nexpect BT_QueryRadio none\nexpect BT_* after-init\n"
                              "expect BT_* before-exit\nexpect BT_Exit before-unload\n"
                              "expect rule 1 then BT_SPP_Disconnect|BT_SPP_Connect within 2000\n"
                              "expect rule 1 then BT_SPP_Disconnect within 2000 same-thread\n";
    const std::string counts = std::string(scripted) +
                               "expect BT_SPP_Connect exactly 1\nexpect BT_SPP_Connect exactly 3\n"
                               "expect BT_SPP_SendData at-least 2\nexpect BT_SPP_Connect at-most 1\n"
                               "expect BT_SPP_SendData none\n";
    const std::string order =
        "expect BT_SPP_Connect after-init\nexpect BT_SPP_* before-exit\nexpect BT_Exit before-unload\n";
    // The row's log has an affected call at 1 ms, then BT_SPP_SendData at 30 ms on thread 7 and
    // BT_SPP_Connect at 40 ms on thread 8. No disconnect comes within 100 ms, and the SendData, 29
    // ms later, misses the 10 ms limit. The connect comes in time but on another thread, so all
    // three expectations are unmet.
    const std::string reactions = std::string(scripted) +
                                  "expect rule 1 then BT_SPP_Disconnect within 100\n"
                                  "expect rule 1 then BT_SPP_SendData within 10\n"
                                  "expect rule 1 then BT_SPP_Connect within 1000 same-thread\n";
    const std::string newKinds = std::string(scripted) + "expect rule 1 next BT_SPP_Disconnect\n"
                                                         "expect BT_SPP_SendData after BT_SPP_Connect\n"
                                                         "expect BT_SPP_Connect gap-at-least 500\n";
    // A load with no detach, whose log stops at 500 ms. "at-most 0" and the 100 ms reaction are
    // already broken, so they are unmet. The rest cannot be decided and are not judged; the 5000
    // ms reaction, for instance, because its time had not run out.
    const std::string crashed =
        std::string(scripted) +
        "expect BT_SPP_Connect at-least 1\nexpect BT_SPP_Connect at-most 0\n"
        "expect BT_SPP_Connect at-most 5\nexpect BT_SPP_* after-init\n"
        "expect BT_Exit before-unload\nexpect rule 1 then BT_SPP_Disconnect within 100\n"
        "expect rule 1 then BT_SPP_Disconnect within 5000\n";
    // Handled meets all three lines. A second load calls BT_Init twice and never calls BT_Exit,
    // which breaks the first two; before-exit is met, with a note that BT_Exit was not called.
    const std::string twoLoads =
        std::string(scripted) +
        "expect BT_Init exactly 1\nexpect BT_Exit before-unload\nexpect BT_Init before-exit\n";
    // A rule with no further fields, against four affected connects on threads 11 to 14. Threads
    // 11, 12 and 14 disconnect within 50 ms. Thread 13 disconnects only at 60 ms, 57 ms after its
    // connect, so its connect is the one named.
    const std::string threads =
        "BT_SPP_Connect -5\nexpect rule 1 then BT_SPP_Disconnect within 50 same-thread\n"
        "expect BT_SPP_Connect exactly 4\n";
    // Rule 2 is parsed, but no call in these logs is written with rule 2. Its reaction therefore
    // holds vacuously: met in a load that ended, not judged in one that did not.
    const std::string unused =
        std::string(scripted) + "BT_Init -5 after=5\nexpect rule 2 then BT_Exit within 10\n";
    // One 100 ms reaction. In the first load the disconnect comes at 101000 µs after an affected
    // call at 1000 µs, exactly 100 ms, and the reaction is met. In the second load, process 8, it
    // comes at 101001 µs and the reaction is unmet.
    const std::string deadline = std::string(scripted) + "expect rule 1 then BT_SPP_Disconnect within 100\n";
    const std::string unload = "expect BT_Exit before-unload\n";
    // The rows fix the exit codes. 0 means all met. 1 means something is unmet, even beside
    // not-judged verdicts as in the crashed row. 2 means nothing is unmet but something is not
    // judged.
    return {
        {"met, every kind",
         every,
         Handled(every).Text(),
         0,
         {"met         line 2: BT_SPP_Connect: exactly 2 calls",
          "met         line 3: BT_SPP_Connect BT_SPP_Disconnect BT_SPP_SendData: at least 3 calls in all",
          "met         line 4: BT_Init: at most 1 call", "met         line 5: BT_QueryRadio: no call",
          "met         line 6: every function: no call before the first BT_Init",
          "met         line 7: every function: no call after the last BT_Exit",
          "met         line 8: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "met         line 9: after each call rule 1 affected, a call of BT_SPP_Connect or "
          "BT_SPP_Disconnect "
          "within 2000 ms, on any thread",
          "met         line 10: after each call rule 1 affected, a call of BT_SPP_Disconnect within 2000 ms, "
          "on "
          "the same thread"}},
        {"unmet counts",
         counts,
         Handled(counts).Text(),
         1,
         {"UNMET       line 2: BT_SPP_Connect: exactly 1 call", "found 2 calls; log line 6 is one too many",
          "UNMET       line 3: BT_SPP_Connect: exactly 3 calls", "found 2 calls",
          "UNMET       line 4: BT_SPP_SendData: at least 2 calls", "found 1 call",
          "UNMET       line 5: BT_SPP_Connect: at most 1 call", "found 2 calls; log line 6 is one too many",
          "UNMET       line 6: BT_SPP_SendData: no call", "found 1 call; log line 7 is one too many"}},
        {"unmet order",
         order,
         Log(order)
             .Attach()
             .Call("BT_SPP_Connect", 1)
             .Call("BT_Init", 2)
             .Call("BT_Exit", 3)
             .Call("BT_SPP_Disconnect", 4)
             .Call("BT_Init", 5)
             .Detach(6)
             .Text(),
         1,
         {"UNMET       line 1: BT_SPP_Connect: no call before the first BT_Init",
          "log line 3 comes before any BT_Init",
          "UNMET       line 2: BT_SPP_Connect BT_SPP_Disconnect BT_SPP_SendData: no call after the last "
          "BT_Exit",
          "log line 6 comes after the last BT_Exit, on log line 5",
          "UNMET       line 3: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "no such call after the last BT_Init, on log line 7, before the unload on log line 8"}},
        {"before-unload without any BT_Init: any call of the function counts",
         unload + "expect BT_SPP_Connect before-unload\n",
         Log(unload + "expect BT_SPP_Connect before-unload\n").Attach().Call("BT_Exit", 1).Detach(2).Text(),
         1,
         {"met         line 1: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "UNMET       line 2: BT_SPP_Connect: a call after the last BT_Init, and then the library unloaded",
          "no such call before the unload on log line 4"}},
        {"a reaction missing, too late, or on another thread",
         reactions,
         Log(reactions)
             .Attach()
             .Call("BT_SPP_Connect", 1, 7, 1)
             .Call("BT_SPP_SendData", 30)
             .Call("BT_SPP_Connect", 40, 8)
             .Detach(2000)
             .Text(),
         1,
         {"UNMET       line 2: after each call rule 1 affected, a call of BT_SPP_Disconnect within 100 ms, "
          "on any "
          "thread",
          "log line 3 is a call rule 1 affected, and no such call followed within 100 ms; its thread called "
          "BT_SPP_SendData (log line 4) in that time",
          "UNMET       line 3: after each call rule 1 affected, a call of BT_SPP_SendData within 10 ms, on "
          "any "
          "thread",
          "log line 3 is a call rule 1 affected, and no such call followed within 10 ms; its thread called "
          "nothing in that time",
          "UNMET       line 4: after each call rule 1 affected, a call of BT_SPP_Connect within 1000 ms, on "
          "the "
          "same thread",
          "log line 3 is a call rule 1 affected (thread 7), and no such call followed within 1000 ms; its "
          "thread called BT_SPP_SendData (log line 4) in that time"}},
        {"next, after and gap-at-least: a host that breaks each, and one that keeps them",
         newKinds,
         Log(newKinds)
             .Attach()
             .Call("BT_Init", 1)
             .Call("BT_SPP_SendData", 2, 8)
             .Call("BT_SPP_Connect", 3, 7, 1)
             .Call("BT_SPP_Disconnect", 4, 8)
             .Call("BT_SPP_SendData", 5)
             .Call("BT_SPP_Connect", 100)
             .Call("BT_Exit", 110)
             .Detach(120)
             .Attach(9)
             .Call("BT_Init", 1, 7, 0, 9)
             .Call("BT_SPP_Connect", 2, 7, 1, 9)
             .Call("BT_SPP_SendData", 3, 8, 0, 9)
             .Call("BT_SPP_Disconnect", 4, 7, 0, 9)
             .Call("BT_SPP_Connect", 502, 7, 0, 9)
             .Call("BT_Exit", 600, 7, 0, 9)
             .Detach(610, false, 9)
             .Text(),
         1,
         {"UNMET       line 2: after each call rule 1 affected, the next call on its thread is "
          "BT_SPP_Disconnect",
          "log line 5 is a call rule 1 affected (thread 7), and the next call on its thread, log line 7, is "
          "BT_SPP_SendData",
          "UNMET       line 3: BT_SPP_SendData: no call before the first BT_SPP_Connect",
          "log line 4 comes before any BT_SPP_Connect",
          "UNMET       line 4: BT_SPP_Connect: at least 500 ms from each call to the next",
          "log lines 5 and 8 are calls 97.000 ms apart",
          "met         line 2: after each call rule 1 affected, the next call on its thread is "
          "BT_SPP_Disconnect",
          "met         line 3: BT_SPP_SendData: no call before the first BT_SPP_Connect",
          "met         line 4: BT_SPP_Connect: at least 500 ms from each call to the next"}},
        {"a reaction exactly at its deadline is in time, a microsecond later it is not",
         deadline,
         Log(deadline)
             .Attach()
             .Call("BT_SPP_Connect", 1, 7, 1)
             .CallAt("BT_SPP_Disconnect", 101000)
             .Detach(200)
             .Attach(8)
             .Call("BT_SPP_Connect", 1, 7, 1, 8)
             .CallAt("BT_SPP_Disconnect", 101001, 7, 0, 8)
             .Detach(200, false, 8)
             .Text(),
         1,
         {"met         line 2: after each call rule 1 affected, a call of BT_SPP_Disconnect within 100 ms, "
          "on any "
          "thread",
          "UNMET       line 2: after each call rule 1 affected, a call of BT_SPP_Disconnect within 100 ms, "
          "on any "
          "thread",
          "log line 8 is a call rule 1 affected, and no such call followed within 100 ms; its thread called "
          "nothing in that time"}},
        {"a crashed host: what is broken already is unmet, nothing is met",
         crashed,
         Log(crashed)
             .Attach()
             .Call("BT_Init", 1)
             .Call("BT_SPP_Connect", 2, 7, 1)
             .Call("BT_SPP_SendData", 500)
             .Text(),
         1,
         {"not judged  line 2: BT_SPP_Connect: at least 1 call", "met so far; " + ended,
          "UNMET       line 3: BT_SPP_Connect: at most 0 calls", "found 1 call; log line 4 is one too many",
          "not judged  line 4: BT_SPP_Connect: at most 5 calls", "found 1 call so far; " + ended,
          "not judged  line 5: BT_SPP_Connect BT_SPP_Disconnect BT_SPP_SendData: no call before the first "
          "BT_Init",
          "met so far; " + ended,
          "not judged  line 6: BT_Exit: a call after the last BT_Init, and then the library unloaded", ended,
          "UNMET       line 7: after each call rule 1 affected, a call of BT_SPP_Disconnect within 100 ms, "
          "on any "
          "thread",
          "log line 4 is a call rule 1 affected, and no such call followed within 100 ms; its thread called "
          "nothing in that time",
          "not judged  line 8: after each call rule 1 affected, a call of BT_SPP_Disconnect within 5000 ms, "
          "on any "
          "thread",
          "log line 4 is a call rule 1 affected, and its time had not run out at the log's last line; " +
              ended}},
        {"an unended load whose rule affected nothing is not met",
         unused,
         Log(unused).Attach().Call("BT_Init", 1).Text(),
         2,
         {"not judged  line 3: after each call rule 2 affected, a call of BT_Exit within 10 ms, on any "
          "thread",
          "rule 2 affected no call so far; " + ended}},
        {"two loads in one file, judged each on its own",
         twoLoads,
         Handled(twoLoads).Text() +
             Log(twoLoads).Attach().Call("BT_Init", 1).Call("BT_Init", 2).Detach(3, true).Text(),
         1,
         {"met         line 2: BT_Init: exactly 1 call",
          "met         line 3: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "met         line 4: BT_Init: no call after the last BT_Exit",
          "UNMET       line 2: BT_Init: exactly 1 call", "found 2 calls; log line 13 is one too many",
          "UNMET       line 3: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "no such call after the last BT_Init, on log line 13, before the unload on log line 14",
          "met         line 4: BT_Init: no call after the last BT_Exit (BT_Exit was not called)"}},
        {"many threads: each affected call followed on its own thread",
         threads,
         Log(threads)
             .Attach()
             .Call("BT_SPP_Connect", 1, 11, 1)
             .Call("BT_SPP_Connect", 2, 12, 1)
             .Call("BT_SPP_Connect", 3, 13, 1)
             .Call("BT_SPP_Disconnect", 10, 12)
             .Call("BT_SPP_Disconnect", 11, 11)
             .Call("BT_SPP_Connect", 12, 14, 1)
             .Call("BT_SPP_Disconnect", 20, 14)
             .Call("BT_SPP_Disconnect", 60, 13)
             .Detach(100)
             .Text(),
         1,
         {"UNMET       line 2: after each call rule 1 affected, a call of BT_SPP_Disconnect within 50 ms, on "
          "the "
          "same thread",
          "log line 5 is a call rule 1 affected (thread 13), and no such call followed within 50 ms; its "
          "thread called nothing in that time",
          "met         line 3: BT_SPP_Connect: exactly 4 calls"}},
        {"a process id used again after a crash: the crashed load is not judged, the next one is",
         unload,
         Log(unload).Attach().Call("BT_Init", 1).Text() +
             Log(unload).Attach().Call("BT_Exit", 1).Detach(2).Text(),
         2,
         {"not judged  line 1: BT_Exit: a call after the last BT_Init, and then the library unloaded", ended,
          "met         line 1: BT_Exit: a call after the last BT_Init, and then the library unloaded"}},
        {"a rule that affected nothing",
         unused,
         Handled(unused).Text(),
         0,
         {"met         line 3: after each call rule 2 affected, a call of BT_Exit within 10 ms, on any "
          "thread "
          "(rule 2 affected no call)"}},
    };
}

// Each row is verified afresh, and the full report is printed with any failure.
TEST(Verify, TableOfLogsAndExpectations)
{
    for (const Row& row : Rows()) {
        const verify::Outcome outcome = VerifyLog(row.log, row.rules);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << row.name << "\n" << outcome.report;
        EXPECT_EQ(Verdicts(outcome.report), row.verdicts) << row.name << "\n" << outcome.report;
    }
}

// Logs the reader cannot prove whole: each gives "cannot be judged" with the log line and why, and a
// non-zero exit code, never "met".
struct Damaged {
    const char* name;
    std::string log;
    int exitCode;
    std::string said; // in the report, with the log line
};

// Replaces only the first occurrence. If from is absent, the EXPECT fails and the text comes back
// unchanged, so a change in the trace line's layout shows up here and not as an undamaged log
// passing.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Handled(judged) meets every line of these rules, so the undamaged log would pass, and each
// damaged row's failure comes from its damage.
const std::string judged =
    std::string(scripted) +
    "expect BT_SPP_Connect at-most 3\nexpect BT_* after-init\nexpect BT_Exit before-unload\n"
    "expect rule 1 then BT_SPP_Disconnect within 2000\n";

// Most rows rewrite one spot of the good log, found by its text: the padded thread and function
// fields, the microseconds column, the call wording or the rule reference.
std::vector<Damaged> DamagedLogs()
{
    // A piece of call-line wording; the rows find it followed by CR LF, so it ends a call line.
    const std::string productAnswer = tracelines::callWords.productAnswer;
    const std::string good = Handled(judged).Text();
    // Differs from judged in content, size and rule count, so a load that states it does not match
    // the rules file Verify reads.
    const std::string otherRules = std::string(scripted) + "BT_Init -5\n";
    return {
        {"a block of NUL bytes", Replaced(good, "\r\n", "\r\n" + std::string(64, '\0')), 2,
         "log line 2: a NUL byte inside the line"},
        {"a NUL inside a line", Replaced(good, " BT_Init-", std::string(" BT_\0Init-", 10)), 2,
         "log line 3: a NUL byte inside the line"},
        {"a torn line", Replaced(good, productAnswer + "\r\n", productAnswer.substr(0, 6)), 2,
         "lines were lost, torn or inserted"},
        {"a thread id past 32 bits",
         Replaced(good, "-0007-             BT_Init", "-4294967303-             BT_Init"), 2,
         "log line 3: a thread id past 32 bits"},
        {"20-digit microseconds", Replaced(good, "      1000 us", "18446744073709551616 us"), 2,
         "log line 3: no microseconds, or more than 19 digits of them"},
        {"an unknown wording", Replaced(good, productAnswer, ", as ever"), 2, "log line 3: unknown wording"},
        {"a function the library does not have",
         Replaced(good, "             BT_Init-", "            BT_Init2-"), 2,
         "log line 3: a call of BT_Init2, which is not a function of the library"},
        {"a line without CR", Replaced(good, productAnswer + "\r\n", productAnswer + "\n"), 2,
         "log line 3: a line that does not end in CR LF"},
        {"a line lost",
         Log(judged)
             .Attach()
             .Call("BT_Init", 1)
             .Call("BT_SPP_Connect", 2, 7, 1)
             .Detach(3)
             .EditLine(4, [](std::string& l) { l.clear(); })
             .Text(),
         2, "log line 4: line #5 follows #3 of the load"},
        {"an attach line not numbered #1 (the load's first lines gone)",
         [] {
             // The attach line is written by hand because Attach resets the numbering. Renumber(7,
             // 4) makes it #5, as if four lines of the load came before it.
             char attach[tracelines::textCapacity];
             tracelines::FormatAttach(attach, sizeof attach, "VORN.dll 1.0.0.1, trace build", 1252);
             return Log(judged)
                 .Renumber(7, 4)
                 .Line(7, 7, tracelines::entryTag, 0, attach)
                 .Rules(tracelines::RulesState::inForce)
                 .Call("BT_Init", 1)
                 .Detach(2)
                 .Text();
         }(),
         2, "log line 1: an attach line numbered #5, not #1"},
        {"a line repeated",
         Log(judged)
             .Attach()
             .Call("BT_Init", 1)
             .Call("BT_SPP_Connect", 2, 7, 1)
             .Detach(3)
             .EditLine(3, [](std::string& l) { l += l; })
             .Text(),
         2, "log line 4: line #3 follows #3 of the load"},
        {"time going back",
         Log(judged).Attach().Call("BT_Init", 5).Call("BT_SPP_Connect", 2).Detach(6).Text(), 2,
         "log line 4: its microseconds go back from 5000"},
        {"cut inside the last line", good.substr(0, good.size() - 10), 2,
         "log line 9: a torn line: the log ends inside it"},
        {"cut: no detach line", good.substr(0, good.rfind("2026-12-15")), 2,
         "not judged  line 2: BT_SPP_Connect: at most 3 calls"},
        {"a forged detach line, then the real lines",
         // The host writes a detach numbered #3; the trace build goes on with its own #3.
         Log(judged)
             .Attach()
             .Detach(1)
             .Renumber(7, 2)
             .Call("BT_SPP_Connect", 2, 7, 1)
             .Call("BT_SPP_Connect", 3)
             .Text(),
         2, "log line 4: a line of process 7 after its load's detach line"},
        {"a line after the load's end", good + "hello\r\n", 2, "log line 10: not a trace line"},
        {"a line longer than any the trace build writes",
         Replaced(good, "host-1.exe", std::string(5000, 'x')), 2,
         "log line 3: longer than any line the trace build writes"},
        {"a rule number the rules file does not have",
         Replaced(good, "by rule 1 (line 2)", "by rule 7 (line 8)"), 2,
         "log line 4: a call answered by rule 7, which the load's rules do not have"},
        {"a rule number one past the rules file's last",
         Replaced(good, "by rule 1 (line 2)", "by rule 2 (line 3)"), 2,
         "log line 4: a call answered by rule 2, which the load's rules do not have"},
        {"rules not found by the trace build",
         Log(judged).Attach(7, tracelines::RulesState::noFile).Call("BT_Init", 1).Detach(2).Text(), 2,
         "log line 2: the load found no rules file C:\\host\\host.exe-VORN.rules: no rule was in force"},
        {"rules not used by the trace build (an error)",
         Log(judged).Attach(7, tracelines::RulesState::notUsed).Call("BT_Init", 1).Detach(2).Text(), 2,
         "log line 2: the load did not use its rules file C:\\host\\host.exe-VORN.rules: no rule was in "
         "force"},
        {"rules of another version", Log(otherRules).Attach().Call("BT_Init", 1).Detach(2).Text(), 2,
         "log line 2: the load's rules were another version"},
        // Told apart by the hash alone.
        {"rules of another version of the same size",
         Log(Replaced(judged, "at-most 3", "at-most 4")).Attach().Call("BT_Init", 1).Detach(2).Text(), 2,
         "log line 2: the load's rules were another version"},
        {"rules read again to another version mid-load",
         Log(judged)
             .Attach()
             .Call("BT_Init", 1)
             .Rules(tracelines::RulesState::inForce, 7, true, otherRules)
             .Detach(2)
             .Text(),
         2, "log line 4: the rules were read again mid-load, to another version"},
        {"the log restarted", Log(judged).Restart(1048576).Call("BT_Init", 1).Detach(2).Text(), 2,
         "log line 1: the log was restarted after 1048576 lines of this load, which are gone"},
        {"no load at all", "", 2, "Result: the log holds no load of the trace build: nothing judged"},
    };
}

// Every damaged log must give its row's exit code and name its problem in the report. No verdict
// line may read met, and there must be no OK result.
TEST(Verify, DamagedCutMixedOrForgedLogsAreNeverMet)
{
    for (const Damaged& row : DamagedLogs()) {
        const verify::Outcome outcome = VerifyLog(row.log, judged);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << row.name << "\n" << outcome.report;
        EXPECT_NE(outcome.report.find(row.said), std::string::npos) << row.name << "\n" << outcome.report;
        // "\n  met " is how a met verdict line begins in the report, so this rules out any met
        // verdict whatever else the report holds.
        EXPECT_EQ(outcome.report.find("\n  met "), std::string::npos) << row.name << "\n" << outcome.report;
        EXPECT_EQ(outcome.report.find("Result: OK"), std::string::npos) << row.name << "\n" << outcome.report;
    }
}

// The rules file's path is converted from the code page its load's attach line states: byte 0xE4 is
// "\u0434" in code page 1251 and "\u00e4" in 1252, so read by any other code page it names another file.
TEST(Verify, TheRulesPathIsConvertedFromTheLoadsCodePage)
{
    const std::string rules = std::string(scripted) + "expect BT_Init exactly 1\n";
    char attach[tracelines::textCapacity];
    // The attach line states code page 1251, so the rules path's byte must be read in that page.
    tracelines::FormatAttach(attach, sizeof attach, "VORN.dll 1.0.0.1, trace build", 1251);
    Log log(rules);
    // Line is used instead of Attach so that the attach text carries 1251; Rules then writes the
    // rules line with the path's raw byte.
    log.Line(7, 7, tracelines::entryTag, 0, attach)
        .Rules(tracelines::RulesState::inForce, 7, false, rules, "C:\\host\\\xe4.rules")
        .Call("BT_Init", 1)
        .Detach(2);
    // This converter knows only ASCII and 0xE4 in 1251 and hands every other code page to Convert.
    // Read as 1252, the path would name a file that Files does not hold.
    const verify::TextConverter convert = [](const std::string& bytes, std::uint32_t codePage,
                                             std::string& utf8) {
        if (codePage != 1251)
            return Convert(bytes, codePage, utf8);
        utf8.clear();
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80)
                utf8 += c;
            else if (static_cast<unsigned char>(c) == 0xE4)
                utf8 += "\xD0\xB4";
            else
                return false;
        }
        return true;
    };
    verify::Options options;
    options.logPath = "host.exe-VORN.log";
    // The rules file is stored only under its 1251 reading, so allMet shows the path was converted
    // with the load's code page.
    const verify::Outcome outcome = verify::Verify(
        options, Files({{"host.exe-VORN.log", log.Text()}, {"C:\\host\\\xD0\xB4.rules", rules}}), convert,
        functions, functionCount);
    EXPECT_EQ(outcome.exitCode, verify::allMet) << outcome.report;
}

// A line of a process that has no load under way (no attach line before it) is reported, and the log
// is not passed, though its one load is met.
TEST(Verify, ALineOfNoLoadIsReported)
{
    // A call of process 9 with no attach line before it, then a whole load of process 7 that meets
    // its rules.
    const std::string log = Log(judged).Call("BT_Init", 1, 9, 0, 9).Text() + Handled(judged).Text();
    const verify::Outcome outcome = VerifyLog(log, judged);
    // cannotJudge rather than allMet: the stray line keeps the log from passing even though its
    // one load is met.
    EXPECT_EQ(outcome.exitCode, verify::cannotJudge) << outcome.report;
    EXPECT_NE(
        outcome.report.find("log line 1: a line of process 9 outside any load (no attach line before it)"),
        std::string::npos)
        << outcome.report;
    EXPECT_NE(outcome.report.find("the log holds lines of no load"), std::string::npos) << outcome.report;
}

// Two processes of one host writing one log: each process's load is its own, however the lines mix.
TEST(Verify, LoadsAreToldApartByProcess)
{
    const std::string rules = std::string(scripted) + "expect rule 1 then BT_SPP_Disconnect within 2000\n";
    // The parent's connect fails and it never disconnects; the child disconnects in the meantime.
    Log log(rules);
    log.Attach(100)
        .Call("BT_Init", 1, 7, 0, 100)
        .Call("BT_SPP_Connect", 2, 7, 1, 100)
        .Attach(200)
        .Call("BT_Init", 3, 9, 0, 200)
        .Call("BT_SPP_Disconnect", 4, 9, 0, 200)
        .Detach(5, false, 200)
        .Detach(3000, false, 100);
    verify::Outcome outcome = VerifyLog(log.Text(), rules);
    // notAllMet: the child's disconnect at 4 ms lies in another load and does not meet the
    // parent's reaction.
    EXPECT_EQ(outcome.exitCode, verify::notAllMet) << outcome.report;
    EXPECT_NE(outcome.report.find("Load 1 (log line 1, process 100): 2 calls"), std::string::npos)
        << outcome.report;
    EXPECT_NE(outcome.report.find("log line 4 is a call rule 1 affected, and no such call followed"),
              std::string::npos)
        << outcome.report;
    EXPECT_NE(outcome.report.find("Load 2 (log line 5, process 200): 2 calls"), std::string::npos)
        << outcome.report;

    // Both handled, their lines mixed line by line: both met.
    Log both(rules);
    // Both loads attach first. Each then makes an affected connect at 1 ms, and each disconnects
    // at 2 ms and ends by process exit, in the other order, so every load's lines are interleaved
    // with the other's.
    both.Attach(100).Attach(200);
    for (const std::uint32_t process : {100u, 200u})
        both.Call("BT_SPP_Connect", 1, 7, 1, process);
    for (const std::uint32_t process : {200u, 100u})
        both.Call("BT_SPP_Disconnect", 2, 7, 0, process).Detach(3, true, process);
    outcome = VerifyLog(both.Text(), rules);
    // allMet: each affected call is followed within its own process.
    EXPECT_EQ(outcome.exitCode, verify::allMet) << outcome.report;
}

TEST(Verify, TheRulesFileNamedOrTheLoads)
{
    const std::string rules = std::string(scripted) + "expect BT_Init exactly 1\n";
    const std::string log = Handled(rules).Text();
    verify::Options options;
    options.logPath = "log";
    // Named, it serves every load; the load's rules must be that file's bytes.
    options.rulesPath = "mine.rules";
    // With rulesPath set, the report names that file in its rules line.
    verify::Outcome outcome = verify::Verify(options, Files({{"log", log}, {"mine.rules", rules}}), Convert,
                                             functions, functionCount);
    EXPECT_EQ(outcome.exitCode, verify::allMet) << outcome.report;
    EXPECT_NE(outcome.report.find("  rules    mine.rules\n"), std::string::npos);

    // The file a load names, which is gone.
    options.rulesPath.clear();
    // Without rulesPath, the load's own path is read. Files holds no such file, so verification
    // stops with cannotVerify and a Result line naming the path.
    outcome = verify::Verify(options, Files({{"log", log}}), Convert, functions, functionCount);
    EXPECT_EQ(outcome.exitCode, verify::cannotVerify);
    EXPECT_NE(
        outcome.report.find("\nResult: the rules file C:\\host\\host.exe-VORN.rules cannot be read (no such "
                            "file)\n"),
        std::string::npos)
        << outcome.report;

    // A log that cannot be read likewise gives cannotVerify.
    options.logPath = "gone.log";
    outcome = verify::Verify(options, Files({}), Convert, functions, functionCount);
    EXPECT_EQ(outcome.exitCode, verify::cannotVerify);
    EXPECT_NE(outcome.report.find("Result: the log cannot be read (no such file)"), std::string::npos);

    // A rules file's errors, each with its line and column.
    options.logPath = "log";
    options.rulesPath = "bad.rules";
    // "twice" is not an expectation word. Column 16 is the first character after the 15 characters
    // of "expect BT_Init ".
    outcome = verify::Verify(options, Files({{"log", log}, {"bad.rules", "expect BT_Init twice\n"}}), Convert,
                             functions, functionCount);
    EXPECT_EQ(outcome.exitCode, verify::cannotVerify);
    EXPECT_NE(outcome.report.find("  line 1, column 16: unknown expectation \"twice\""), std::string::npos)
        << outcome.report;
    // A rules file with a rule but no expectation also gives cannotVerify.
    outcome = verify::Verify(options, Files({{"log", log}, {"bad.rules", scripted}}), Convert, functions,
                             functionCount);
    EXPECT_EQ(outcome.exitCode, verify::cannotVerify);
}

// The log names its rules file in the code page its attach line states; the file is found by it.
TEST(Verify, ARulesPathFromTheLogIsFoundWhateverLettersItHolds)
{
    const std::string rules = "expect BT_Init exactly 1\n";
    // The path holds 0xE8 twice, plus backslashes and quotes. Attach escapes it into the log, and
    // Verify must unescape it and convert it with 1252 to find the file stored under its UTF-8
    // bytes, 0xC3 0xA8 for each 0xE8.
    const std::string path = "C:\\h\xe8te\\r\xe8gles\\\"x\".rules"; // "è" in code page 1252
    Log log(rules);
    log.Attach(7, tracelines::RulesState::inForce, path).Call("BT_Init", 1).Detach(2);
    verify::Options options;
    options.logPath = "log";
    const verify::Outcome outcome = verify::Verify(
        options, Files({{"log", log.Text()}, {"C:\\h\xc3\xa8te\\r\xc3\xa8gles\\\"x\".rules", rules}}),
        Convert, functions, functionCount);
    EXPECT_EQ(outcome.exitCode, verify::allMet) << outcome.report;

    // A "no file" line names its path exactly, from its first byte.
    Log missing(rules);
    missing.Attach(7, tracelines::RulesState::noFile, "C:\\x.rules").Call("BT_Init", 1).Detach(2);
    const verify::Outcome none = VerifyLog(missing.Text(), rules);
    // The rules text is present under the default path, but the load said it found none at its own
    // path, so no rule was in force and the load cannot be judged.
    EXPECT_EQ(none.exitCode, verify::cannotJudge) << none.report;
    EXPECT_NE(none.report.find("log line 2: the load found no rules file C:\\x.rules: no rule was in force"),
              std::string::npos)
        << none.report;
}

// A minimal check that text is well-formed XML 1.0 in UTF-8: valid UTF-8 with only the characters XML
// allows, every '&' a known reference, every tag closed in order, attribute values quoted without '<'.
bool WellFormed(const std::string& xml, std::string& why)
{
    std::vector<std::string> open;
    // The declaration must open the text exactly. Its 39 characters, newline included, are skipped
    // before tags are read.
    std::size_t at =
        xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0) == 0 ? 39 : std::string::npos;
    if (at == std::string::npos)
        return why = "no declaration", false;
    // A first pass over every byte. Control characters other than tab, LF and CR fail. Each byte
    // from 0x80 up must lead a sequence whose length it gives: 0xC2 to 0xDF two bytes, 0xE0 to
    // 0xEF three, 0xF0 and up four. That many bytes of the form 10xxxxxx must follow. Bytes 0x80
    // to 0xC1 cannot lead and fail. For example, 0xC3 0xA4 passes with length 2.
    for (std::size_t i = 0; i < xml.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(xml[i]);
        if (c < 0x20 && c != '\n' && c != '\t' && c != '\r')
            return why = "a control character at " + std::to_string(i), false;
        if (c >= 0x80) {
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            if (length == 0 || i + length > xml.size())
                return why = "malformed UTF-8 at " + std::to_string(i), false;
            for (std::size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(xml[i + k]) & 0xC0) != 0x80)
                    return why = "malformed UTF-8 at " + std::to_string(i), false;
            // Skips the continuation bytes just checked; the loop's own increment moves past the
            // last one.
            i += length - 1;
        }
    }
    // A second pass, from after the declaration. Text outside tags may hold '&' only as one of the
    // five predefined references, and may hold no '>' at all. That is stricter than XML, so the
    // writer must escape every '>', as the "]]&gt;" check below expects.
    while (at < xml.size()) {
        if (xml[at] == '&') {
            bool known = false;
            for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
                known = known || xml.compare(at, std::strlen(entity), entity) == 0;
            if (!known)
                return why = "a bare & at " + std::to_string(at), false;
            // Moving on by one is enough, since the rest of a reference is plain characters.
            ++at;
        } else if (xml[at] == '>') {
            return why = "a bare > at " + std::to_string(at), false;
        } else if (xml[at] != '<') {
            ++at;
        } else {
            // A tag: its name, attributes name="value" without '<' or '"' inside, then > or />.
            const bool closing = xml[at + 1] == '/';
            std::size_t i = at + (closing ? 2 : 1);
            const std::size_t nameStart = i;
            // Names take letters, digits and underscores only, so a name with '-' or ':' is cut
            // short and fails at a later check.
            while (i < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[i])) || xml[i] == '_'))
                ++i;
            const std::string name = xml.substr(nameStart, i - nameStart);
            if (name.empty())
                return why = "a tag without a name at " + std::to_string(at), false;
            while (i < xml.size() && xml[i] == ' ') {
                ++i;
                while (i < xml.size() && std::isalpha(static_cast<unsigned char>(xml[i])))
                    ++i;
                if (xml.compare(i, 2, "=\"") != 0)
                    return why = "an attribute without a quoted value at " + std::to_string(i), false;
                const std::size_t end = xml.find('"', i + 2);
                if (end == std::string::npos || xml.substr(i + 2, end - i - 2).find('<') != std::string::npos)
                    return why = "a '<' or no end in a value at " + std::to_string(i), false;
                i = end + 1;
            }
            const bool empty = xml.compare(i, 2, "/>") == 0;
            if (!empty && xml[i] != '>')
                return why = "a tag not ended at " + std::to_string(i), false;
            // A closing tag must match the innermost open tag. An opening tag is pushed unless it
            // ends with '/>'.
            if (closing) {
                if (open.empty() || open.back() != name)
                    return why = "</" + name + "> closes nothing open", false;
                open.pop_back();
            } else if (!empty) {
                open.push_back(name);
            }
            // Continues after the '>' or the '/>'.
            at = i + (empty ? 2 : 1);
        }
    }
    // Any tag left open at the end fails, and the message names the innermost one.
    if (!open.empty())
        return why = "<" + open.back() + "> not closed", false;
    return true;
}

TEST(Verify, JUnitIsWellFormedUtf8WithTheTestsNameOnEveryRun)
{
    // A host and a DLL whose names hold "ä" (code page 1252) and '<' in the evidence, and a test name
    // with '<', '&', '"' and "]]>".
    const std::string rules = "expect BT_Init none\nexpect BT_Init exactly 1\n";
    // The call sites are escaped as the trace build writes them. The byte 0xE4 must come out as
    // UTF-8, '<' and '&' as references, and the control byte must not break the XML.
    const std::string log = Log(rules)
                                .Attach()
                                .Call("BT_Init", 1, 7, 0, 7, Escaped("h\xe4st<1>.exe") + "+0x10")
                                .Call("BT_Init", 2, 7, 0, 7, Escaped("d\xe4ll&\x01.dll") + "+0x20")
                                .Detach(3)
                                .Text();
    verify::Options options;
    // The test name holds XML's special characters, a CDATA end and a control byte. The expected
    // attribute below ends in a space where the control byte was, so that byte is dropped rather
    // than written.
    options.name = "host \"<test>\" & ]]> \x01";
    verify::Outcome outcome = VerifyLog(log, rules, options);
    EXPECT_EQ(outcome.exitCode, verify::notAllMet) << outcome.report;
    std::string why;
    EXPECT_TRUE(WellFormed(outcome.junit, why)) << why << "\n" << outcome.junit;
    // 0xE4 read in code page 1252 gives 0xC3 0xA4, and '<' and '>' become references.
    EXPECT_NE(outcome.junit.find("h\xc3\xa4st&lt;1&gt;.exe+0x10"), std::string::npos) << outcome.junit;
    EXPECT_NE(outcome.junit.find("<testsuites name=\"host &quot;&lt;test&gt;&quot; &amp; ]]&gt; \""),
              std::string::npos)
        << outcome.junit;
    // The suite's name is the test name plus the load. Its time, 0.003000, matches the detach at 3
    // ms, and its timestamp is the log lines' wall clock in ISO form, without the fraction.
    EXPECT_NE(outcome.junit.find(
                  "<testsuite name=\"host &quot;&lt;test&gt;&quot; &amp; ]]&gt; : load 1 (log line 1, "
                  "process 7)\" tests=\"2\" failures=\"2\" errors=\"0\" timestamp=\"2026-12-15T02:33:48\" "
                  "time=\"0.003000\">"),
              std::string::npos)
        << outcome.junit;
    EXPECT_NE(outcome.junit.find("<property name=\"log\" value=\"host.exe-VORN.log\"/>"), std::string::npos);
    EXPECT_NE(outcome.junit.find("<property name=\"rules\" value=\"C:\\host\\host.exe-VORN.rules\"/>"),
              std::string::npos)
        << outcome.junit;
    // The evidence quotes the log line, in UTF-8.
    EXPECT_NE(outcome.junit.find(
                  "found 2 calls; log line 3 is one too many\nlog line 3: 2026-12-15 02:33:48.123-INFO "
                  "-0007-             BT_Init-      1000 us-pid 7 #3-" +
                  std::string(tracelines::callWords.site) + "h\xc3\xa4st&lt;1&gt;.exe+0x10" +
                  tracelines::callWords.answered + "1" + tracelines::callWords.productAnswer +
                  "\n</failure>"),
              std::string::npos)
        << outcome.junit;

    // Nothing judged: an error report, well-formed, with one erroring case that says why.
    for (const std::string& nothing : {std::string(), std::string("garbage\r\n")}) {
        // An empty log and a log whose one line is not a trace line both hold no load. Each gives
        // cannotJudge and well-formed JUnit with one error element.
        outcome = VerifyLog(nothing, rules, options);
        EXPECT_EQ(outcome.exitCode, verify::cannotJudge);
        EXPECT_TRUE(WellFormed(outcome.junit, why)) << why << "\n" << outcome.junit;
        EXPECT_NE(outcome.junit.find(
                      "<error message=\"cannot be judged\">the log holds no load of the trace build: "
                      "nothing judged</error>"),
                  std::string::npos)
            << outcome.junit;
    }
    // An unreadable log gives cannotVerify and a JUnit report of one test, which errors.
    options.logPath = "gone";
    outcome = verify::Verify(options, Files({}), Convert, functions, functionCount);
    EXPECT_EQ(outcome.exitCode, verify::cannotVerify);
    EXPECT_TRUE(WellFormed(outcome.junit, why)) << why << "\n" << outcome.junit;
    EXPECT_NE(outcome.junit.find("tests=\"1\" failures=\"0\" errors=\"1\""), std::string::npos)
        << outcome.junit;
}

TEST(Verify, TheHostsExitCodeAndTimeLimitAreTestCases)
{
    const std::string rules = std::string(scripted) + "expect BT_Init exactly 1\n";
    const std::string log = Handled(rules).Text();
    // Whether the host's exit code is known, its value, the value expected, a time limit in
    // seconds, and the exit code and JUnit text Verify must give.
    struct Case {
        bool exitGiven;
        long long exit, expected;
        std::uint32_t timeLimit;
        int exitCode;
        const char* said; // in the JUnit file
    };
    // Equal codes, 0 or any other, pass as a test case named "host exit code". Unequal codes fail
    // with both numbers. With no exit code and a 60 s limit, the host counts as ended at the limit
    // and fails.
    const Case cases[] = {
        {true, 0, 0, 0, verify::allMet, "<testcase classname=\"t\" name=\"host exit code\"/>"},
        {true, 2, 2, 0, verify::allMet, "<testcase classname=\"t\" name=\"host exit code\"/>"},
        {true, 3, 0, 0, verify::notAllMet, "<failure message=\"the host exited with 3, not 0\">"},
        {true, 0, 2, 0, verify::notAllMet, "<failure message=\"the host exited with 0, not 2\">"},
        {false, 0, 0, 60, verify::notAllMet, "<failure message=\"the host was ended after 60 s\">"},
    };
    for (const Case& c : cases) {
        verify::Options options;
        options.name = "t";
        options.hostExitGiven = c.exitGiven;
        options.hostExit = c.exit;
        options.expectExit = c.expected;
        options.timeLimit = c.timeLimit;
        // The log itself meets its rules, so any failure comes from the host's exit or the time
        // limit.
        const verify::Outcome outcome = VerifyLog(log, rules, options);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.said << "\n" << outcome.report;
        EXPECT_NE(outcome.junit.find(c.said), std::string::npos) << outcome.junit;
        std::string why;
        EXPECT_TRUE(WellFormed(outcome.junit, why)) << why;
    }
}

TEST(Verify, ALogPastTheLimitIsRefusedWhole)
{
    // The built-in ceiling is 2 to the 30th, 1073741824 bytes.
    EXPECT_EQ(verify::maxLogBytes, std::uint64_t{1} << 30);
    const std::string rules = std::string(scripted) + "expect BT_Init exactly 1\n";
    const std::string log = Handled(rules).Text();
    verify::Options options;
    // The limit is inclusive: a log of exactly logLimit bytes is read and met. One byte less
    // refuses the whole log with cannotVerify, and the Result line names the limit.
    options.logLimit = log.size();
    EXPECT_EQ(VerifyLog(log, rules, options).exitCode, verify::allMet);
    options.logLimit = log.size() - 1;
    const verify::Outcome outcome = VerifyLog(log, rules, options);
    EXPECT_EQ(outcome.exitCode, verify::cannotVerify);
    EXPECT_NE(
        outcome.report.find("Result: the log is larger than " + std::to_string(log.size() - 1) + " bytes"),
        std::string::npos)
        << outcome.report;
}

// Judging is linear: a reaction expectation over many affected calls, none followed, is judged at once,
// and each of many followed ones settles in turn. (The time of a million calls is the benchmark's.)
TEST(Verify, ReactionsAreSettledInOnePass)
{
    // Built directly, without the reader, so only Judge's own work is measured by the 400000
    // calls.
    verify::Load load;
    load.end = verify::End::processExit;
    for (std::uint32_t i = 0; i < 200000; ++i) {
        load.calls.push_back(verify::Call{1, 7, i * 10ull, 1, i * 2 + 1, -5, false});
        load.calls.push_back(verify::Call{2, 7, i * 10ull + 5, 0, i * 2 + 2, 1, false});
    }
    rules::Expectation reaction;
    reaction.kind = rules::Expect::reaction;
    reaction.rule = 1;
    // The reaction's functions form a bit set over the table's indexes, and bit 2 is
    // BT_SPP_Disconnect. With 1 ms and the same thread required, each affected call is followed
    // after 5 µs, so the first judgement is met.
    reaction.functions = 1u << 2;
    reaction.withinMilliseconds = 1;
    reaction.sameThread = true;
    EXPECT_EQ(verify::Judge(reaction, load, functions, functionCount).verdict, verify::Verdict::met);
    load.calls.back().function = 3; // the last affected call is never followed
    const verify::Judgement judgement = verify::Judge(reaction, load, functions, functionCount);
    EXPECT_EQ(judgement.verdict, verify::Verdict::unmet);
    // The affected call, and what its thread did instead within the time.
    EXPECT_EQ(judgement.lines, (std::vector<std::uint32_t>{399999, 400000}));
}

} // namespace
