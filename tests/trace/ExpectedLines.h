#pragma once
// The trace log's lines as the trace build must write them, written by the trace_lines library from
// the facts a case knows, and the texts of a log's lines as the library reads them: the suites hold
// no copy of the wording.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TraceLines.h"
#include "VORN.h"

namespace expectedlines {

// The code page of the texts the log copies under LC_ALL=C.UTF-8, which the suites run with.
constexpr std::uint32_t codePage = 1252;
constexpr char build[] = "VORN.dll " VORN_VERSION_STRING ", trace build";

class Text : public BoundedText<Text> {
public:
    Text() : BoundedText(buffer, sizeof buffer) {}

private:
    char buffer[tracelines::textCapacity];
};

// A text as the log copies it: escaped.
inline std::string Escaped(const std::string& text)
{
    Text escaped;
    return tracelines::AppendEscaped(escaped, text.data(), text.size()).Get();
}

inline std::string Attach()
{
    char text[tracelines::textCapacity];
    tracelines::FormatAttach(text, sizeof text, build, codePage);
    return text;
}

inline std::string Detach(tracelines::End end, tracelines::ExitState exitState)
{
    char text[tracelines::textCapacity];
    tracelines::FormatDetach(text, sizeof text, end, exitState);
    return text;
}

// A rules line: for inForce, rules is the file's content; for notUsed, why the file is not used.
inline std::string Rules(tracelines::RulesState state, const std::string& path, const std::string& rules = "",
                         std::uint32_t ruleCount = 0, bool again = false, std::uint32_t seed = 1)
{
    const std::string escapedPath = Escaped(path);
    const std::string why = state == tracelines::RulesState::notUsed ? Escaped(rules) : "";
    const tracelines::RulesFacts facts{again,
                                       state,
                                       {escapedPath.data(), escapedPath.size()},
                                       ruleCount,
                                       seed,
                                       rules.size(),
                                       tracelines::ContentHash(rules.data(), rules.size()),
                                       {why.data(), why.size()}};
    char text[tracelines::textCapacity];
    tracelines::FormatRules(text, sizeof text, facts);
    return text;
}

// What a call line says after its call site, "-answered 0 by rule 2 (line 3)": the answer (none for a
// function that returns nothing), the rule that affected the call (0 for none) and its delay.
inline std::string Answered(bool nothing, std::int32_t answer, std::uint32_t rule = 0,
                            std::uint32_t ruleLine = 0, std::uint32_t delayMilliseconds = 0)
{
    char text[tracelines::textCapacity];
    const tracelines::CallFacts facts{{"", 0}, nothing, answer, rule, ruleLine, delayMilliseconds};
    const std::size_t length = tracelines::FormatCall(text, sizeof text, facts);
    const std::size_t site = std::strlen(tracelines::callWords.site);
    return std::string(text + site, length - site);
}

inline std::string Restart(std::uint64_t linesBefore, const std::string& rulesText)
{
    char text[tracelines::textCapacity];
    tracelines::FormatRestart(text, sizeof text, build, codePage, linesBefore, rulesText.c_str());
    return text;
}

// A line of a log as the library reads it, with the text after its number.
struct Line {
    tracelines::Kind kind;
    std::string why; // for an unreadable line
    std::string raw;
    std::string time; // local time, "YYYY-MM-DD hh:mm:ss.mmm"
    unsigned long thread;
    std::string tag;
    unsigned long long microseconds; // since the load
    unsigned long process;
    unsigned long long number; // within the load, 1 for the attach line
    std::string text;
};

// Every line of a log, "\r\n" after each; an unreadable one too, with why.
inline std::vector<Line> ReadLog(const std::string& log)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string raw = log.substr(start, end - start);
        tracelines::LineFacts facts{};
        const tracelines::Kind kind = tracelines::ReadLine(raw.data(), raw.size(), facts);
        Line line{kind, "", raw, "", 0, "", 0, 0, 0, ""};
        if (kind == tracelines::Kind::unreadable) {
            line.why = facts.why ? facts.why : "";
        } else {
            line.time.assign(facts.timestamp.data, facts.timestamp.length);
            line.thread = facts.thread;
            line.tag.assign(facts.tag.data, facts.tag.length);
            line.microseconds = facts.microseconds;
            line.process = facts.processId;
            line.number = facts.number;
            const std::size_t text = raw.find('-', raw.find(" us-pid ") + 8);
            line.text = raw.substr(text + 1);
        }
        lines.push_back(line);
    }
    return lines;
}

// The texts of a log's lines with this tag.
inline std::vector<std::string> Texts(const std::string& log, const std::string& tag)
{
    std::vector<std::string> texts;
    for (const Line& line : ReadLog(log))
        if (line.kind != tracelines::Kind::unreadable && line.tag == tag)
            texts.push_back(line.text);
    return texts;
}

} // namespace expectedlines
