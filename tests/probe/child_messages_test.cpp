// What the probe's child writes, read back as its parent reads it: every kind of message, every step
// and the messages that carry more than text, so that a change to one side alone fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ChildMessages.h"

namespace {

// The number of functions the order is computed for: call indexes 0 to 14 have a place, 15 does
// not.
constexpr unsigned calls = 15;

TEST(ChildMessages, EveryKindIsReadBackWithItsText)
{
    // Seven kinds, each written by ChildLine and read back by ReadChildMessage, with text holding
    // spaces and a comma intact.
    const ChildKind kinds[] = {ChildKind::step, ChildKind::loaded,     ChildKind::loadFailed,
                               ChildKind::call, ChildKind::unresolved, ChildKind::problem,
                               ChildKind::crash};
    std::set<std::string> words;
    for (ChildKind kind : kinds) {
        const std::string line = ChildLine(kind, "its text, with spaces");
        SCOPED_TRACE(line);
        const ChildMessage message = ReadChildMessage(line);
        EXPECT_EQ(message.kind, kind);
        EXPECT_EQ(message.text, "its text, with spaces");
        words.insert(ChildKindWord(kind));
    }
    // There are seven distinct words only if no two kinds share one, and none may be empty.
    EXPECT_EQ(words.size(), sizeof kinds / sizeof kinds[0]) << "two kinds share a word";
    EXPECT_EQ(words.count(""), 0u);
}

TEST(ChildMessages, EveryStepTheChildSaysIsReadBackInTheChildsOrder)
{
    struct Case {
        ChildStepName name;
        unsigned call;
    };
    // In the order the child takes them.
    const Case steps[] = {{ChildStepName::load, 0},  {ChildStepName::call, 0},  {ChildStepName::call, 9},
                          {ChildStepName::call, 14}, {ChildStepName::after, 0}, {ChildStepName::unload, 0},
                          {ChildStepName::exit, 0}};
    // start is not among the cases but gives the baseline, so load must already order after it;
    // calls 0, 9 and 14 cover the first, a middle and the last index.
    int before = ChildStepOrder({ChildStepName::start, 0}, calls);
    for (const Case& c : steps) {
        const std::string line = ChildStepLine(c.name, c.call);
        SCOPED_TRACE(line);
        const ChildMessage message = ReadChildMessage(line);
        ASSERT_EQ(message.kind, ChildKind::step);
        // Each line goes through ChildStepLine, ReadChildMessage, ReadChildStep and
        // ChildStepOrder, and the order must rise strictly with every step.
        const ChildStep step = ReadChildStep(message.text);
        EXPECT_EQ(step.name, c.name);
        EXPECT_EQ(step.call, c.call);
        const int order = ChildStepOrder(step, calls);
        EXPECT_GT(order, before);
        before = order;
    }
}

TEST(ChildMessages, ACallsOutcomeAndAFunctionThatDidNotResolveKeepTheirIndexAndText)
{
    struct Case {
        std::string line;
        ChildKind kind;
        unsigned index;
        bool asExpected;
        std::string text;
    };
    // A call line carries its index, whether it went as expected, and its text; an unresolved line
    // carries index and text only, and reads back with asExpected false.
    const Case cases[] = {
        {ChildCallLine(0, true, "1"), ChildKind::call, 0, true, "1"},
        {ChildCallLine(14, false, "1, and it wrote through its first argument"), ChildKind::call, 14, false,
         "1, and it wrote through its first argument"},
        {ChildUnresolvedLine(6, "The specified procedure could not be found."), ChildKind::unresolved, 6,
         false, "The specified procedure could not be found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ChildMessage message = ReadChildMessage(c.line);
        ASSERT_EQ(message.kind, c.kind);
        // ReadChildCall takes the kind, so one reader serves both call and unresolved lines.
        const ChildCall call = ReadChildCall(message.kind, message.text);
        EXPECT_EQ(call.index, c.index);
        EXPECT_EQ(call.asExpected, c.asExpected);
        EXPECT_EQ(call.text, c.text);
    }
}

TEST(ChildMessages, ACrashSaysOnWhichThreadItCame)
{
    for (bool calling : {true, false}) {
        // The text holds parentheses and hex numbers and must come back whole for both values of
        // calling.
        const std::string line = ChildCrashLine(calling, "access violation (0xC0000005) at 0x10001000");
        SCOPED_TRACE(line);
        const ChildMessage message = ReadChildMessage(line);
        ASSERT_EQ(message.kind, ChildKind::crash);
        const ChildCrash crash = ReadChildCrash(message.text);
        EXPECT_EQ(crash.calling, calling);
        EXPECT_EQ(crash.exception, "access violation (0xC0000005) at 0x10001000");
    }
}

TEST(ChildMessages, WhatIsNoMessageOrNoStepIsUnknownAndHasNoPlaceInTheOrder)
{
    // An empty line, a wrong word, a word with different case and plain text all read as unknown.
    for (const char* line : {"", "steps load", "hello world", "Step load"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ReadChildMessage(line).kind, ChildKind::unknown);
    }
    // Each malformed step text, from an empty one to a trailing space or an extra word, reads as
    // unknown with order -1.
    for (const char* text : {"", "call", "call ", "call x", "call 1234", "call -1", "exit ", "start load"}) {
        SCOPED_TRACE(text);
        const ChildStep step = ReadChildStep(text);
        EXPECT_EQ(step.name, ChildStepName::unknown);
        EXPECT_EQ(ChildStepOrder(step, calls), -1);
    }
    // Index 15 equals calls, one past the last function, so it has no order either.
    EXPECT_EQ(ChildStepOrder({ChildStepName::call, calls}, calls), -1) << "a call past the functions";
}

} // namespace
