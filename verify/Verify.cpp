#include "Verify.h"

#include <cstring>
#include <map>

#include "LineFormat.h"

namespace verify {

namespace {

constexpr char endUnknown[] =
    "the log ends without the library's unload (the host crashed, was ended, or still runs)";

// A log line: "YYYY-MM-DD hh:mm:ss.mmm-LEVEL-thread-   tag-text" (LineFormat.h). False for any other line.
bool SplitLine(const std::string& line, std::uint32_t& thread, std::string& tag, std::string& text)
{
    constexpr std::size_t levelWidth = 5;
    constexpr std::size_t levelAt = timestampSize; // after the timestamp and its dash
    constexpr std::size_t threadAt = levelAt + levelWidth + 1;
    if (line.size() <= threadAt || line[levelAt - 1] != '-' || line[threadAt - 1] != '-')
        return false;
    std::size_t at = threadAt;
    std::uint64_t id = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && id <= 0xFFFFFFFFu; ++at)
        id = id * 10 + static_cast<std::uint64_t>(line[at] - '0');
    if (at == threadAt || at >= line.size() || line[at] != '-' || id > 0xFFFFFFFFu)
        return false;
    const std::size_t tagEnd = line.find('-', at + 1);
    if (tagEnd == std::string::npos)
        return false;
    const std::size_t tagBegin = line.find_first_not_of(' ', at + 1);
    thread = static_cast<std::uint32_t>(id);
    tag = line.substr(tagBegin, tagEnd - tagBegin);
    text = line.substr(tagEnd + 1);
    return true;
}

// The text's leading "NNN us-": the microseconds since the load; false without them.
bool ReadTime(const std::string& text, std::uint64_t& microseconds, std::size_t& after)
{
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos)
        return false;
    const std::size_t digits = at;
    microseconds = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 19; ++at)
        microseconds = microseconds * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (at == digits || text.compare(at, 4, " us-") != 0)
        return false;
    after = at + 4;
    return true;
}

// The lines of a text, without their LF or CRLF: line n at [n - 1].
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end > begin && text[end - 1] == '\r')
            --end;
        lines.push_back(text.substr(begin, end - begin));
        begin = next;
    }
    return lines;
}

bool StartsWith(const std::string& text, std::size_t at, const char* prefix)
{
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The file a load's rules line names: "rules: 3 rules from PATH, seed 1", "rules: no file PATH, every
// call ...", "rules: PATH not used, every call ...".
std::string RulesPathOf(const std::string& text, std::size_t at)
{
    const std::string said = text.substr(at);
    if (StartsWith(said, 0, "no file ")) {
        const std::size_t end = said.rfind(", every call");
        return end == std::string::npos ? "" : said.substr(8, end - 8);
    }
    const std::size_t notUsed = said.rfind(" not used, every call");
    if (notUsed != std::string::npos)
        return said.substr(0, notUsed);
    const std::size_t from = said.find(" from ");
    const std::size_t seed = said.rfind(", seed ");
    if (from == std::string::npos || seed == std::string::npos || seed < from)
        return "";
    return said.substr(from + 6, seed - from - 6);
}

std::size_t FunctionNamed(const std::string& name, const rules::Function* functions, std::size_t count)
{
    for (std::size_t f = 0; f < count; ++f)
        if (name == functions[f].name)
            return f;
    return count;
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string Calls(std::size_t count) { return Number(count) + (count == 1 ? " call" : " calls"); }

bool In(std::uint32_t set, std::size_t function) { return function < 32 && (set >> function & 1); }

} // namespace

std::vector<Load> ReadLog(const std::string& text, const rules::Function* functions,
                          std::size_t functionCount)
{
    std::vector<Load> loads;
    std::uint32_t number = 0;
    bool rulesNamed = false;
    for (const std::string& line : LinesOf(text)) {
        ++number;
        std::uint32_t thread = 0;
        std::string tag, said;
        std::uint64_t microseconds = 0;
        std::size_t at = 0;
        if (!SplitLine(line, thread, tag, said) || !ReadTime(said, microseconds, at))
            continue;
        if (tag == "DllMain" && StartsWith(said, at, "process attach:")) {
            loads.emplace_back();
            loads.back().line = number;
            rulesNamed = false;
        }
        // Lines before the first attach belong to no load this log shows whole.
        if (loads.empty() || loads.back().end != End::none)
            continue;
        Load& load = loads.back();
        load.lastMicroseconds = microseconds;
        if (tag == "rules")
            load.rulesLines.push_back(number);
        if (tag == "DllMain" && StartsWith(said, at, "process detach:")) {
            load.end =
                StartsWith(said, at, "process detach: FreeLibrary") ? End::freeLibrary : End::processExit;
            load.endLine = number;
        } else if (tag == "rules" && StartsWith(said, at, "rules: ") && !rulesNamed) {
            load.rulesPath = RulesPathOf(said, at + 7);
            rulesNamed = true;
        } else if (StartsWith(said, at, "called from ")) {
            const std::size_t function = FunctionNamed(tag, functions, functionCount);
            if (function == functionCount)
                continue;
            Call call{function, thread, microseconds, 0, number, ""};
            const std::size_t answered = said.rfind("-answered ");
            if (answered != std::string::npos)
                call.answer =
                    said.substr(answered + 10, said.find_first_of(" ,", answered + 10) - answered - 10);
            const std::size_t by =
                answered == std::string::npos ? answered : said.find(" by rule ", answered);
            if (by != std::string::npos)
                for (std::size_t d = by + 9; d < said.size() && said[d] >= '0' && said[d] <= '9'; ++d)
                    call.rule = call.rule * 10 + static_cast<std::uint32_t>(said[d] - '0');
            load.calls.push_back(call);
        }
    }
    return loads;
}

Judgement Judge(const rules::Expectation& expectation, const Load& load, const rules::Function* functions,
                std::size_t functionCount)
{
    using rules::Expect;
    const bool ended = load.end != End::none;
    const std::vector<Call>& calls = load.calls;
    const std::size_t initFunction = FunctionNamed("BT_Init", functions, functionCount);
    const std::size_t exitFunction = FunctionNamed("BT_Exit", functions, functionCount);

    std::size_t count = 0;
    std::uint32_t past = 0; // the first call past an upper bound
    const std::uint64_t most = expectation.kind == Expect::none ? 0 : expectation.count;
    for (const Call& call : calls)
        if (In(expectation.functions, call.function) && ++count > most && past == 0)
            past = call.line;

    switch (expectation.kind) {
    case Expect::exactly:
    case Expect::atMost:
    case Expect::none: {
        if (count > most)
            return {Verdict::unmet,
                    "found " + Calls(count) + "; log line " + Number(past) + " is one too many",
                    {past}};
        if (expectation.kind == Expect::exactly && count < most)
            return ended ? Judgement{Verdict::unmet, "found " + Calls(count), {}}
                         : Judgement{
                               Verdict::notJudged, "found " + Calls(count) + " so far; " + endUnknown, {}};
        if (!ended)
            return {Verdict::notJudged, "found " + Calls(count) + " so far; " + endUnknown, {}};
        return {Verdict::met, "", {}};
    }
    case Expect::atLeast:
        if (count >= expectation.count)
            return {Verdict::met, "", {}};
        return ended ? Judgement{Verdict::unmet, "found " + Calls(count), {}}
                     : Judgement{Verdict::notJudged, "found " + Calls(count) + " so far; " + endUnknown, {}};
    case Expect::afterInit: {
        for (const Call& call : calls) {
            if (call.function == initFunction)
                return {Verdict::met, "", {}};
            if (In(expectation.functions, call.function))
                return {Verdict::unmet,
                        "log line " + Number(call.line) + " comes before any BT_Init",
                        {call.line}};
        }
        if (!ended)
            return {Verdict::notJudged, std::string("no BT_Init yet; ") + endUnknown, {}};
        return {Verdict::met, "", {}};
    }
    case Expect::beforeExit: {
        if (!ended)
            return {Verdict::notJudged, endUnknown, {}};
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
    case Expect::beforeUnload: {
        if (!ended)
            return {Verdict::notJudged, endUnknown, {}};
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
    case Expect::reaction:
        break;
    }

    // After each call the rule affected, a call of the functions within the time, in the log's order.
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
        if (ended || load.lastMicroseconds > deadline)
            return {Verdict::unmet,
                    "log line " + Number(calls[i].line) + " is a call rule " + Number(expectation.rule) +
                        " affected" +
                        (expectation.sameThread ? " (thread " + Number(calls[i].thread) + ")" : "") +
                        ", and no such call followed within " + Number(expectation.withinMilliseconds) +
                        " ms",
                    {calls[i].line}};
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
    return {Verdict::met, "", {}};
}

namespace {

std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\r':
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
                out += ' '; // not allowed in XML 1.0
            else
                out += c;
        }
    }
    return out;
}

struct RulesFile {
    std::string error; // why it cannot be used; empty when it can
    std::vector<rules::Expectation> expectations;
    std::vector<std::string> descriptions;
};

RulesFile ReadRulesFile(const std::string& path, const FileReader& read, const rules::Function* functions,
                        std::size_t functionCount, std::string& report)
{
    RulesFile file;
    std::string text, why;
    if (!read(path, text, why)) {
        file.error = "the rules file " + path + " cannot be read (" + why + ")";
        return file;
    }
    const std::size_t room = rules::MaxRules(text.data(), text.size());
    std::vector<rules::Rule> rulesRead(room);
    file.expectations.resize(room);
    std::vector<std::string> errors;
    const rules::Parsed parsed = rules::Parse(
        text.data(), text.size(), functions, functionCount, rulesRead.data(), room, file.expectations.data(),
        room,
        [](void* context, const rules::Error& error) {
            char what[256];
            rules::FormatError(error, what, sizeof what);
            static_cast<std::vector<std::string>*>(context)->push_back(what);
        },
        &errors);
    if (parsed.errorCount != 0) {
        report += "  rules    " + path + "\n";
        for (const std::string& error : errors)
            report += "  " + error + "\n";
        file.error = "the rules file " + path + " has " + Number(parsed.errorCount) +
                     (parsed.errorCount == 1 ? " error" : " errors");
        return file;
    }
    file.expectations.resize(parsed.expectationCount);
    if (file.expectations.empty())
        file.error = "the rules file " + path + " has no expect line: nothing to judge";
    for (const rules::Expectation& expectation : file.expectations) {
        char description[1024];
        rules::Describe(expectation, functions, functionCount, description, sizeof description);
        file.descriptions.push_back("line " + Number(expectation.line) + ": " + description);
    }
    return file;
}

const char* EndText(End end)
{
    return end == End::freeLibrary   ? "unloaded by FreeLibrary"
           : end == End::processExit ? "unloaded at process exit"
                                     : "no unload in the log";
}

} // namespace

Outcome Verify(const std::string& logPath, const std::string& rulesPath, const FileReader& read,
               const rules::Function* functions, std::size_t functionCount)
{
    Outcome outcome{cannotVerify, "VORN probe\n  log      " + logPath + "\n", "", "", {}};
    std::string& report = outcome.report;
    std::string logText, why;
    if (!read(logPath, logText, why)) {
        report += "\nResult: the log cannot be read (" + why + ")\n";
        return outcome;
    }
    const std::vector<Load> loads = ReadLog(logText, functions, functionCount);
    if (!rulesPath.empty())
        report += "  rules    " + rulesPath + "\n";
    if (loads.empty()) {
        report += "\nResult: the log holds no load of the trace build: nothing judged\n";
        outcome.exitCode = notAllMet;
        return outcome;
    }
    // Each file read once, however many loads name it.
    std::map<std::string, RulesFile> files;
    for (std::size_t l = 0; l < loads.size(); ++l) {
        const std::string path = rulesPath.empty() ? loads[l].rulesPath : rulesPath;
        if (path.empty()) {
            report += "\nResult: load " + Number(l + 1) + " (log line " + Number(loads[l].line) +
                      ") names no rules file: give one with --rules\n";
            return outcome;
        }
        if (files.count(path) == 0) {
            std::string errors;
            files[path] = ReadRulesFile(path, read, functions, functionCount, errors);
            if (!errors.empty())
                report += "\n" + errors;
        }
        if (!files[path].error.empty()) {
            report += "\nResult: " + files[path].error + "\n";
            return outcome;
        }
    }

    const std::vector<std::string> lines = LinesOf(logText);
    outcome.log = logText;
    std::size_t judged = 0, unmet = 0, notJudged = 0;
    std::string suites;
    for (std::size_t l = 0; l < loads.size(); ++l) {
        const Load& load = loads[l];
        const std::string path = rulesPath.empty() ? load.rulesPath : rulesPath;
        const RulesFile& file = files[path];
        const std::string name = "load " + Number(l + 1) + " (log line " + Number(load.line) + ")";
        report += "\nLoad " + Number(l + 1) + " (log line " + Number(load.line) +
                  "): " + Calls(load.calls.size()) + ", " + EndText(load.end) +
                  (rulesPath.empty() ? ", expectations of " + path : "") + "\n";
        std::string cases;
        std::size_t loadUnmet = 0, loadNotJudged = 0;
        outcome.judged.push_back({load, path, file.descriptions, {}});
        for (std::size_t e = 0; e < file.expectations.size(); ++e) {
            const Judgement judgement = Judge(file.expectations[e], load, functions, functionCount);
            outcome.judged.back().judgements.push_back(judgement);
            ++judged;
            const char* mark = judgement.verdict == Verdict::met     ? "met"
                               : judgement.verdict == Verdict::unmet ? "UNMET"
                                                                     : "not judged";
            report +=
                std::string("  ") + mark + std::string(12 - std::strlen(mark), ' ') + file.descriptions[e];
            std::string evidence;
            if (judgement.verdict == Verdict::met) {
                report += judgement.why.empty() ? "\n" : " (" + judgement.why + ")\n";
            } else {
                evidence = judgement.why + "\n";
                for (const std::uint32_t line : judgement.lines)
                    if (line >= 1 && line <= lines.size())
                        evidence += "log line " + Number(line) + ": " + lines[line - 1] + "\n";
                report += "\n";
                for (std::size_t at = 0; at < evidence.size();) {
                    const std::size_t end = evidence.find('\n', at);
                    report += "              " + evidence.substr(at, end - at) + "\n";
                    at = end + 1;
                }
            }
            cases += "    <testcase classname=\"" + Escaped(name) + "\" name=\"" +
                     Escaped(file.descriptions[e]) + "\"";
            if (judgement.verdict == Verdict::met) {
                cases += "/>\n";
                continue;
            }
            const bool failed = judgement.verdict == Verdict::unmet;
            (failed ? loadUnmet : loadNotJudged)++;
            cases += ">\n      <" + std::string(failed ? "failure" : "error") + " message=\"" +
                     Escaped(failed ? "unmet" : "not judged") + "\">" + Escaped(evidence) + "</" +
                     (failed ? "failure" : "error") + ">\n    </testcase>\n";
        }
        unmet += loadUnmet;
        notJudged += loadNotJudged;
        suites += "  <testsuite name=\"" + Escaped(name) + "\" tests=\"" + Number(file.expectations.size()) +
                  "\" failures=\"" + Number(loadUnmet) + "\" errors=\"" + Number(loadNotJudged) + "\">\n" +
                  cases + "  </testsuite>\n";
    }
    outcome.junit =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vorn-probe --verify\" tests=\"" +
        Number(judged) + "\" failures=\"" + Number(unmet) + "\" errors=\"" + Number(notJudged) + "\">\n" +
        suites + "</testsuites>\n";
    const std::string over = Number(judged) + (judged == 1 ? " expectation" : " expectations") + " over " +
                             Number(loads.size()) + (loads.size() == 1 ? " load" : " loads");
    if (unmet == 0 && notJudged == 0) {
        report += "\nResult: OK: every expectation met (" + over + ")\n";
        outcome.exitCode = allMet;
    } else {
        report +=
            "\nResult: " + Number(unmet) + " unmet, " + Number(notJudged) + " not judged (" + over + ")\n";
        outcome.exitCode = notAllMet;
    }
    return outcome;
}

} // namespace verify
