/*
 * Turns a run's findings into a console text report, a JUnit XML document and an exit code. Each
 * load becomes one test suite. A load with problems becomes one erroring case and lists each of
 * its expectations as not judged. A judged load gets one case per judgement, with its description
 * taken from the same index. Lines outside loads, the host's exit code and a time limit form a
 * host suite after the loads, XmlText keeps every text and attribute valid XML, and the root's
 * totals are counted from the built suites.
 */
#include "Report.h"

#include <cstdio>
#include <cstring>

#include "Wording.h"

namespace verify {

const char* EndText(End end)
{
    return end == End::freeLibrary   ? "unloaded by FreeLibrary"
           : end == End::processExit ? "unloaded at process exit"
                                     : "no unload in the log";
}

namespace {

// The longest mark is 10 characters, within the 12-column field Report pads marks to.
const char* Mark(Verdict verdict)
{
    return verdict == Verdict::met ? "met" : verdict == Verdict::unmet ? "UNMET" : "not judged";
}

std::string LoadName(const LoadResult& load)
{
    return "load " + Number(load.ordinal) + " (log line " + Number(load.line) + ", process " +
           Number(load.processId) + ")";
}

// "log line N: <the line>" for each line that has one to show.
std::string Quoted(const Findings& findings, std::uint32_t line)
{
    // A line with no quoted text adds nothing, so evidence may quote fewer lines than it names.
    const auto found = findings.quoted.find(line);
    return found == findings.quoted.end() ? "" : "log line " + Number(line) + ": " + found->second + "\n";
}

std::string Evidence(const Findings& findings, const std::string& why,
                     const std::vector<std::uint32_t>& lines)
{
    std::string evidence = why + "\n";
    for (const std::uint32_t line : lines)
        evidence += Quoted(findings, line);
    return evidence;
}

std::string ProblemsText(const Findings& findings, const std::vector<Problem>& problems)
{
    std::string text;
    for (const Problem& problem : problems)
        text +=
            "log line " + Number(problem.line) + ": " + problem.why + "\n" + Quoted(findings, problem.line);
    return text;
}

// Each line of text indented under a verdict.
std::string Indented(const std::string& text)
{
    // Each line gets fourteen spaces, the width of two spaces plus the padded mark. A last line
    // without a newline gets one, and empty text gives nothing; "a\nb" becomes two indented lines.
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        out += "              " + text.substr(at, end - at) + "\n";
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// A JUnit timestamp from the log's "YYYY-MM-DD hh:mm:ss.mmm".
std::string IsoTimestamp(const std::string& timestamp)
{
    // A timestamp shorter than the 19 characters of date and time comes back empty. Otherwise the
    // milliseconds are dropped and the space at index 10 becomes 'T'.
    if (timestamp.size() < 19)
        return "";
    std::string iso = timestamp.substr(0, 19);
    iso[10] = 'T';
    return iso;
}

std::string Seconds(std::uint64_t microseconds)
{
    // Whole seconds with six decimals: 1500000 microseconds gives "1.500000".
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(microseconds / 1000000),
                  static_cast<unsigned long long>(microseconds % 1000000));
    return text;
}

std::string Attribute(const char* name, const std::string& value)
{
    // The value is escaped in attribute form, so tabs and line ends in it become spaces.
    return std::string(" ") + name + "=\"" + XmlText(value, true) + "\"";
}

struct Case {
    std::string name;
    const char* outcome; // nullptr: passed; "failure" or "error"
    std::string message;
    std::string text;
};

std::string Suite(const std::string& name, const std::vector<Case>& cases, const std::string& classname,
                  const std::string& properties, const std::string& timing)
{
    // A passed case closes at once. Each other case holds one element named by its outcome,
    // counted under that name into the suite's failures or errors.
    std::size_t failures = 0, errors = 0;
    std::string body;
    for (const Case& c : cases) {
        body += "    <testcase" + Attribute("classname", classname) + Attribute("name", c.name);
        if (!c.outcome) {
            body += "/>\n";
            continue;
        }
        (std::strcmp(c.outcome, "failure") == 0 ? failures : errors)++;
        body += ">\n      <" + std::string(c.outcome) + Attribute("message", c.message) + ">" +
                XmlText(c.text, false) + "</" + c.outcome + ">\n    </testcase>\n";
    }
    return "  <testsuite" + Attribute("name", name) + Attribute("tests", Number(cases.size())) +
           Attribute("failures", Number(failures)) + Attribute("errors", Number(errors)) + timing + ">\n" +
           properties + body + "  </testsuite>\n";
}

} // namespace

// Decodes one UTF-8 sequence at a time and copies it through, escaping &, <, > and ". Each
// malformed byte is replaced on its own, so one bad byte costs one replacement and the next byte
// is read afresh.
std::string XmlText(const std::string& text, bool attribute)
{
    std::string out;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = at + text.size();
    while (at < end) {
        // One UTF-8 sequence; anything else is one malformed byte.
        std::uint32_t point = 0xFFFD;
        std::size_t length = 1;
        const unsigned char lead = *at;
        // Continuation bytes, 0xC0, 0xC1 and 0xF5 upward as lead give 0, which makes the byte
        // malformed.
        const std::size_t expected = lead < 0x80                   ? 1
                                     : lead >= 0xC2 && lead < 0xE0 ? 2
                                     : lead >= 0xE0 && lead < 0xF0 ? 3
                                     : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                   : 0;
        if (expected == 1) {
            point = lead;
        } else if (expected > 1 && static_cast<std::size_t>(end - at) >= expected) {
            // 0x7F >> expected keeps the lead's payload bits (0x1F for two bytes): C3 A9 gives
            // 0x03 << 6 | 0x29 = 0xE9.
            std::uint32_t value = lead & (0x7F >> expected);
            bool good = true;
            for (std::size_t i = 1; i < expected && good; ++i) {
                good = (at[i] & 0xC0) == 0x80;
                value = value << 6 | (at[i] & 0x3F);
            }
            // Overlong forms, surrogates and points past 0x10FFFF are refused. E0 80 80 decodes to
            // 0, below 0x800, so only E0 is consumed and replaced.
            const std::uint32_t least = expected == 2 ? 0x80 : expected == 3 ? 0x800 : 0x10000;
            if (good && value >= least && value <= 0x10FFFF && !(value >= 0xD800 && value < 0xE000)) {
                point = value;
                length = expected;
            }
        }
        const std::string sequence(reinterpret_cast<const char*>(at), length);
        at += length;
        switch (point) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case 0xFFFD:
            // A malformed byte has length 1 and is replaced; a real U+FFFD in the text has length
            // 3 and is copied as it stands.
            if (length == 1) {
                out += "\xEF\xBF\xBD";
                continue;
            }
            break;
        case '\n':
        case '\t':
            if (!attribute)
                out += static_cast<char>(point);
            else
                out += ' ';
            continue;
        default:
            break;
        }
        // XML 1.0 has no control character but tab and line end, and neither U+FFFE nor U+FFFF.
        if (point < 0x20 || point == 0x7F || point == 0xFFFE || point == 0xFFFF)
            continue;
        out += sequence;
    }
    return out;
}

// findings.options must point at the run's options; it is dereferenced unchecked.
Reports Report(const Findings& findings)
{
    const Options& options = *findings.options;
    std::string text = "VORN probe\n  log      " + options.logPath + "\n";
    if (!options.rulesPath.empty())
        text += "  rules    " + options.rulesPath + "\n";

    std::size_t expectations = 0, unmet = 0, notJudged = 0, unjudgeable = 0;
    std::string suites;
    std::string properties =
        "    <properties>\n      <property name=\"log\"" + Attribute("value", options.logPath) + "/>\n";
    if (!options.rulesPath.empty())
        properties += "      <property name=\"rules\"" + Attribute("value", options.rulesPath) + "/>\n";
    for (const LoadResult& load : findings.loads) {
        const std::string name = LoadName(load);
        std::string heading = "\nLoad" + name.substr(4) + ": ";
        std::vector<Case> cases;
        std::string loadProperties = properties;
        // With no rules path given on the command line, each load names the rules file its
        // expectations came from.
        if (options.rulesPath.empty() && load.file)
            loadProperties += "      <property name=\"rules\"" + Attribute("value", load.file->path) + "/>\n";
        loadProperties += "    </properties>\n";
        if (!load.problems.empty()) {
            ++unjudgeable;
            text += heading + "cannot be judged\n" + Indented(ProblemsText(findings, load.problems));
            // Every expectation of an unjudgeable load shares the load's first problem as its
            // reason.
            const std::string why = "the load cannot be judged: log line " +
                                    Number(load.problems.front().line) + ": " + load.problems.front().why;
            if (load.file)
                for (const std::string& description : load.file->descriptions) {
                    ++expectations, ++notJudged;
                    text += "  not judged  " + description + "\n" + Indented(why);
                }
            cases.push_back(
                Case{"the load's log", "error", "cannot be judged", ProblemsText(findings, load.problems)});
        } else {
            text += heading + Calls(load.callCount) + ", " + EndText(load.end) +
                    (options.rulesPath.empty() && load.file ? ", expectations of " + load.file->path : "") +
                    "\n";
            // Judgements and descriptions are paired by index, so the file's descriptions must be
            // at least as many as the load's judgements.
            for (std::size_t e = 0; e < load.judgements.size(); ++e) {
                const Judgement& judgement = load.judgements[e];
                const std::string& description = load.file->descriptions[e];
                const char* mark = Mark(judgement.verdict);
                // The mark is padded to 12 columns: "met" is followed by nine spaces.
                text += std::string("  ") + mark + std::string(12 - std::strlen(mark), ' ') + description;
                ++expectations;
                if (judgement.verdict == Verdict::met) {
                    text += judgement.why.empty() ? "\n" : " (" + judgement.why + ")\n";
                    cases.push_back(Case{description, nullptr, "", ""});
                    continue;
                }
                const bool failed = judgement.verdict == Verdict::unmet;
                (failed ? unmet : notJudged)++;
                const std::string evidence = Evidence(findings, judgement.why, judgement.lines);
                text += "\n" + Indented(evidence);
                cases.push_back(Case{description, failed ? "failure" : "error",
                                     failed ? "unmet" : "not judged", evidence});
            }
        }
        // The classname "name.load N" groups each load's cases; the suite's time is the load's
        // microseconds, shown in seconds.
        suites += Suite(options.name + ": " + name, cases,
                        options.name + "." + "load " + Number(load.ordinal), loadProperties,
                        Attribute("timestamp", IsoTimestamp(load.timestamp)) +
                            Attribute("time", Seconds(load.microseconds)));
    }

    // What is not any load's: lines outside loads, the host's own end.
    std::vector<Case> hostCases;
    if (!findings.logProblems.empty()) {
        std::vector<Problem> outside;
        // Only problems tied to no load (load 0) are shown here; those tied to an ended load are
        // left out of this list.
        for (const Problem& problem : findings.logProblems)
            if (problem.load == 0)
                outside.push_back(problem);
        if (!outside.empty()) {
            text += "\nThe log: lines that belong to no load it can prove\n" +
                    Indented(ProblemsText(findings, outside));
            hostCases.push_back(
                Case{"the log", "error", "cannot be judged", ProblemsText(findings, outside)});
        }
    }
    bool hostFailed = false;
    std::string hostSaid;
    if (options.hostExitGiven) {
        // A host exit code that differs from the expected one is a failure, and it is also
        // appended to the result line.
        const bool same = options.hostExit == options.expectExit;
        const std::string said = "the host exited with " + std::to_string(options.hostExit) +
                                 (same ? "" : ", not " + std::to_string(options.expectExit));
        hostCases.push_back(Case{"host exit code", same ? nullptr : "failure", said, said});
        if (!same) {
            hostFailed = true;
            hostSaid += "; " + said;
        }
        text += "\nHost: exited with " + std::to_string(options.hostExit) +
                (same ? ", as expected\n" : ", not " + std::to_string(options.expectExit) + "\n");
    }
    // Any nonzero time limit is reported as the host having been ended by it, and always as a
    // failure.
    if (options.timeLimit != 0) {
        const std::string said = "the host was ended after " + Number(options.timeLimit) + " s";
        hostCases.push_back(Case{"time limit", "failure", said, said});
        hostFailed = true;
        hostSaid += "; " + said;
        text += "\nHost: ended after " + Number(options.timeLimit) + " s, its time limit\n";
    }

    int exitCode = allMet;
    std::string result;
    const std::string over = Number(expectations) + (expectations == 1 ? " expectation" : " expectations") +
                             " over " + Number(findings.loads.size()) +
                             (findings.loads.size() == 1 ? " load" : " loads");
    // A fatal error decides first. With no loads, host failure still counts as not met. Otherwise
    // allMet holds only when nothing is unmet, unjudged, outside loads or wrong with the host.
    if (!findings.fatal.empty()) {
        exitCode = cannotVerify;
        result = findings.fatal;
    } else if (findings.loads.empty()) {
        exitCode = hostFailed ? notAllMet : cannotJudge;
        result = "the log holds no load of the trace build: nothing judged";
    } else {
        // The log's case is pushed before any host exit or time-limit case, so the front of
        // hostCases shows whether any lines lie outside loads.
        const bool outside = !hostCases.empty() && hostCases.front().name == "the log";
        if (unmet == 0 && notJudged == 0 && unjudgeable == 0 && !outside && !hostFailed) {
            result = "OK: every expectation met (" + over + ")";
        } else {
            // Any unmet expectation or host failure gives notAllMet; loads or expectations that
            // could not be judged alone give cannotJudge.
            exitCode = unmet != 0 || hostFailed ? notAllMet : cannotJudge;
            result = Number(unmet) + " unmet, " + Number(notJudged) + " not judged (" + over + ")";
            if (unjudgeable != 0)
                result += "; " + Number(unjudgeable) + (unjudgeable == 1 ? " load cannot" : " loads cannot") +
                          " be judged";
            if (outside)
                result += "; the log holds lines of no load";
        }
    }
    result += hostSaid;
    // The rules file's errors, each with its line and column, before the verdict.
    if (!findings.fatalDetails.empty())
        text += "\n" + findings.fatalDetails;
    text += "\nResult: " + result + "\n";

    // Nothing judged: one erroring case says why, so that a CI server shows this run, not an old one.
    if (findings.loads.empty() || !findings.fatal.empty())
        suites = Suite(options.name, {Case{"verdict", "error", "cannot be judged", result}}, options.name,
                       properties + "    </properties>\n", "");
    if (!hostCases.empty())
        suites +=
            Suite(options.name + ": host", hostCases, options.name, properties + "    </properties>\n", "");
    // The root's totals come from the built text. XmlText escapes every '<' in names, messages and
    // texts, so these tags are the only matches.
    std::size_t tests = 0, failures = 0, errors = 0;
    for (std::size_t at = suites.find("<testcase"); at != std::string::npos;
         at = suites.find("<testcase", at + 1))
        ++tests;
    for (std::size_t at = suites.find("<failure"); at != std::string::npos;
         at = suites.find("<failure", at + 1))
        ++failures;
    for (std::size_t at = suites.find("<error"); at != std::string::npos; at = suites.find("<error", at + 1))
        ++errors;
    const std::string junit = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
                              Attribute("name", options.name) + Attribute("tests", Number(tests)) +
                              Attribute("failures", Number(failures)) + Attribute("errors", Number(errors)) +
                              ">\n" + suites + "</testsuites>\n";
    return Reports{exitCode, text, junit};
}

} // namespace verify
