/*
 * The word tables the rules grammar reads: options, written as word=value, and expectations. Each
 * option entry gives the Rule field it sets, its bounds and an OptionValue, a triple of lambdas
 * that reads, describes and shows its value. Each expectation entry gives its kind, what follows
 * it and a function that writes its sentence. Two shared OptionValues serve the options: whole
 * numbers checked against the entry's least and most, and probabilities in billionths. The table
 * counts are taken from the array sizes.
 */
#include "RulesWords.h"

namespace rules {

namespace {

// The value is stored only after ReadNumber has accepted it within the entry's least and most. On
// any failure, value is left untouched.
const OptionValue wholeNumber{
    [](Span text, const OptionWord& option, std::uint32_t& value) {
        std::uint64_t number = 0;
        if (!ReadNumber(text, option.least, option.most, number))
            return false;
        value = static_cast<std::uint32_t>(number);
        return true;
    },
    [](Text& text, const OptionWord& option) {
        text.Append("a whole number from ")
            .AppendNumber(option.least)
            .Append(" to ")
            .AppendNumber(option.most);
    },
    [](Text& text, std::uint32_t value) { text.AppendNumber(value); },
};

// The entry's least and most are ignored here, and the table gives 0 and 0. ReadProbability keeps
// its own range, above 0 and at most 1. For example, "0.25" gives 250000000.
const OptionValue probability{
    [](Span text, const OptionWord&, std::uint32_t& value) { return ReadProbability(text, value); },
    [](Text& text, const OptionWord&) {
        text.Append("a number above 0 and at most 1, with at most 9 decimals");
    },
    [](Text& text, std::uint32_t value) { text.AppendProbability(value); },
};

// Clearing the lowest set bit leaves something only when two or more bits are set. 0b0110 & 0b0101
// is 0b0100, so true. 0b0100 & 0b0011 is 0, so false, and so is an empty set.
bool Several(std::uint32_t set) { return (set & (set - 1)) != 0; }

// ": exactly 2 calls in all", for the kinds that count calls.
void DescribeCount(Text& text, const char* bound, const Expectation& expectation)
{
    text.Append(bound);
    // For none, the count is not read. For exactly with count 1 over two functions, the text is ":
    // exactly 1 call in all".
    if (expectation.kind == Expect::none)
        text.Append("no call");
    else
        text.AppendNumber(expectation.count).Append(expectation.count == 1 ? " call" : " calls");
    if (Several(expectation.functions))
        text.Append(" in all");
}

void DescribeAfter(Text& text, const Expectation& expectation, FunctionTable table)
{
    text.Append(": no call before the first ")
        .AppendFunctions(expectation.awaited, table.functions, table.count, " or ");
}

} // namespace

// after may be 0, while every and times start at 1. delay is capped by maxDelayMilliseconds. The
// probability entry's bounds go unused.
const OptionWord optionWords[] = {
    {"after", afterGiven, &Rule::after, 0, 0xFFFFFFFFu, &wholeNumber, "after=N"},
    {"every", everyGiven, &Rule::every, 1, 0xFFFFFFFFu, &wholeNumber, "every=N"},
    {"times", timesGiven, &Rule::times, 1, 0xFFFFFFFFu, &wholeNumber, "times=N"},
    {"probability", probabilityGiven, &Rule::probability, 0, 0, &probability, "probability=P"},
    {"delay", delayGiven, &Rule::delayMilliseconds, 0, maxDelayMilliseconds, &wholeNumber, "delay=MS"},
};
const std::size_t optionWordCount = sizeof optionWords / sizeof optionWords[0];

// after-init takes no value and carries "BT_Init" where the other entries give null. It shares
// DescribeAfter with after, so both are described by the awaited set.
const ExpectationWord expectationWords[] = {
    {"exactly", Expect::exactly, ExpectationValue::count, false, nullptr, "exactly N",
     [](Text& text, const Expectation& expectation, FunctionTable) {
         DescribeCount(text, ": exactly ", expectation);
     }},
    {"at-least", Expect::atLeast, ExpectationValue::count, false, nullptr, "at-least N",
     [](Text& text, const Expectation& expectation, FunctionTable) {
         DescribeCount(text, ": at least ", expectation);
     }},
    {"at-most", Expect::atMost, ExpectationValue::count, false, nullptr, "at-most N",
     [](Text& text, const Expectation& expectation, FunctionTable) {
         DescribeCount(text, ": at most ", expectation);
     }},
    {"none", Expect::none, ExpectationValue::nothing, false, nullptr, "none",
     [](Text& text, const Expectation& expectation, FunctionTable) {
         DescribeCount(text, ": ", expectation);
     }},
    {"after-init", Expect::after, ExpectationValue::nothing, false, "BT_Init", "after-init", DescribeAfter},
    {"after", Expect::after, ExpectationValue::functions, false, nullptr, "after F", DescribeAfter},
    {"before-exit", Expect::beforeExit, ExpectationValue::nothing, false, nullptr, "before-exit",
     [](Text& text, const Expectation&, FunctionTable) { text.Append(": no call after the last BT_Exit"); }},
    {"before-unload", Expect::beforeUnload, ExpectationValue::nothing, false, nullptr, "before-unload",
     [](Text& text, const Expectation&, FunctionTable) {
         text.Append(": a call after the last BT_Init, and then the library unloaded");
     }},
    {"gap-at-least", Expect::gap, ExpectationValue::milliseconds, false, nullptr, "gap-at-least T",
     [](Text& text, const Expectation& expectation, FunctionTable) {
         // With several functions, the text says the gap runs from each call of any of them to the
         // next.
         text.Append(": at least ")
             .AppendNumber(expectation.gapMilliseconds)
             .Append(Several(expectation.functions) ? " ms from each call of them to the next"
                                                    : " ms from each call to the next");
     }},
    {"then", Expect::reaction, ExpectationValue::reaction, true, nullptr, "then F within T",
     [](Text& text, const Expectation& expectation, FunctionTable table) {
         text.Append("after each call rule ").AppendNumber(expectation.rule).Append(" affected, a call of ");
         text.AppendFunctions(expectation.functions, table.functions, table.count, " or ")
             .Append(" within ")
             .AppendNumber(expectation.withinMilliseconds)
             .Append(expectation.sameThread ? " ms, on the same thread" : " ms, on any thread");
     }},
    {"next", Expect::next, ExpectationValue::next, true, nullptr, "next F",
     [](Text& text, const Expectation& expectation, FunctionTable table) {
         text.Append("after each call rule ")
             .AppendNumber(expectation.rule)
             .Append(" affected, the next call on its thread is ")
             .AppendFunctions(expectation.functions, table.functions, table.count, " or ");
     }},
};
const std::size_t expectationWordCount = sizeof expectationWords / sizeof expectationWords[0];

} // namespace rules
