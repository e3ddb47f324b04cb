// The pictures' data as --verify reads and judges a log: report::FromVerify through the options' hooks,
// on logs written with the trace log's own library.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "FromVerify.h"
#include "TraceLines.h"

namespace {

// Only BT_Exit is marked true, and Log::Call logs BT_Exit as answering nothing, which is why the
// first test expects the answer "nothing" for it.
const rules::Function functions[] = {{"BT_Init", false}, {"BT_SPP_Connect", false}, {"BT_Exit", true}};
constexpr std::size_t functionCount = sizeof functions / sizeof functions[0];
// Written with single backslashes, while Attach logs the same path escaped. The picture's
// rulesPath must equal this text, and PictureOf serves rulesText only under this key.
const char rulesPath[] = "C:\\host\\host.exe-VORN.rules";
const std::string rulesText = "BT_SPP_Connect 0 times=1\nexpect BT_SPP_Connect at-most 1\n";

// A log of one process (42), each line numbered as the trace build numbers it unless skip says so.
class Log {
public:
    std::string text;

    // FormatTraceLine writes into the stack buffer and returns the length to append. Every line
    // carries the same timestamp and process 42, so the lines differ only in thread, tag,
    // microseconds, number and text.
    Log& Line(std::uint32_t thread, const char* tag, std::uint64_t microseconds, const char* said)
    {
        char line[tracelines::lineCapacity];
        // After SkipANumber the next line takes number + 2. In the second test the calls are
        // numbered 3 and then 5, leaving a gap where 4 would be.
        number += skip ? 2 : 1;
        skip = false;
        text.append(line, tracelines::FormatTraceLine(line, sizeof line, "2026-12-15 02:33:48.123", thread,
                                                      tag, microseconds, 42, number, said));
        return *this;
    }
    // Writes two lines on thread 5: the attach line at 100 µs, naming code page 1252, and the
    // rules line at 150 µs.
    Log& Attach()
    {
        char said[tracelines::textCapacity];
        tracelines::FormatAttach(said, sizeof said, "VORN.dll 1.0.0.1, trace build", 1252);
        Line(5, tracelines::entryTag, 100, said);
        // The path is given escaped, as the log writes it, with its length of 29 escaped
        // characters. Size and hash come from rulesText, the same text PictureOf serves at
        // rulesPath.
        const tracelines::RulesFacts rules{false,
                                           tracelines::RulesState::inForce,
                                           {"C:\\\\host\\\\host.exe-VORN.rules", 29},
                                           1,
                                           1,
                                           rulesText.size(),
                                           tracelines::ContentHash(rulesText.data(), rulesText.size()),
                                           {"", 0}};
        tracelines::FormatRules(said, sizeof said, rules);
        return Line(5, tracelines::rulesTag, 150, said);
    }
    // A rule of 0 means the product answered, so the call is logged with answer 1. Any other rule
    // answers 0 by that rule; the first test reads these back as "1" and "0".
    Log& Call(std::uint32_t thread, const char* function, std::uint64_t microseconds, std::uint32_t rule,
              const char* site = "host.exe+0x1234")
    {
        char said[tracelines::textCapacity];
        const bool nothing = std::strcmp(function, "BT_Exit") == 0;
        tracelines::FormatCall(said, sizeof said,
                               {{site, std::strlen(site)}, nothing, rule ? 0 : 1, rule, rule, 0});
        return Line(thread, function, microseconds, said);
    }
    // Written on thread 5, the attach thread, with the unload given as FreeLibrary.
    Log& Detach(std::uint64_t microseconds)
    {
        char said[tracelines::textCapacity];
        tracelines::FormatDetach(said, sizeof said, tracelines::End::freeLibrary,
                                 tracelines::ExitState::calledLast);
        return Line(5, tracelines::entryTag, microseconds, said);
    }
    // Leaves a gap in the numbering, as a lost line would; the second test relies on this to make
    // the load impossible to judge.
    Log& SkipANumber()
    {
        skip = true;
        return *this;
    }

private:
    // Starts at 0, so the first line written is number 1.
    std::uint64_t number = 0;
    bool skip = false;
};

// The log's line n, from 1, with its line end.
std::string NthLine(const std::string& log, std::size_t n)
{
    std::size_t begin = 0;
    for (std::size_t i = 1; i < n; ++i)
        begin = log.find('\n', begin) + 1;
    return log.substr(begin, log.find('\n', begin) + 1 - begin);
}

// What --verify --html would picture of the log.
report::Picture PictureOf(const std::string& log)
{
    // The only two files the reader can serve: the log under "host.log" and the rules under the
    // unescaped rulesPath.
    const std::map<std::string, std::string> files{{"host.log", log}, {rulesPath, rulesText}};
    const verify::FileReader read = [&](const std::string& path,
                                        const std::function<void(const char*, std::size_t)>& take,
                                        std::string& why) {
        const auto file = files.find(path);
        // An unknown path fails with a reason rather than yielding empty text.
        if (file == files.end()) {
            why = "no such file";
            return false;
        }
        take(file->second.data(), file->second.size());
        return true;
    };
    // Code page 1252 as far as the tests need it: e-acute.
    const verify::TextConverter convert = [](const std::string& bytes, std::uint32_t codePage,
                                             std::string& utf8) {
        // Any code page other than 1252 makes the conversion fail. Within 1252 only byte 0xE9
        // becomes the two bytes C3 A9, and every other byte is copied unchanged.
        if (codePage != 1252)
            return false;
        utf8.clear();
        for (const char c : bytes)
            utf8 += c == '\xE9' ? std::string("\xC3\xA9") : std::string(1, c);
        return true;
    };
    report::FromVerify pictured(functions);
    verify::Options options;
    options.logPath = "host.log";
    // Hook is given the options before Verify runs with them, so the judging passes through the
    // picture's hooks. TakePicture then reads the log again with the same reader and converter.
    pictured.Hook(options);
    verify::Verify(options, read, convert, functions, functionCount);
    return pictured.TakePicture(options.logPath, read, convert);
}

TEST(FromVerify, EveryCallWithItsThreadTimeAnswerAndRule)
{
    const std::string log = Log()
                                .Attach()
                                .Call(5, "BT_Init", 200, 0)
                                .Call(6, "BT_SPP_Connect", 300, 1)
                                .Call(5, "BT_SPP_Connect", 400, 0)
                                .Call(6, "BT_Exit", 500, 0)
                                .Detach(600)
                                .text;
    // The log's lines are: 1 attach, 2 rules, 3 to 6 the four calls, and 7 detach.
    const report::Picture picture = PictureOf(log);
    ASSERT_EQ(picture.loads.size(), 1u);
    const report::Load& load = picture.loads[0];
    EXPECT_EQ(load.process, 42u);
    EXPECT_EQ((std::vector<std::uint64_t>{load.attach.line, load.attach.microseconds, load.attach.thread}),
              (std::vector<std::uint64_t>{1, 100, 5}));
    EXPECT_EQ((std::vector<std::uint64_t>{load.detach.line, load.detach.microseconds}),
              (std::vector<std::uint64_t>{7, 600}));
    ASSERT_EQ(load.rulesLines.size(), 1u);
    EXPECT_EQ(load.rulesLines[0].line, 2u);
    EXPECT_EQ(load.rulesPath, rulesPath);
    EXPECT_EQ(load.rulesText, rulesText);
    ASSERT_EQ(load.calls.size(), 4u);
    const struct {
        std::uint32_t thread;
        std::uint64_t microseconds;
        const char* function;
        const char* answer;
        std::uint32_t rule, line;
    } expected[] = {{5, 200, "BT_Init", "1", 0, 3},
                    {6, 300, "BT_SPP_Connect", "0", 1, 4},
                    {5, 400, "BT_SPP_Connect", "1", 0, 5},
                    {6, 500, "BT_Exit", "nothing", 0, 6}};
    for (std::size_t i = 0; i < 4; ++i) {
        const report::Call& call = load.calls[i];
        EXPECT_EQ(call.thread, expected[i].thread) << i;
        EXPECT_EQ(call.microseconds, expected[i].microseconds) << i;
        EXPECT_EQ(call.function, expected[i].function) << i;
        EXPECT_EQ(call.answer, expected[i].answer) << i;
        EXPECT_EQ(call.rule, expected[i].rule) << i;
        EXPECT_EQ(call.line, expected[i].line) << i;
        // LineText gives the line without its end, while each log line ends in "\r\n". Adding it
        // back must reproduce the log's own line exactly.
        EXPECT_EQ(report::LineText(picture, call.line) + "\r\n", NthLine(log, call.line)) << i;
    }
    ASSERT_EQ(load.expectations.size(), 1u);
    EXPECT_EQ(load.expectations[0].verdict, report::Verdict::unmet);
    EXPECT_EQ(load.expectations[0].description, "line 2: BT_SPP_Connect: at most 1 call");
    EXPECT_EQ(load.expectations[0].lines, std::vector<std::uint32_t>{5});
}

TEST(FromVerify, ALoadThatCannotBeJudgedShowsWhyInPlaceOfVerdicts)
{
    // The gap comes before the second call, so that call sits on the log's fourth line while
    // carrying number 5.
    const report::Picture picture = PictureOf(Log()
                                                  .Attach()
                                                  .Call(5, "BT_Init", 200, 0)
                                                  .SkipANumber()
                                                  .Call(5, "BT_SPP_Connect", 300, 0)
                                                  .Detach(600)
                                                  .text);
    ASSERT_EQ(picture.loads.size(), 1u);
    ASSERT_EQ(picture.loads[0].expectations.size(), 2u);
    const report::Expectation& shown = picture.loads[0].expectations[0];
    EXPECT_EQ(shown.verdict, report::Verdict::notJudged);
    EXPECT_EQ(shown.description, "the load cannot be judged");
    EXPECT_NE(shown.why.find("lines were lost"), std::string::npos) << shown.why;
    // 4 is the line's place in the log, where the gap shows, not the number written on it.
    EXPECT_EQ(shown.lines, std::vector<std::uint32_t>{4});
    const report::Expectation& listed = picture.loads[0].expectations[1];
    // The rules file's own expectation is still listed, with the verdict notJudged instead of met
    // or unmet.
    EXPECT_EQ(listed.verdict, report::Verdict::notJudged);
    EXPECT_EQ(listed.description, "line 2: BT_SPP_Connect: at most 1 call");
}

TEST(FromVerify, LinesInUtf8ByTheLoadsCodePage)
{
    const report::Picture picture =
        PictureOf(Log().Attach().Call(5, "BT_Init", 200, 0, "caf\xE9.exe+0x10").Detach(600).text);
    ASSERT_EQ(picture.loads.size(), 1u);
    ASSERT_EQ(picture.loads[0].calls.size(), 1u);
    EXPECT_NE(
        report::LineText(picture, picture.loads[0].calls[0].line).find("called from caf\xC3\xA9.exe+0x10"),
        std::string::npos)
        << report::LineText(picture, 3);
}

} // namespace
