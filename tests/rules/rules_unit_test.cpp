// The rules' reader and decisions without a host: what only shows with many threads or odd input.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Rules.h"
#include "RulesWords.h"

namespace {

// Checks the rules reader and RuleSet decisions directly, with no host process. Each reading
// follows one order: LineCount sizes the output arrays, Parse fills them and passes every error to
// a callback along with a context pointer, and FormatError or Describe turn the results into the
// text a user would see. Table rows pair a file's text with the exact lines Understood must return
// for it. The remaining tests check that no message or description fills its buffer, that each
// option affects exactly the calls it should, and that counts stay exact when eight threads decide
// at once.
const rules::Function functions[] = {{"BT_Init", false},
                                     {"BT_SPP_Connect", false},
                                     {"BT_SPP_SendData", false},
                                     {"BT_Exit", true},
                                     {"BT_ListDevices", false}};
// Derived from the array, so a row added to functions is counted with no other edit; every call
// below passes the two together.
constexpr std::size_t functionCount = sizeof functions / sizeof functions[0];

// The result of reading rules with no room for expectations: the rules trimmed to the count Parse
// reports, the Parsed summary, and each error already formatted as text.
struct Read {
    std::vector<rules::Rule> rules;
    rules::Parsed parsed;
    std::vector<std::string> errors;
};

// Reads text through the Parse form that takes no expectation arrays.
// TheTraceBuildReadsExpectationsAndKeepsNone shows that this form still counts expectations and
// reports their errors.
Read ReadRules(const std::string& text)
{
    Read read;
    // One slot per line of the text is the room Parse gets to write rules into; the resize at the
    // end drops the slots no rule used.
    read.rules.resize(rules::LineCount(text.data(), text.size()));
    read.parsed = rules::Parse(
        text.data(), text.size(), functions, functionCount, read.rules.data(), read.rules.size(),
        [](void* context, const rules::Error& error) {
            char what[rules::messageRoom];
            // FormatError is given the buffer's size, so a message longer than messageRoom is cut
            // rather than overrunning; TheLongestMessageOfEachKindFits checks that no real message
            // gets that long.
            rules::FormatError(error, what, sizeof what);
            static_cast<Read*>(context)->errors.push_back(what);
        },
        &read);
    // After this, rules.size() equals parsed.ruleCount, which the decision tests rely on when they
    // require exactly one rule.
    read.rules.resize(read.parsed.ruleCount);
    return read;
}

// What a file means, as the probe's --rules would show it: every error, or each rule and expectation
// described.
std::vector<std::string> Understood(const std::string& text)
{
    // Rules and expectations each get one slot per line, since only the text decides how many of
    // each it holds.
    std::vector<rules::Rule> read(rules::LineCount(text.data(), text.size()));
    std::vector<rules::Expectation> expected(read.size());
    std::vector<std::string> lines;
    const rules::Parsed parsed = rules::Parse(
        text.data(), text.size(), functions, functionCount, read.data(), read.size(), expected.data(),
        expected.size(),
        [](void* context, const rules::Error& error) {
            char what[rules::messageRoom];
            rules::FormatError(error, what, sizeof what);
            static_cast<std::vector<std::string>*>(context)->push_back(what);
        },
        &lines);
    // A file with any error yields its errors alone and no descriptions, so a case's expected
    // lines are either all errors or all descriptions.
    if (parsed.errorCount != 0)
        return lines;
    char description[rules::messageRoom];
    // Rules come first, then expectations, each in file order, then the seed; every case's
    // expected lines follow this order.
    for (std::size_t i = 0; i < parsed.ruleCount; ++i) {
        rules::Describe(read[i], functions, functionCount, description, sizeof description);
        lines.push_back(std::string("rule: ") + description);
    }
    for (std::size_t i = 0; i < parsed.expectationCount; ++i) {
        rules::Describe(expected[i], functions, functionCount, description, sizeof description);
        lines.push_back(std::string("expect: ") + description);
    }
    // Only a seed other than the default is shown, so a file with no seed line adds nothing. "seed
    // 00000000004294967295" shows as "seed 4294967295".
    if (parsed.seed != rules::defaultSeed)
        lines.push_back("seed " + std::to_string(parsed.seed));
    return lines;
}

// One table row. Its name is streamed with a failing comparison to tell which row failed, its text
// is the whole rules file, and understood is what Understood must return for it, in order.
struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> understood;
};

// A comment that fills a line "BT_Init 0 #..." to bytes bytes.
std::string LineOf(std::size_t bytes) { return "BT_Init 0 #" + std::string(bytes - 11, 'x'); }

// Read both as after= and as a seed, so each number reader is checked for refusing it rather than
// landing on 5.
const std::string tooLarge = "18446744073709551621"; // 2^64 + 5: 5 once the sum wraps

// Columns count characters from 1. In the first case '#' is column 1, the space is 2, the three
// two-byte characters are 3 to 5 and the next space is 6, so the 0xFF byte is column 7.
// LineOf(1024) is the 11 bytes of "BT_Init 0 #" plus 1013 x's. The line end, LF or CRLF, is not
// counted, and one byte more is reported at column 1025. Leading zeros never change a value, and
// 0x00000000FFFFFFFF answers -1 as a 32-bit pattern. UTF-16 is recognised even without a byte
// order mark.
const Case grammarEdges[] = {
    // Columns count characters: three two-byte characters before the byte that is not UTF-8.
    {"a column counts characters, not bytes",
     "# \xC3\xA9\xC3\xA9\xC3\xA9 \xFF\n",
     {"line 1, column 7: not UTF-8 text"}},
    {"an overlong two-byte form", "# \xC0\xAF\n", {"line 1, column 3: not UTF-8 text"}},
    {"an overlong three-byte form", "#\xE0\x80\xAF\n", {"line 1, column 2: not UTF-8 text"}},
    {"an overlong four-byte form", "#\xF0\x80\x80\xAF\n", {"line 1, column 2: not UTF-8 text"}},
    {"a surrogate", "#\xED\xA0\x80\n", {"line 1, column 2: not UTF-8 text"}},
    {"past U+10FFFF", "#\xF4\x90\x80\x80\n", {"line 1, column 2: not UTF-8 text"}},
    {"the largest forms of each length are text",
     "BT_Init 0 #\x7F\xDF\xBF\xEF\xBF\xBD\xF4\x8F\xBF\xBF\n",
     {"rule: BT_Init: answers 0"}},
    {"a line of exactly 1024 bytes", LineOf(1024) + "\n", {"rule: BT_Init: answers 0"}},
    {"a line of 1024 bytes and CRLF", LineOf(1024) + "\r\n", {"rule: BT_Init: answers 0"}},
    {"a line of 1025 bytes",
     LineOf(1025) + "\n",
     {"line 1, column 1025: the line is longer than 1024 bytes"}},
    {"a trailing star matches the empty end",
     "BT_ListDevices* 1\nBT_SPP_Connect** 0\n",
     {"rule: BT_ListDevices: answers 1", "rule: BT_SPP_Connect: answers 0"}},
    {"leading zeros, in every number",
     "BT_Init 0000000000007 after=0000000000001 delay=000600000\n"
     "BT_SPP_Connect -0000002147483648 every=" +
         std::string(900, '0') +
         "3\n"
         "BT_ListDevices 0x00000000FFFFFFFF probability=0001.0\n"
         "seed 00000000004294967295\n",
     {"rule: BT_Init: answers 7, after=1, delay=600000", "rule: BT_SPP_Connect: answers -2147483648, every=3",
      "rule: BT_ListDevices: answers -1, probability=1", "seed 4294967295"}},
    {"a number past 64 bits does not wrap into range",
     "BT_Init 0 after=" + tooLarge + "\nseed " + tooLarge + "\n",
     {"line 1, column 17: after= takes a whole number from 0 to 4294967295",
      "line 2, column 6: seed takes a whole number from 0 to 4294967295"}},
    {"past the range by one, with leading zeros",
     "BT_Init 0 after=000004294967296\nBT_Init 0x0000100000000\n",
     {"line 1, column 17: after= takes a whole number from 0 to 4294967295",
      "line 2, column 9: bad answer \"0x0000100000000\": a signed 32-bit number, in decimal or 0x "
      "hexadecimal, or -"}},
    {"UTF-16 with its byte order mark",
     std::string("\xFF\xFE\x42\0T\0_\0", 8),
     {"line 1, column 1: the file is UTF-16 text (Notepad's \"Unicode\"): save it as UTF-8"}},
    {"UTF-16 without one",
     std::string("B\0T\0_\0", 6),
     {"line 1, column 1: the file is UTF-16 text (Notepad's \"Unicode\"): save it as UTF-8"}},
    {"seed written as an option",
     "seed=42\n",
     {"line 1, column 1: \"seed=42\": write the seed as \"seed 42\", a small s and a space before the "
      "number"}},
    {"seed with a capital",
     "BT_Init 0\nSeed 42\nSEED\n",
     {"line 2, column 1: \"Seed\": write the seed as \"seed 42\", a small s and a space before the number",
      "line 3, column 1: \"SEED\": write the seed as \"seed N\", a small s and a space before the number"}},
    {"lines that end in CR alone",
     "BT_Init 0\rBT_Exit -\r",
     {"line 1, column 10: a line ends in CR alone: save the file with LF or CRLF line ends"}},
    {"a comment that ends in CR alone hides nothing",
     "# rules\rBT_Init 0\r",
     {"line 1, column 8: a line ends in CR alone: save the file with LF or CRLF line ends"}},
};

// The options a message lists, from the words' table: "after=N, ... or delay=MS".
std::string OptionsListed()
{
    // Joins the synopses with ", " and puts " or " before the last one. Three options A, B and C
    // give "A, B or C", and a single option is listed alone.
    std::string list;
    for (std::size_t i = 0; i < rules::optionWordCount; ++i)
        list += (i == 0                            ? ""
                 : i + 1 == rules::optionWordCount ? " or "
                                                   : ", ") +
                std::string(rules::optionWords[i].synopsis);
    return list;
}

// Each mistake a rule, a seed or the file's bytes can hold, with where it is and what it says; the
// trace build's tests show only how such a file is refused. A function: the table's words are read at
// run time, not while the statics start.
std::vector<Case> Mistakes()
{
    // Each row holds one mistake, so each file gives exactly one error. The column points at the
    // start of the word or value at fault: "times=2" is column 19 in "BT_Init 0 times=1 times=2",
    // and the NUL after "BT_Init 0" is column 10. When something is missing, the column is just
    // past the last word, as column 8 for "BT_Init". The oversized file is 65537 newlines, one
    // byte past the limit, and its error carries no line or column.
    return {
        {"a pattern matching nothing", "BT_X* 0\n", {"line 1, column 1: \"BT_X*\" matches no function"}},
        {"digits, then letters",
         "BT_Init 12a\n",
         {"line 1, column 9: bad answer \"12a\": a signed 32-bit number, in decimal or 0x hexadecimal, or "
          "-"}},
        {"an answer past the range by one",
         "BT_Init 2147483648\n",
         {"line 1, column 9: bad answer \"2147483648\": a signed 32-bit number, in decimal or 0x "
          "hexadecimal, "
          "or -"}},
        {"a missing answer",
         "BT_Init\n",
         {"line 1, column 8: an answer is missing: a number, or - for the function's own"}},
        {"an unknown option",
         "BT_Init 0 colour=red\n",
         {"line 1, column 11: unknown option \"colour\": " + OptionsListed()}},
        {"an option without its value",
         "BT_Init 0 colour\n",
         {"line 1, column 11: unknown option \"colour\" (options are name=value): " + OptionsListed()}},
        {"a repeated option", "BT_Init 0 times=1 times=2\n", {"line 1, column 19: times= given twice"}},
        {"a delay past its range",
         "BT_Init 0 delay=600001\n",
         {"line 1, column 17: delay= takes a whole number from 0 to 600000"}},
        {"every of 0",
         "BT_Init 0 every=0\n",
         {"line 1, column 17: every= takes a whole number from 1 to 4294967295"}},
        {"a probability of 0",
         "BT_Init 0 probability=0\n",
         {"line 1, column 23: probability= takes a number above 0 and at most 1, with at most 9 decimals"}},
        {"an answer for BT_Exit",
         "BT_Exit 0\n",
         {"line 1, column 9: \"BT_Exit\" returns nothing: its answer must be -"}},
        {"a second seed", "seed 1\nseed 2\n", {"line 2, column 1: a second seed (the first is on line 1)"}},
        {"a NUL byte", std::string("BT_Init 0\0\n", 11), {"line 1, column 10: a NUL byte"}},
        {"a file larger than 64 KiB", std::string(65537, '\n'), {"the file is larger than 65536 bytes"}},
    };
}

// The expectation words a message lists, from the words' table, so that a new kind is its row alone:
// as synopses ("exactly N, ... or gap-at-least T") or quoted ("\"then\" or \"next\"").
std::string Listed(bool namesRule, bool synopsis)
{
    // Keeps only the rows whose namesRule matches. True gives the forms written after "rule N",
    // such as then and next; false gives those written after a function or pattern.
    std::vector<std::string> words;
    for (std::size_t i = 0; i < rules::expectationWordCount; ++i) {
        const rules::ExpectationWord& row = rules::expectationWords[i];
        if (row.namesRule == namesRule)
            words.push_back(synopsis ? std::string(row.synopsis) : "\"" + std::string(row.word) + "\"");
    }
    std::string list;
    // Joins the same way as OptionsListed: nothing before the first word, commas between the
    // others, and " or " before the last.
    for (std::size_t i = 0; i < words.size(); ++i)
        list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return list;
}

// A function: the table's words are read at run time, not while the statics start.
std::vector<Case> Expectations()
{
    return {
        {"each kind, described",
         "BT_SPP_Connect 0 after=1\n"
         "expect BT_SPP_Connect exactly 2\n"
         "expect BT_SPP_* at-least 1   # a comment\n"
         "expect BT_Init at-most 0001\n"
         "expect BT_ListDevices none\n"
         "expect BT_SPP_* after-init\n"
         "expect BT_* before-exit\n"
         "\texpect  BT_Exit\tbefore-unload\n"
         "expect rule 1 then BT_SPP_Connect|BT_Exit within 2000\n"
         "expect rule 1 then BT_SPP_* within 0000000000005 same-thread\n"
         "expect BT_SPP_SendData after BT_SPP_Connect\n"
         "expect BT_SPP_* after BT_Init|BT_ListDevices\n"
         "expect BT_SPP_Connect gap-at-least 500\n"
         "expect BT_SPP_* gap-at-least 3600000\n"
         "expect rule 1 next BT_SPP_SendData|BT_Exit\n"
         "expect rule 1 next BT_SPP_*\n",
         {"rule: BT_SPP_Connect: answers 0, after=1", "expect: BT_SPP_Connect: exactly 2 calls",
          "expect: BT_SPP_Connect BT_SPP_SendData: at least 1 call in all", "expect: BT_Init: at most 1 call",
          "expect: BT_ListDevices: no call",
          "expect: BT_SPP_Connect BT_SPP_SendData: no call before the first BT_Init",
          "expect: every function: no call after the last BT_Exit",
          "expect: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "expect: after each call rule 1 affected, a call of BT_SPP_Connect or BT_Exit within 2000 ms, on "
          "any "
          "thread",
          "expect: after each call rule 1 affected, a call of BT_SPP_Connect or BT_SPP_SendData within 5 ms, "
          "on "
          "the "
          "same thread",
          "expect: BT_SPP_SendData: no call before the first BT_SPP_Connect",
          "expect: BT_SPP_Connect BT_SPP_SendData: no call before the first BT_Init or BT_ListDevices",
          "expect: BT_SPP_Connect: at least 500 ms from each call to the next",
          "expect: BT_SPP_Connect BT_SPP_SendData: at least 3600000 ms from each call of them to the next",
          "expect: after each call rule 1 affected, the next call on its thread is BT_SPP_SendData or "
          "BT_Exit",
          "expect: after each call rule 1 affected, the next call on its thread is BT_SPP_Connect or "
          "BT_SPP_SendData"}},
        {"every mistake, with its column",
         "expect\n"
         "expect BT_Foo none\n"
         "expect BT_Init sometimes\n"
         "expect BT_Init exactly\n"
         "expect BT_Init none 3\n"
         "expect rule 1 then BT_Init within 10\n"
         "BT_Init 0\n"
         "expect rule 2 then BT_Init within 10\n"
         "expect rule 1 BT_Init within 10\n"
         "expect rule 1 then BT_Init||BT_Exit within 10\n"
         "expect rule 1 then BT_Init within 0\n"
         "expect rule 1 then BT_Init after 10\n"
         "expect rule 1 then BT_Init within 10 same_thread\n"
         "expect rule 1 then BT_Init within 10 same-thread now\n"
         "expect BT_Init at-least 4294967296\n"
         "expect BT_Init after\n"
         "expect BT_Init after BT_Foo|BT_Exit\n"
         "expect BT_Init after BT_Exit now\n"
         "expect BT_Init gap-at-least\n"
         "expect BT_Init gap-at-least 0\n"
         "expect BT_Init gap-at-least 3600001\n"
         "expect BT_Init gap-at-least 10ms\n"
         "expect rule 1 next\n"
         "expect rule 1 next BT_Exit|\n"
         "expect rule 1 next BT_Exit within 10\n"
         "expect rule 1 after BT_Exit\n"
         "expect BT_Init next BT_Exit\n",
         {"line 1, column 7: expect takes a function or pattern and what must hold, or rule N " +
              Listed(true, true),
          "line 2, column 8: unknown function \"BT_Foo\"",
          "line 3, column 16: unknown expectation \"sometimes\": " + Listed(false, true),
          "line 4, column 23: exactly takes a whole number from 0 to 4294967295",
          "line 5, column 21: unexpected \"3\" after the expectation",
          "line 6, column 13: there is no rule above this line to name",
          "line 8, column 13: rule takes the number of a rule above this line, from 1 to 1",
          "line 9, column 15: expected " + Listed(true, false) +
              " and the functions of which one must follow, not \"BT_Init\"",
          "line 10, column 28: a name is missing",
          "line 11, column 35: within takes a whole number of milliseconds from 1 to 3600000",
          "line 12, column 28: expected \"within\" and a number of milliseconds, not \"after\"",
          "line 13, column 38: unexpected \"same_thread\": only same-thread may follow the time",
          "line 14, column 50: unexpected \"now\" after the expectation",
          "line 15, column 25: at-least takes a whole number from 0 to 4294967295",
          "line 16, column 21: the functions to wait for are missing, as F or F|G",
          "line 17, column 22: unknown function \"BT_Foo\"",
          "line 18, column 30: unexpected \"now\" after the expectation",
          "line 19, column 28: gap-at-least takes a whole number of milliseconds from 1 to 3600000",
          "line 20, column 29: gap-at-least takes a whole number of milliseconds from 1 to 3600000",
          "line 21, column 29: gap-at-least takes a whole number of milliseconds from 1 to 3600000",
          "line 22, column 29: gap-at-least takes a whole number of milliseconds from 1 to 3600000",
          "line 23, column 19: the functions of which one must follow are missing, as F or F|G",
          "line 24, column 28: a name is missing",
          "line 25, column 28: unexpected \"within\" after the expectation",
          "line 26, column 15: expected " + Listed(true, false) +
              " and the functions of which one must follow, not \"after\"",
          "line 27, column 16: unknown expectation \"next\": " + Listed(false, true)}},
    };
}

// Each row is compared as a whole list, so a missing, extra or reordered line fails the row, and
// its name tells which row it was.
TEST(Rules, GrammarEdges)
{
    for (const Case& row : grammarEdges)
        EXPECT_EQ(Understood(row.text), row.understood) << row.name;
}

TEST(Rules, EachMistakeSaysWhereAndWhat)
{
    for (const Case& row : Mistakes())
        EXPECT_EQ(Understood(row.text), row.understood) << row.name;
}

TEST(Rules, Expectations)
{
    for (const Case& row : Expectations())
        EXPECT_EQ(Understood(row.text), row.understood) << row.name;
}

// The longest message of each kind: every piece of the file it quotes is past the quoted length and
// made of bytes shown as \xHH, every number has its most digits. None may fill its room, which would
// mean it was cut.
TEST(Rules, TheLongestMessageOfEachKindFits)
{
    // The 60 bytes are longer than the piece a message quotes, so every quote of them is cut.
    // Written as \xHH, each byte also takes the most room a quoted byte can.
    std::string wide; // 60 bytes, each shown as \xHH
    for (int i = 0; i < 30; ++i)
        wide += "\xC3\xA9";
    // A pattern longer than the quoted piece that matches none of the functions, because no name
    // ends in x.
    const std::string stars = std::string(60, '*') + "x";
    // Twenty digits, a value past the largest 64-bit number, used for the longest refusal each
    // number reader can give.
    const std::string number = "99999999999999999999";
    struct Row {
        const char* kind; // a piece of its message, to tell that the line gave the error meant
        std::string line;
    };
    // Each row is a whole file built to give exactly one error, and none ends in LF. The two size
    // rows use maxFileBytes and maxLineBytes plus one, so they stay one byte past the limits if
    // those change.
    const Row rows[] = {
        {"larger than", std::string(rules::maxFileBytes + 1, '#')},
        {"UTF-16", std::string("\xFF\xFE", 2)},
        {"NUL", std::string("BT_Init 0 \0", 11)},
        {"not UTF-8", "BT_Init 0 \xFF"},
        {"CR alone", "BT_Init 0\rBT_Init 0"},
        {"longer than", std::string(rules::maxLineBytes + 1, 'x')},
        {"write the seed", "SEED:" + wide},
        {"write the seed", "Seed " + wide},
        {"after the seed", "seed 1 " + wide},
        {"seed takes", "seed " + wide},
        {"a second seed", "seed 1\nseed 2"},
        {"unknown function", wide + " 0"},
        {"matches no function", stars + " 0"},
        {"a name is missing", "BT_Init 0\nexpect rule 1 next BT_Init|"},
        {"an answer is missing", "BT_Init"},
        {"bad answer", "BT_Init " + wide},
        {"returns nothing", "BT_Exit 0"},
        {"unknown option", "BT_Init 0 " + wide},
        {"unknown option", "BT_Init 0 " + wide + "=1"},
        {"given twice", "BT_Init 0 probability=1 probability=1"},
        {"= takes", "BT_Init 0 probability=" + wide},
        {"= takes", "BT_Init 0 every=" + number},
        {"expect takes", "expect"},
        {"unknown expectation", "expect BT_Init " + wide},
        {"what must hold is missing", "expect BT_Init"},
        {"takes a whole number", "expect BT_Init at-least " + number},
        {"after the expectation", "expect BT_Init none " + wide},
        {"wait for are missing", "expect BT_Init after"},
        {"unknown function", "expect BT_Init after BT_Exit|" + wide},
        {"milliseconds", "expect BT_Init gap-at-least " + wide},
        {"no rule above", "expect rule 1 then BT_Init within 10"},
        {"rule takes", "BT_Init 0\nexpect rule " + wide},
        {"expected \"then\"", "BT_Init 0\nexpect rule 1 " + wide},
        {"must follow are missing", "BT_Init 0\nexpect rule 1 next"},
        {"expected \"within\"", "BT_Init 0\nexpect rule 1 then BT_Init " + wide},
        {"milliseconds", "BT_Init 0\nexpect rule 1 then BT_Init within " + wide},
        {"only same-thread", "BT_Init 0\nexpect rule 1 then BT_Init within 1 " + wide},
    };
    for (const Row& row : rows) {
        std::vector<rules::Rule> read(rules::LineCount(row.line.data(), row.line.size()));
        std::vector<rules::Error> errors;
        // The form without expectation arrays is enough here, since expectation lines are still
        // checked. The errors are kept unformatted so that their what field can be measured.
        rules::Parse(
            row.line.data(), row.line.size(), functions, functionCount, read.data(), read.size(),
            [](void* context, const rules::Error& error) {
                static_cast<std::vector<rules::Error>*>(context)->push_back(error);
            },
            &errors);
        // Requiring exactly one error means the message checked below is the one the row was built
        // to give, and the kind text confirms it is that error.
        ASSERT_EQ(errors.size(), 1u) << row.kind;
        char message[rules::messageRoom];
        rules::FormatError(errors[0], message, sizeof message);
        EXPECT_NE(std::string(message).find(row.kind), std::string::npos) << message;
        // A text of exactly sizeof - 1 characters fills the array and may have been cut, so every
        // real one must be shorter than that.
        EXPECT_LT(std::strlen(errors[0].what), sizeof errors[0].what - 1) << message;
        // The same bound applied to the formatted message and its messageRoom buffer.
        EXPECT_LT(std::strlen(message), sizeof message - 1) << message;
    }
}

// The longest description of a rule and of each kind of expectation: the most functions the rules
// can name, each with a name longer than any export's (19 characters at most), all but one matched by
// every pattern (all of them would be described as "every function").
TEST(Rules, TheLongestDescriptionOfEachKindFits)
{
    // maxFunctions - 1 names numbered from 10, so each has at least two digits and is at least 24
    // characters long.
    std::vector<std::string> names;
    for (std::size_t f = 0; f + 1 < rules::maxFunctions; ++f)
        names.push_back("BT_Function_Named_Long" + std::to_string(10 + f));
    // Placed last, so BT_Function_* matches every name but this one, while the rule's BT_* still
    // matches them all.
    names.push_back("BT_Init");
    std::vector<rules::Function> many;
    // many holds c_str pointers into names, so names is complete before this loop and must outlive
    // every use of many.
    for (const std::string& name : names)
        many.push_back({name.c_str(), false});
    // Every option at its widest value, then one expectation of each kind, ten in all, each naming
    // BT_Function_*.
    const std::string text = "BT_* -2147483648 after=4294967295 every=4294967295 times=4294967295 "
                             "probability=0.123456789 delay=600000\n"
                             "expect BT_Function_* exactly 4294967295\n"
                             "expect BT_Function_* at-least 4294967295\n"
                             "expect BT_Function_* at-most 4294967295\n"
                             "expect BT_Function_* none\n"
                             "expect BT_Function_* after BT_Function_*\n"
                             "expect BT_Function_* before-exit\n"
                             "expect BT_Function_* before-unload\n"
                             "expect BT_Function_* gap-at-least 3600000\n"
                             "expect rule 1 then BT_Function_* within 3600000 same-thread\n"
                             "expect rule 1 next BT_Function_*\n";
    std::vector<rules::Rule> read(rules::LineCount(text.data(), text.size()));
    std::vector<rules::Expectation> expected(read.size());
    std::size_t errors = 0;
    const rules::Parsed parsed = rules::Parse(
        text.data(), text.size(), many.data(), many.size(), read.data(), read.size(), expected.data(),
        expected.size(), [](void* context, const rules::Error&) { ++*static_cast<std::size_t*>(context); },
        &errors);
    // Any error would leave some kind undescribed, so the test stops here.
    ASSERT_EQ(errors, 0u);
    ASSERT_EQ(parsed.expectationCount, 10u);
    char description[rules::messageRoom];
    // The rule's description must still end with its last option, delay=600000, uncut.
    rules::Describe(read[0], many.data(), many.size(), description, sizeof description);
    EXPECT_LT(std::strlen(description), sizeof description - 1) << description;
    EXPECT_NE(std::string(description).find("delay=600000"), std::string::npos) << description;
    for (std::size_t e = 0; e < parsed.expectationCount; ++e) {
        rules::Describe(expected[e], many.data(), many.size(), description, sizeof description);
        EXPECT_LT(std::strlen(description), sizeof description - 1) << description;
        // Finding the thirty-first name shows that the list of matched functions in each
        // description reaches at least that far.
        EXPECT_NE(std::string(description).find(names[30]), std::string::npos) << description;
    }
}

// Which of 20 calls of one function a rule affects ('x') and which it lets through ('.'), each option
// alone and together; the trace build's tests show that a decision becomes the host's answer.
struct Decisions {
    // The rule line; the test adds the final newline before reading it.
    const char* rule;
    // Twenty characters, one per call in order: x where Decide names a rule, '.' where it names
    // none.
    const char* affected;
};

// after=N lets the first N calls through, every=N affects each Nth call counted after those, and
// times=N stops after N affected calls. With after=2 every=3 times=3, calls 1 and 2 pass; counting
// from call 3, the third is call 5, then 8 and 11, and after that every call passes. probability=1
// and delay=0 still affect every call.
const Decisions decisions[] = {
    {"BT_Init 0", "xxxxxxxxxxxxxxxxxxxx"},
    {"BT_Init 0 after=3", "...xxxxxxxxxxxxxxxxx"},
    {"BT_Init 0 every=3", "..x..x..x..x..x..x.."},
    {"BT_Init 0 times=2", "xx.................."},
    {"BT_Init 0 probability=1", "xxxxxxxxxxxxxxxxxxxx"},
    {"BT_Init 0 delay=0", "xxxxxxxxxxxxxxxxxxxx"},
    {"BT_Init 0 after=1 times=1 # the second call fails, once", ".x.................."},
    {"BT_Init 0 after=2 every=3 times=3", "....x..x..x........."},
    {"BT_Init -7 every=2 times=3 probability=1 delay=1 after=1", "..x.x.x............."},
};

TEST(Rules, EachOptionAloneAndTogetherAffectsItsExactCalls)
{
    // Collects each option word whose bit is set in some row's given mask. The check after the
    // loop then fails for any option added to optionWords without a row here.
    std::set<std::string> shown;
    for (const Decisions& row : decisions) {
        const Read read = ReadRules(std::string(row.rule) + "\n");
        ASSERT_TRUE(read.errors.empty()) << row.rule;
        ASSERT_EQ(read.rules.size(), 1u) << row.rule;
        for (std::size_t i = 0; i < rules::optionWordCount; ++i)
            if (read.rules[0].given & rules::optionWords[i].bit)
                shown.insert(rules::optionWords[i].word);
        rules::RuleSet* set = rules::RuleSet::Create(read.rules.data(), read.rules.size(), 1, functionCount);
        ASSERT_NE(set, nullptr);
        std::string affected;
        for (int call = 0; call < 20; ++call)
            affected += set->Decide(0).rule ? 'x' : '.';
        EXPECT_EQ(affected, row.affected) << row.rule;
        // The set belongs to the caller and is deleted once its row is done.
        delete set;
    }
    // A new option has its decision shown here.
    for (std::size_t i = 0; i < rules::optionWordCount; ++i)
        EXPECT_EQ(shown.count(rules::optionWords[i].word), 1u)
            << rules::optionWords[i].word << "= has no case";
}

TEST(Rules, TheTraceBuildReadsExpectationsAndKeepsNone)
{
    // The trace build's call: no room for expectations, the rules read all the same.
    const Read read =
        ReadRules("BT_Init 0\nexpect rule 1 then BT_Exit within 10\nexpect BT_Init exactly 1\n");
    EXPECT_TRUE(read.errors.empty());
    EXPECT_EQ(read.parsed.ruleCount, 1u);
    EXPECT_EQ(read.parsed.expectationCount, 2u);
    // An unknown expectation word is still refused by the form that keeps no expectations.
    EXPECT_EQ(ReadRules("expect BT_Init often\n").errors.size(), 1u);
}

TEST(Rules, APatternOfManyStarsIsJudgedAtOnce)
{
    // Matching that went back over every star would take longer than any test runs.
    const Read read = ReadRules(std::string(1000, '*') + "x 0\n" + std::string(500, '*') + "Connect 0\n");
    // The quote stops well short of the thousand stars and ends in "...".
    EXPECT_EQ(read.errors,
              std::vector<std::string>{"line 1, column 1: \"****************************************...\" "
                                       "matches no function"});
    // The 500-star pattern still matches BT_SPP_Connect, so the second line becomes the only rule.
    EXPECT_EQ(read.parsed.ruleCount, 1u);
}

TEST(Rules, EveryErrorOfAFileIsReportedInOrder)
{
    const Read read = ReadRules("BT_Foo 0\nBT_Init 0\nBT_Init x\nseed\n");
    EXPECT_EQ(read.errors, (std::vector<std::string>{
                               "line 1, column 1: unknown function \"BT_Foo\"",
                               "line 3, column 9: bad answer \"x\": a signed 32-bit number, in decimal or 0x "
                               "hexadecimal, or -",
                               "line 4, column 5: seed takes a whole number from 0 to 4294967295"}));
}

TEST(Rules, CountsStayExactWithEightThreadsDeciding)
{
    const Read read = ReadRules("BT_Init 0 every=3\n"
                                "BT_SPP_Connect 0 times=777\n"
                                "BT_SPP_* 0 probability=0.5 times=1000\n");
    ASSERT_TRUE(read.errors.empty());
    rules::RuleSet* set = rules::RuleSet::Create(read.rules.data(), read.rules.size(), 1, functionCount);
    ASSERT_NE(set, nullptr);
    constexpr int threads = 8, calls = 10000;
    // One counter per function, zeroed and incremented from all eight threads; only the first
    // three are used.
    std::atomic<int> affected[functionCount] = {};
    std::vector<std::thread> running;
    // Each thread captures set and affected by reference, and the joins below keep both alive
    // until every thread ends.
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&] {
            for (int i = 0; i < calls; ++i)
                for (std::size_t f = 0; f < 3; ++f)
                    if (set->Decide(f).rule)
                        ++affected[f];
        });
    for (std::thread& thread : running)
        thread.join();
    EXPECT_EQ(affected[0].load(), threads * calls / 3);
    EXPECT_EQ(affected[1].load(), 777 + 1000); // rule 2, then rule 3 for the calls rule 2 let through
    EXPECT_EQ(affected[2].load(), 1000);
    // Deleted only after every thread has joined.
    delete set;
}

} // namespace
