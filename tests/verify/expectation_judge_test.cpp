// The judgement of each kind of expectation over one load, natively: a table of loads (the calls a log
// holds, each on its thread and at its time) with the verdict, what it says and the log lines it shows.
// The loads are built as the log's reader gives them, so no line of a log is spelt here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RulesWords.h"
#include "Verify.h"

namespace {

// The function table that both the rules parser and Judge are given. LoadOf stores each call as
// its position in this table, so an index means the same function in the load and in the parsed
// expectation. The order is therefore part of what the rows mean. BT_Exit is the only entry whose
// flag is true.
const rules::Function functions[] = {
    {"BT_Init", false},         {"BT_SPP_Connect", false}, {"BT_SPP_Disconnect", false},
    {"BT_SPP_SendData", false}, {"BT_Exit", true},         {"BT_QueryRadio", false}};
// Taken from the array itself, so adding an entry above changes the count with it.
constexpr std::size_t functionCount = sizeof functions / sizeof functions[0];

// One call as a row writes it, by function name rather than by index; LoadOf turns the name into
// an index.
struct CallAt {
    const char* function;
    // Counted from the start of the load. Expectations give their times in milliseconds, so 500 ms
    // in a row is 500000 here, as the gap rows show.
    std::uint64_t microseconds;
    std::uint32_t thread;
    std::uint32_t rule; // that affected it, 0 for none
};

// The load of a log whose lines 1 and 2 are the attach and rules lines, then one line per call, then
// the detach line when the load ended.
verify::Load LoadOf(const std::vector<CallAt>& calls, bool ended)
{
    verify::Load load;
    load.line = 1;
    std::uint32_t line = 2;
    for (const CallAt& call : calls) {
        // A linear search by name over the table; the rows only name functions it holds.
        std::size_t function = 0;
        while (function < functionCount && std::string(functions[function].name) != call.function)
            ++function;
        // The fields follow verify::Call: function index, thread, time, rule, then the log line
        // just assigned.
        load.calls.push_back({function, call.thread, call.microseconds, call.rule, ++line, 1, false});
        // Overwritten for each call, so after the loop it holds the time of the last call; the
        // rows give their calls in rising time.
        load.lastMicroseconds = call.microseconds;
    }
    if (ended) {
        load.end = verify::End::freeLibrary;
        load.endLine = ++line;
    }
    return load;
}

rules::Expectation ExpectationOf(const std::string& line)
{
    // Rule 1 for the lines that name one.
    const std::string text = "BT_SPP_Connect -5\n" + line + "\n";
    // Room for three rules and three expectations, more than the two lines can produce.
    rules::Rule read[3];
    rules::Expectation expected[3];
    // The error callback and its context are left null; errors are checked through errorCount
    // instead.
    const rules::Parsed parsed = rules::Parse(text.data(), text.size(), functions, functionCount, read, 3,
                                              expected, 3, nullptr, nullptr);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. The
    // streamed text names the line that failed to parse.
    EXPECT_EQ(parsed.errorCount, 0u) << line;
    EXPECT_EQ(parsed.expectationCount, 1u) << line;
    return expected[0];
}

// The closing words of the why of every load that lacks its unload. The notJudged rows append it
// after their own words, as in "met so far; " + ended.
const char* const ended =
    "the log ends without the library's unload (the host crashed, was ended, or still runs)";

// One case: an expectation line, the calls of one load, whether that load ended, and the exact
// judgement expected.
struct Row {
    const char* name;
    const char* expectation;
    std::vector<CallAt> calls;
    bool ended;
    verify::Verdict verdict;
    // Compared whole, so wording, punctuation and number formats such as "499.999 ms" are all
    // under test. It is empty in most met rows.
    std::string why;
    // The log lines given as evidence, in the judge's order. For before-exit the BT_Exit's line
    // comes before the late call's line: {4, 5}.
    std::vector<std::uint32_t> lines;
};

using verify::Verdict;

const Row rows[] = {
    // The counts and the session's bounds: exactly, at-least, at-most, none, before-exit, before-unload
    {"exactly: as many calls as it says",
     "expect BT_SPP_Connect exactly 2",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_SPP_Connect", 2000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"exactly: fewer calls, the load ended",
     "expect BT_SPP_Connect exactly 2",
     {{"BT_SPP_Connect", 1000, 7, 0}},
     true,
     Verdict::unmet,
     "found 1 call",
     {}},
    {"at-least: calls of any of the functions count together",
     "expect BT_SPP_* at-least 2",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_SPP_SendData", 2000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"at-least: other functions' calls do not count",
     "expect BT_SPP_* at-least 2",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_Init", 2000, 7, 0}},
     true,
     Verdict::unmet,
     "found 1 call",
     {}},
    {"at-most: up to the bound",
     "expect BT_SPP_Connect at-most 1",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_Init", 2000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"at-most: the call past the bound is shown",
     "expect BT_SPP_Connect at-most 1",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_Init", 2000, 7, 0}, {"BT_SPP_Connect", 3000, 7, 0}},
     true,
     Verdict::unmet,
     "found 2 calls; log line 5 is one too many",
     {5}},
    {"none: no call of it",
     "expect BT_QueryRadio none",
     {{"BT_Init", 1000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"none: its one call is one too many",
     "expect BT_QueryRadio none",
     {{"BT_Init", 1000, 7, 0}, {"BT_QueryRadio", 2000, 7, 0}},
     true,
     Verdict::unmet,
     "found 1 call; log line 4 is one too many",
     {4}},
    {"before-exit: nothing after the last BT_Exit",
     "expect BT_SPP_* before-exit",
     {{"BT_Init", 1000, 7, 0}, {"BT_SPP_Connect", 2000, 7, 0}, {"BT_Exit", 3000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"before-exit: a call after it",
     "expect BT_SPP_* before-exit",
     {{"BT_Init", 1000, 7, 0}, {"BT_Exit", 2000, 7, 0}, {"BT_SPP_Connect", 3000, 7, 0}},
     true,
     Verdict::unmet,
     "log line 5 comes after the last BT_Exit, on log line 4",
     {4, 5}},
    {"before-unload: BT_Exit after the last BT_Init, then the unload",
     "expect BT_Exit before-unload",
     {{"BT_Init", 1000, 7, 0}, {"BT_Exit", 2000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"before-unload: BT_Init again after BT_Exit",
     "expect BT_Exit before-unload",
     {{"BT_Init", 1000, 7, 0}, {"BT_Exit", 2000, 7, 0}, {"BT_Init", 3000, 7, 0}},
     true,
     Verdict::unmet,
     "no such call after the last BT_Init, on log line 5, before the unload on log line 6",
     {5, 6}},
    // expect rule N then F|G within T
    {"then: a call of them in time",
     "expect rule 1 then BT_SPP_Disconnect within 100",
     {{"BT_SPP_Connect", 0, 7, 1}, {"BT_SPP_Disconnect", 50000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},

    // expect rule N next F|G
    {"next: the next call on its thread is one of them",
     "expect rule 1 next BT_SPP_Disconnect|BT_Exit",
     {{"BT_SPP_Connect", 1000, 7, 1}, {"BT_SPP_Disconnect", 2000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"next: a call on another thread in between is not counted",
     "expect rule 1 next BT_SPP_Disconnect",
     {{"BT_SPP_Connect", 1000, 7, 1}, {"BT_SPP_SendData", 1500, 8, 0}, {"BT_SPP_Disconnect", 2000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"next: the right call on another thread does not stand for it",
     "expect rule 1 next BT_SPP_Disconnect",
     {{"BT_SPP_Connect", 1000, 7, 1}, {"BT_SPP_Disconnect", 1500, 8, 0}, {"BT_SPP_SendData", 2000, 7, 0}},
     true,
     Verdict::unmet,
     "log line 3 is a call rule 1 affected (thread 7), and the next call on its thread, log line 5, is "
     "BT_SPP_SendData",
     {3, 5}},
    {"next: each affected call, on each thread",
     "expect rule 1 next BT_SPP_Disconnect",
     {{"BT_SPP_Connect", 1000, 7, 1},
      {"BT_SPP_Connect", 1100, 8, 1},
      {"BT_SPP_Disconnect", 1200, 7, 0},
      {"BT_SPP_Connect", 1300, 8, 0}},
     true,
     Verdict::unmet,
     "log line 4 is a call rule 1 affected (thread 8), and the next call on its thread, log line 6, is "
     "BT_SPP_Connect",
     {4, 6}},
    {"next: none came before the unload",
     "expect rule 1 next BT_SPP_Disconnect",
     {{"BT_SPP_Connect", 1000, 7, 1}, {"BT_SPP_Disconnect", 2000, 8, 0}},
     true,
     Verdict::unmet,
     "log line 3 is a call rule 1 affected (thread 7), and its thread made no call after it before the "
     "unload on log line 5",
     {3, 5}},
    {"next: none came, and the log ends without the unload",
     "expect rule 1 next BT_SPP_Disconnect",
     {{"BT_SPP_Connect", 1000, 7, 1}},
     false,
     Verdict::notJudged,
     std::string("log line 3 is a call rule 1 affected, and its thread made no call after it; ") + ended,
     {3}},
    {"next: every next call right, the log ends early",
     "expect rule 1 next BT_SPP_Disconnect",
     {{"BT_SPP_Connect", 1000, 7, 1}, {"BT_SPP_Disconnect", 2000, 7, 0}},
     false,
     Verdict::notJudged,
     std::string("met so far; ") + ended,
     {}},
    {"next: a wrong call is unmet even when the log ends early",
     "expect rule 1 next BT_SPP_Disconnect",
     {{"BT_SPP_Connect", 1000, 7, 1}, {"BT_SPP_Connect", 2000, 7, 0}},
     false,
     Verdict::unmet,
     "log line 3 is a call rule 1 affected (thread 7), and the next call on its thread, log line 4, is "
     "BT_SPP_Connect",
     {3, 4}},
    {"next: a rule that affected no call",
     "expect rule 1 next BT_SPP_Disconnect",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_SPP_SendData", 2000, 7, 0}},
     true,
     Verdict::met,
     "rule 1 affected no call",
     {}},

    // expect P after F
    {"after: the first call of F comes first",
     "expect BT_SPP_SendData after BT_SPP_Connect",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_SPP_SendData", 2000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"after: measured from the first call of F, not the last",
     "expect BT_SPP_SendData after BT_SPP_Connect",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_SPP_SendData", 2000, 7, 0}, {"BT_SPP_Connect", 3000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"after: a call of P before any call of F",
     "expect BT_SPP_SendData after BT_SPP_Connect",
     {{"BT_Init", 500, 7, 0}, {"BT_SPP_SendData", 1000, 8, 0}, {"BT_SPP_Connect", 2000, 7, 0}},
     true,
     Verdict::unmet,
     "log line 4 comes before any BT_SPP_Connect",
     {4}},
    {"after: the first of several, on any thread",
     "expect BT_SPP_SendData after BT_SPP_Connect|BT_QueryRadio",
     {{"BT_QueryRadio", 1000, 8, 0}, {"BT_SPP_SendData", 2000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"after: P may name F itself",
     "expect BT_SPP_* after BT_SPP_Connect",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_SPP_Disconnect", 2000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"after-init is after BT_Init",
     "expect BT_SPP_* after-init",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_Init", 2000, 7, 0}},
     true,
     Verdict::unmet,
     "log line 3 comes before any BT_Init",
     {3}},
    {"after: no F and no P yet, the log ends early",
     "expect BT_SPP_SendData after BT_SPP_Connect",
     {{"BT_Init", 1000, 7, 0}},
     false,
     Verdict::notJudged,
     std::string("no BT_SPP_Connect yet; ") + ended,
     {}},
    {"after: no F and no P in a whole load",
     "expect BT_SPP_SendData after BT_SPP_Connect",
     {{"BT_Init", 1000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},

    // expect P gap-at-least T
    {"gap: exactly T apart",
     "expect BT_SPP_Connect gap-at-least 500",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_SPP_Connect", 501000, 7, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"gap: a microsecond short of T",
     "expect BT_SPP_Connect gap-at-least 500",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_SPP_Connect", 500999, 7, 0}},
     true,
     Verdict::unmet,
     "log lines 3 and 4 are calls 499.999 ms apart",
     {3, 4}},
    {"gap: T microseconds apart is far short of T milliseconds",
     "expect BT_SPP_Connect gap-at-least 500",
     {{"BT_SPP_Connect", 1000, 7, 0}, {"BT_SPP_Connect", 1600, 7, 0}},
     true,
     Verdict::unmet,
     "log lines 3 and 4 are calls 0.600 ms apart",
     {3, 4}},
    {"gap: the calls of other functions in between do not count",
     "expect BT_SPP_Connect gap-at-least 500",
     {{"BT_SPP_Connect", 0, 7, 0},
      {"BT_SPP_Disconnect", 300000, 7, 0},
      {"BT_SPP_Connect", 400000, 7, 0},
      {"BT_SPP_Connect", 1000000, 7, 0}},
     true,
     Verdict::unmet,
     "log lines 3 and 5 are calls 400.000 ms apart",
     {3, 5}},
    {"gap: calls in a row on different threads, of any of the functions",
     "expect BT_SPP_* gap-at-least 100",
     {{"BT_SPP_Connect", 0, 7, 0}, {"BT_SPP_SendData", 150000, 7, 0}, {"BT_SPP_Disconnect", 200000, 8, 0}},
     true,
     Verdict::unmet,
     "log lines 4 and 5 are calls 50.000 ms apart",
     {4, 5}},
    {"gap: every pair far enough apart",
     "expect BT_SPP_* gap-at-least 100",
     {{"BT_SPP_Connect", 0, 7, 0}, {"BT_SPP_SendData", 150000, 7, 0}, {"BT_SPP_Disconnect", 250000, 8, 0}},
     true,
     Verdict::met,
     "",
     {}},
    {"gap: far enough apart so far, the log ends early",
     "expect BT_SPP_Connect gap-at-least 100",
     {{"BT_SPP_Connect", 0, 7, 0}, {"BT_SPP_Connect", 150000, 7, 0}},
     false,
     Verdict::notJudged,
     std::string("met so far; ") + ended,
     {}},

    // What an unmet reaction's thread did instead.
    {"then: the calls of its thread until the time ran out, at most three",
     "expect rule 1 then BT_SPP_Disconnect within 100",
     {{"BT_SPP_Connect", 0, 7, 1},
      {"BT_SPP_SendData", 10000, 7, 0},
      {"BT_QueryRadio", 20000, 8, 0},
      {"BT_SPP_SendData", 30000, 7, 0},
      {"BT_SPP_Connect", 40000, 7, 0},
      {"BT_SPP_SendData", 50000, 7, 0},
      {"BT_SPP_Disconnect", 200000, 7, 0}},
     true,
     Verdict::unmet,
     "log line 3 is a call rule 1 affected, and no such call followed within 100 ms; its thread called "
     "BT_SPP_SendData (log line 4), BT_SPP_SendData (log line 6), BT_SPP_Connect (log line 7) in that time",
     {3, 4, 6, 7}},
};

// Every row runs even after one fails, since all checks are EXPECTs, and each failure message
// carries the row's name.
TEST(Judge, TableOfLoadsForEachKind)
{
    for (const Row& row : rows) {
        // The expectation and the load are built afresh for each row, and Judge receives the same
        // function table the expectation was parsed against.
        const verify::Judgement judgement = verify::Judge(
            ExpectationOf(row.expectation), LoadOf(row.calls, row.ended), functions, functionCount);
        // The why is printed beside a wrong verdict, since it shows what the judge found.
        EXPECT_EQ(judgement.verdict, row.verdict) << row.name << ": " << judgement.why;
        EXPECT_EQ(judgement.why, row.why) << row.name;
        // A vector comparison, so an extra, missing or reordered evidence line fails just as a
        // wrong one does.
        EXPECT_EQ(judgement.lines, row.lines) << row.name;
    }
}

// A new kind has its judgement shown here: a load that meets it and one that does not.
TEST(Judge, EveryKindHasALoadThatMeetsItAndOneThatDoesNot)
{
    // The pairs of expectation kind and verdict that the rows show. It is a set, so two rows with
    // the same kind and verdict count once and each count below is 0 or 1.
    std::set<std::pair<rules::Expect, Verdict>> shown;
    for (const Row& row : rows)
        shown.insert({ExpectationOf(row.expectation).kind, row.verdict});
    // Walks every expectation word the rules language knows and demands one met row and one unmet
    // row for that word's kind; notJudged rows are not required. A word added to expectationWords
    // without rows in the table fails here, and the message names the word and which side is
    // missing.
    for (std::size_t i = 0; i < rules::expectationWordCount; ++i)
        for (const Verdict verdict : {Verdict::met, Verdict::unmet})
            EXPECT_EQ(shown.count({rules::expectationWords[i].kind, verdict}), 1u)
                << rules::expectationWords[i].word
                << (verdict == Verdict::met ? ": no load meets it" : ": no load breaks it");
}

} // namespace
