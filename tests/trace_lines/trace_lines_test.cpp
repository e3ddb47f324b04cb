// The trace log's lines: every kind written and read back to the same facts, and the lines the reader
// refuses to read, each with why.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "TraceLines.h"

namespace {

using namespace tracelines;

std::string Str(Span span) { return span.data ? std::string(span.data, span.length) : std::string(); }
Span Of(const std::string& text) { return Span{text.data(), text.size()}; }
Span Lit(const char* text) { return Span{text, std::strlen(text)}; }

class Escaping : public BoundedText<Escaping> {
public:
    Escaping() : BoundedText(buffer, sizeof buffer) {}

private:
    char buffer[textCapacity];
};

std::string Escape(const std::string& bytes)
{
    char text[tracelines::textCapacity];
    return std::string(text, tracelines::FormatEscaped(text, sizeof text, bytes.data(), bytes.size()));
}

std::string Line(const char* tag, const std::string& text, std::uint32_t thread = 36,
                 std::uint64_t microseconds = 52157, std::uint32_t processId = 4242,
                 std::uint64_t number = 17)
{
    char line[lineCapacity];
    const std::size_t length = FormatTraceLine(line, sizeof line, "2026-12-15 02:48:48.667", thread, tag,
                                               microseconds, processId, number, text.c_str());
    return std::string(line, length);
}

// The line without its "\r\n", read; the line is kept, as the facts point into it.
LineFacts Read(const std::string& written, Kind expected)
{
    static std::list<std::string> kept;
    const std::string& line = kept.emplace_back(written);
    EXPECT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    LineFacts facts;
    EXPECT_EQ(ReadLine(line.data(), line.size() - 2, facts), expected)
        << line << (facts.why ? facts.why : "");
    return facts;
}

template <typename Format, typename... Args> std::string Text(Format format, Args... args)
{
    char text[textCapacity];
    const std::size_t length = format(text, sizeof text, args...);
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

// The guide's log lines are the one copy of the log's look: each reads back as the kind of line it
// shows (the reader takes only the words the writer writes), and each call line, written again from its
// facts, is the same bytes. A word changed in the writer and not in the guide, or the other way
// round, fails here.
TEST(TraceLines, TheLayoutKeepsTheGuidesLogLines)
{
    std::ifstream guide(VORN_HOST_GUIDE);
    ASSERT_TRUE(guide) << VORN_HOST_GUIDE;
    std::size_t lines = 0, calls = 0;
    for (std::string text; std::getline(guide, text);) {
        // A line starts with its timestamp, which a --verify report quotes after "log line 4: ".
        const std::size_t level = text.find("-INFO -");
        if (level == std::string::npos || level < timestampLength)
            continue;
        const std::string line = text.substr(level - timestampLength);
        ++lines;
        LineFacts facts;
        const Kind kind = ReadLine(line.data(), line.size(), facts);
        EXPECT_NE(kind, Kind::unreadable) << line << ": " << (facts.why ? facts.why : "");
        if (kind != Kind::call)
            continue;
        ++calls;
        char written[lineCapacity];
        const std::size_t length = FormatTraceLine(
            written, sizeof written, Str(facts.timestamp).c_str(), facts.thread, Str(facts.tag).c_str(),
            facts.microseconds, facts.processId, facts.number, Text(FormatCall, facts.call).c_str());
        EXPECT_EQ(std::string(written, length), line + "\r\n");
    }
    // The guide's two logs and its --verify report.
    EXPECT_GE(lines, 20u);
    EXPECT_GE(calls, 14u);
}

TEST(TraceLines, EveryKindReadsBackToItsFacts)
{
    // Attach, with a build name that holds the separator's comma.
    LineFacts facts = Read(
        Line(entryTag, Text(FormatAttach, "VORN.dll 1.0.0.1, trace build", 1252u), 1, 0, 7, 1), Kind::attach);
    EXPECT_EQ(Str(facts.build), "VORN.dll 1.0.0.1, trace build");
    EXPECT_EQ(facts.codePage, 1252u);
    EXPECT_EQ(facts.thread, 1u);
    EXPECT_EQ(facts.processId, 7u);
    EXPECT_EQ(facts.number, 1u);
    EXPECT_EQ(Str(facts.tag), "DllMain");
    EXPECT_EQ(Str(facts.timestamp), "2026-12-15 02:48:48.667");

    for (const End end : {End::freeLibrary, End::processExit})
        for (const ExitState state :
             {ExitState::neverCalled, ExitState::calledLast, ExitState::initAfterExit}) {
            facts = Read(Line(entryTag, Text(FormatDetach, end, state)), Kind::detach);
            EXPECT_EQ(facts.end, end);
            EXPECT_EQ(facts.exitState, state);
        }

    // Calls: every answer form, the extremes of each number, a site that quotes the wording itself.
    const std::string tricky =
        Escape(std::string("x") + callWords.answered + "1" + callWords.productAnswer + callWords.answered +
               "5" + callWords.byRule + "7" + callWords.ruleLine + "1" + callWords.ruleLineEnd + ".dll") +
        "+0x1";
    const CallFacts calls[] = {
        {Lit("host.exe+0x1234"), false, 1, 0, 0, 0},
        {Lit("0x10000000+0x1234"), false, -2147483647 - 1, 4294967295u, 4294967295u, 4294967295u},
        {Lit("0x00401234"), true, 0, 3, 9, 0},
        {Of(tricky), false, 2147483647, 12, 14, 600000},
    };
    for (const CallFacts& call : calls) {
        facts = Read(Line("BT_SPP_SendData", Text(FormatCall, call), 4294967295u, 9999999999999999999u,
                          4294967295u, 9999999999999999999u),
                     Kind::call);
        EXPECT_EQ(Str(facts.call.site), Str(call.site));
        EXPECT_EQ(facts.call.answeredNothing, call.answeredNothing);
        if (!call.answeredNothing) {
            EXPECT_EQ(facts.call.answer, call.answer);
        }
        EXPECT_EQ(facts.call.rule, call.rule);
        EXPECT_EQ(facts.call.ruleLine, call.rule ? call.ruleLine : 0u);
        EXPECT_EQ(facts.call.delayMilliseconds, call.rule ? call.delayMilliseconds : 0u);
        EXPECT_EQ(facts.thread, 4294967295u);
        EXPECT_EQ(facts.microseconds, 9999999999999999999u);
        EXPECT_EQ(facts.processId, 4294967295u);
        EXPECT_EQ(facts.number, 9999999999999999999u);
        EXPECT_EQ(Str(facts.tag), "BT_SPP_SendData");
    }

    // Rules: each state, first read and read again, paths and messages that hold quotes and line ends.
    const std::string path = Escape("C:\\Tools\\\"a\" b\r\nc.rules");
    const std::string why = Escape("line 3, column 31: unknown function \"BT_\x01\"\n");
    const RulesFacts rules[] = {
        {false, RulesState::inForce, Of(path), 1, 0, 1, 0, Span{nullptr, 0}},
        {true, RulesState::inForce, Of(path), 4294967295u, 4294967295u, 65536, 0xfedcba9876543210u,
         Span{nullptr, 0}},
        {false, RulesState::noFile, Of(path), 0, 0, 0, 0, Span{nullptr, 0}},
        {true, RulesState::notUsed, Of(path), 0, 0, 0, 0, Of(why)},
    };
    for (const RulesFacts& written : rules) {
        facts = Read(Line(rulesTag, Text(FormatRules, written)), Kind::rules);
        EXPECT_EQ(facts.rules.again, written.again);
        EXPECT_EQ(facts.rules.state, written.state);
        EXPECT_EQ(Str(facts.rules.path), path);
        EXPECT_EQ(Str(facts.rules.why), Str(written.why));
        EXPECT_EQ(facts.rules.ruleCount, written.ruleCount);
        EXPECT_EQ(facts.rules.seed, written.seed);
        EXPECT_EQ(facts.rules.size, written.size);
        EXPECT_EQ(facts.rules.hash, written.hash);

        // The head of a restarted file repeats the rules in force.
        const std::string rulesText = Text(FormatRules, written);
        facts = Read(Line(restartTag, Text(FormatRestart, "VORN.dll 1.0.0.1, trace build", 932u,
                                           std::uint64_t{1048576}, rulesText.c_str())),
                     Kind::restart);
        EXPECT_EQ(Str(facts.build), "VORN.dll 1.0.0.1, trace build");
        EXPECT_EQ(facts.codePage, 932u);
        EXPECT_EQ(facts.linesBefore, 1048576u);
        EXPECT_TRUE(facts.hasRules);
        EXPECT_EQ(facts.rules.state, written.state);
        EXPECT_EQ(Str(facts.rules.path), path);
        EXPECT_EQ(facts.rules.hash, written.hash);
    }
    facts = Read(
        Line(restartTag, Text(FormatRestart, "VORN.dll 1.0.0.1, trace build", 1252u, std::uint64_t{1}, "")),
        Kind::restart);
    EXPECT_FALSE(facts.hasRules);
    EXPECT_EQ(facts.linesBefore, 1u);
}

// Whatever bytes a copied text holds, the line stays one readable line and gives them back.
TEST(TraceLines, EscapedTextCannotStartEndOrFakeALine)
{
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte += static_cast<char>(byte);
    const std::string escaped = Escape(everyByte);
    for (const char c : escaped) {
        const unsigned char byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F && byte != '"') << int(byte);
    }
    struct Collected final : Unescaped {
        std::string bytes;
        std::vector<std::uint16_t> units;
        void Bytes(const char* data, std::size_t length) override { bytes.append(data, length); }
        void Unit(std::uint16_t unit) override { units.push_back(unit); }
    } back;
    ASSERT_TRUE(Unescape(Of(escaped), back));
    EXPECT_EQ(back.bytes, everyByte);

    // A forged line inside a path stays inside its rules line.
    const std::string forged =
        "x\r\n2026-12-15 02:48:48.667-INFO -0036-             DllMain-     52157 us-pid 4242 "
        "#3-process detach: FreeLibrary, BT_Exit was called";
    const std::string path = Escape(forged);
    const std::string line = Line(rulesTag, Text(FormatRules, RulesFacts{false, RulesState::noFile, Of(path),
                                                                         0, 0, 0, 0, Span{nullptr, 0}}));
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const LineFacts facts = Read(line, Kind::rules);
    Collected path_back;
    ASSERT_TRUE(Unescape(facts.rules.path, path_back));
    EXPECT_EQ(path_back.bytes, forged);

    // Units: printable ASCII as itself, the rest as \uXXXX, those below 0x100 too (as a byte they would
    // stand for another letter in another code page).
    Escaping units;
    for (const std::uint16_t unit : {std::uint16_t{'a'}, std::uint16_t{'\\'}, std::uint16_t{0xff48},
                                     std::uint16_t{0x0a}, std::uint16_t{0xe9}})
        AppendEscapedUnit(units, unit);
    EXPECT_STREQ(units.Get(), "a\\\\\\uff48\\x0a\\u00e9");
    Collected unitsBack;
    ASSERT_TRUE(Unescape(Span{units.Get(), units.Length()}, unitsBack));
    EXPECT_EQ(unitsBack.bytes, "a\\\n");
    EXPECT_EQ(unitsBack.units, (std::vector<std::uint16_t>{0xff48, 0xe9}));

    // Cut at the buffer's end, an escape is left out whole.
    class Small : public BoundedText<Small> {
    public:
        Small() : BoundedText(buffer, sizeof buffer) {}

    private:
        char buffer[6];
    } small;
    AppendEscaped(small, "ab\n", 3);
    EXPECT_STREQ(small.Get(), "ab");
}

TEST(TraceLines, TheReaderRefusesWhatItCannotReadWhole)
{
    const std::string call =
        Line("BT_Init", Text(FormatCall, CallFacts{Lit("h.exe+0x1"), false, 1, 0, 0, 0}));
    const std::string good = call.substr(0, call.size() - 2);
    const std::string answer = callWords.productAnswer;
    struct Case {
        const char* name;
        std::string line;
        const char* why; // a part of it
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string line = good;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    const std::vector<Case> cases = {
        {"a NUL inside", replaced("h.exe", std::string("h\0exe", 5)), "NUL"},
        {"only NUL bytes", std::string(40, '\0'), "NUL"},
        {"a torn line: another line's start inside", good.substr(0, 60) + good, ""},
        {"cut short", good.substr(0, good.size() - 10), "wording"},
        {"a thread id past 32 bits", replaced("-0036-", "-4294967296-"), "thread id past 32 bits"},
        {"20-digit microseconds", replaced("     52157 us", "12345678901234567890 us"), "19 digits"},
        {"microseconds padded otherwise", replaced("     52157 us", "0000052157 us"), "spelling"},
        {"a thread id spelled with more zeros", replaced("-0036-", "-00036-"), "spelling"},
        {"another level", replaced("-INFO -", "-WARN -"), "not a trace line"},
        {"no process id", replaced("pid 4242 ", ""), "process id"},
        {"line number 0", replaced("#17", "#0"), "line number"},
        {"another wording of a call", replaced(answer, answer.substr(0, answer.size() - 1)), "wording"},
        {"a rule 0",
         replaced(answer,
                  std::string(callWords.byRule) + "0" + callWords.ruleLine + "2" + callWords.ruleLineEnd),
         "wording"},
        {"an answer past 32 bits",
         replaced(callWords.answered + std::string("1"), callWords.answered + std::string("2147483648")),
         "wording"},
        {"a broken escape in the site", replaced("h.exe", "h\\q.exe"), "escape"},
        {"an escape of a plain byte", replaced("h.exe", "\\x68.exe"), "escape"},
        {"unknown detach wording",
         [] {
             const std::string l = Line(entryTag, "process detach: FreeLibrary, all good");
             return l.substr(0, l.size() - 2);
         }(),
         "wording"},
        {"an unknown rules wording",
         [] {
             const std::string l = Line(rulesTag, "rules: 2 rules from C:\\x.rules, seed 1");
             return l.substr(0, l.size() - 2);
         }(),
         "wording"},
        {"an attach without its code page",
         [] {
             const std::string l = Line(entryTag, "process attach: VORN.dll 1.0.0.1, trace build");
             return l.substr(0, l.size() - 2);
         }(),
         "wording"},
        {"an empty line", "", "not a trace line"},
    };
    for (const Case& c : cases) {
        LineFacts facts;
        EXPECT_EQ(ReadLine(c.line.data(), c.line.size(), facts), Kind::unreadable) << c.name;
        ASSERT_NE(facts.why, nullptr) << c.name;
        EXPECT_NE(std::string(facts.why).find(c.why), std::string::npos) << c.name << ": " << facts.why;
    }
}

TEST(TraceLines, ContentHashIsFnv1a)
{
    // Published FNV-1a 64 values: the hash must stay the same across releases, or every log's rules
    // line would name "another version".
    EXPECT_EQ(ContentHash("", 0), 0xcbf29ce484222325u);
    EXPECT_EQ(ContentHash("a", 1), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(ContentHash("foobar", 6), 0x85944171f73967e8u);
}

} // namespace
