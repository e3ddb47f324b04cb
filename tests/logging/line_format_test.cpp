// The line layout, byte for byte, with the time, tick and thread fixed by the test.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "LineFormat.h"
#include "LocalTime.h"
#include "Logger.h"

namespace {

// This is the same text FormatTimestampText produces for the date in the first test. The line
// tests pass it in so that each line's start is fixed.
const std::string example = "2009-03-07 14:05:09.042";

std::string Timestamp(const std::tm* local, std::uint32_t tickCount)
{
    char timestamp[timestampSize];
    // Filling with '#' makes a missing terminator or a short write show up in the result.
    std::memset(timestamp, '#', sizeof timestamp);
    FormatTimestampText(timestamp, local, tickCount);
    EXPECT_EQ(timestamp[timestampSize - 1], '\0');
    return timestamp;
}

std::string Line(std::int32_t level, std::uint32_t threadId, const char* tag, const char* text)
{
    // The buffer has the logger's real line size, so none of these layout cases is cut short.
    std::vector<char> buffer(Logger::lineBufferSize);
    const std::size_t length =
        FormatLineText(buffer.data(), buffer.size(), example.c_str(), level, threadId, tag, text);
    // The returned length must agree with where the terminator actually lands.
    EXPECT_EQ(length, std::strlen(buffer.data()));
    return buffer.data();
}

TEST(TimestampText, FieldsAndTickMilliseconds)
{
    const std::tm example = LocalTime(2009, 3, 7, 14, 5, 9);
    EXPECT_EQ(Timestamp(&example, 42), "2009-03-07 14:05:09.042");
    // The milliseconds are the tick count modulo 1000, unrelated to the calendar time.
    EXPECT_EQ(Timestamp(&example, 123999), "2009-03-07 14:05:09.999");
    // The largest tick, 4294967295, taken modulo 1000, gives 295.
    EXPECT_EQ(Timestamp(&example, UINT32_MAX), "2009-03-07 14:05:09.295");

    const std::tm lastYear = LocalTime(9999, 12, 31, 23, 59, 59);
    EXPECT_EQ(Timestamp(&lastYear, 1000), "9999-12-31 23:59:59.000");
    const std::tm firstYear = LocalTime(0, 1, 1, 0, 0, 0);
    // Year 0 is still printed as four digits.
    EXPECT_EQ(Timestamp(&firstYear, 7), "0000-01-01 00:00:00.007");
}

TEST(TimestampText, AllZeroWhenLocalTimeIsMissingOrDoesNotFit)
{
    const std::string zero = "0000-00-00 00:00:00.000";
    // With no local time, every field falls back to zeros. Only the text's shape is kept, not even
    // the tick's milliseconds.
    EXPECT_EQ(Timestamp(nullptr, 42), zero);
    const std::tm yearTenThousand = LocalTime(10000, 1, 1, 0, 0, 0);
    EXPECT_EQ(Timestamp(&yearTenThousand, 42), zero);
    const std::tm hugeYear = LocalTime(INT_MAX, 1, 1, 0, 0, 0);
    EXPECT_EQ(Timestamp(&hugeYear, 42), zero);
    const std::tm yearBeforeZero = LocalTime(-1, 1, 1, 0, 0, 0);
    EXPECT_EQ(Timestamp(&yearBeforeZero, 42), zero);
}

struct LineCase {
    const char* what;
    std::int32_t level;
    std::uint32_t threadId;
    const char* tag;
    const char* text;
    std::string expected;
};

class LineText : public testing::TestWithParam<LineCase> {};

TEST_P(LineText, IsExact)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(Line(c.level, c.threadId, c.tag, c.text), c.expected);
}

// A tag that is null or empty still takes the full width of the 20-character right-aligned field.
const std::string spaces20(20, ' ');

INSTANTIATE_TEST_SUITE_P(
    Layout, LineText,
    testing::Values(
        LineCase{"WorkedExample", 2, 88, "Radio", "opened",
                 example + "-INFO -0088-               Radio-opened"},
        LineCase{"NullTagAndText", 3, 5140, nullptr, nullptr, example + "-WARN -5140-" + spaces20 + "-"},
        LineCase{"EmptyTagAndText", 3, 5140, "", "", example + "-WARN -5140-" + spaces20 + "-"},
        LineCase{"TagOfTwentyFillsItsField", 4, 1234, "ABCDEFGHIJKLMNOPQRST", "x",
                 example + "-ERROR-1234-ABCDEFGHIJKLMNOPQRST-x"},
        LineCase{"LongerTagIsWrittenWhole", 0, 1234, "ABCDEFGHIJKLMNOPQRSTUVWXY", "x",
                 example + "-TRACE-1234-ABCDEFGHIJKLMNOPQRSTUVWXY-x"},
        LineCase{"TwoDigitThread", 1, 42, "t", "x", example + "-DEBUG-0042-                   t-x"},
        LineCase{"SingleDigitThread", 1, 2, "t", "x", example + "-DEBUG-0002-                   t-x"},
        LineCase{"FiveDigitThread", 5, 12345, "t", "x", example + "-FATAL-12345-                   t-x"},
        LineCase{"SevenDigitThread", 6, 1234567, "t", "x", example + "-NONE -1234567-                   t-x"},
        LineCase{"TextKeepsLineEnds", 2, 88, "t", "a\r\nb",
                 example + "-INFO -0088-                   t-a\r\nb"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.what); });

TEST(LevelField, EveryLevelIsFiveCharacters)
{
    const char* const names[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL", "NONE "};
    for (std::int32_t level = 0; level < 7; ++level) {
        SCOPED_TRACE(level);
        // The logger's own table must hold exactly five characters per level, the width the layout
        // depends on.
        EXPECT_EQ(std::strlen(levelNames[level]), 5u);
        EXPECT_EQ(Line(level, 88, "t", "x"), example + "-" + names[level] + "-0088-                   t-x");
    }
}

TEST(LevelField, OutOfRangeLevelsPrintQuestionMarks)
{
    for (std::int32_t level : {-1, 7, 8, 1000, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(level);
        // Any level outside 0..6, including both int32 extremes, prints five question marks
        // instead of a name.
        EXPECT_EQ(Line(level, 88, "t", "x"), example + "-?????"
                                                       "-0088-                   t-x");
    }
}

// A buffer with a guard area behind the part handed to the formatter.
class BoundedLine : public testing::Test {
protected:
    static constexpr char guard = '\x5a';
    static constexpr std::size_t guardSize = 64;

    std::size_t Format(std::size_t size, const char* tag, const char* text)
    {
        // The whole vector, including the part handed to the formatter, starts as guard bytes.
        // Anything the formatter touches beyond size therefore shows.
        buffer.assign(size + guardSize, guard);
        return FormatLineText(buffer.data(), size, example.c_str(), 2, 88, tag, text);
    }

    bool GuardIntact(std::size_t size) const
    {
        for (std::size_t i = size; i < buffer.size(); ++i)
            if (buffer[i] != guard)
                return false;
        return true;
    }

    std::vector<char> buffer;
};

TEST_F(BoundedLine, SmallBuffersKeepTheStartAndTheZero)
{
    const std::string full = example + "-INFO -0088-               Radio-opened";
    // The line is 23 timestamp characters, a dash, 5 for the level, a dash, 4 for the thread, a
    // dash, 20 for the tag, a dash and 6 for the text: 62 in all.
    ASSERT_EQ(full.size(), 62u);
    for (std::size_t size : {1u, 2u, 10u, 24u, 56u, 62u, 63u, 64u, 200u}) {
        SCOPED_TRACE(size);
        const std::size_t length = Format(size, "Radio", "opened");
        // The line fits in at most size - 1 characters plus the zero. Size 1 keeps nothing, size
        // 62 drops the last character, and size 63 and above keep the whole line.
        const std::string expected = full.substr(0, size - 1);
        EXPECT_EQ(length, expected.size());
        EXPECT_EQ(std::string(buffer.data()), expected);
        EXPECT_TRUE(GuardIntact(size));
    }
}

TEST_F(BoundedLine, ZeroSizeWritesNothing)
{
    // With size 0 there is not even room for a terminator, so no byte at all may change.
    EXPECT_EQ(Format(0, "Radio", "opened"), 0u);
    EXPECT_TRUE(GuardIntact(0));
}

TEST_F(BoundedLine, OverlongTextIsCutAtTheLineBufferEnd)
{
    const std::string text(40000, 'x');
    const std::size_t length = Format(Logger::lineBufferSize, "Radio", text.c_str());
    ASSERT_EQ(length, Logger::lineBufferSize - 1);
    EXPECT_EQ(buffer[Logger::lineBufferSize - 1], '\0');
    const std::string line(buffer.data());
    EXPECT_EQ(line,
              example + "-INFO -0088-               Radio-" + text.substr(0, Logger::lineBufferSize - 57));
    EXPECT_TRUE(GuardIntact(Logger::lineBufferSize));
}

TEST_F(BoundedLine, TagLongerThanTheBufferIsCutAndNoTextFollows)
{
    const std::string tag(40000, 'T');
    const std::size_t length = Format(Logger::lineBufferSize, tag.c_str(), "after");
    ASSERT_EQ(length, Logger::lineBufferSize - 1);
    const std::string line(buffer.data());
    // Everything before the tag is 35 characters, so the tag takes the remaining lineBufferSize -
    // 36. No dash or text fits after it.
    EXPECT_EQ(line, example + "-INFO -0088-" + tag.substr(0, Logger::lineBufferSize - 36));
    EXPECT_TRUE(GuardIntact(Logger::lineBufferSize));
}

} // namespace
