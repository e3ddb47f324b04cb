// The hand-written line and timestamp formatting against printf with the formats the log line is
// defined by, byte for byte, including where a line is cut at the end of its buffer; and the shared
// conversion of a second against a fresh conversion of every call, also with two threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "LineFormat.h"
#include "LocalTime.h"
#include "Logger.h"
#include "platform.h"

namespace {

constexpr std::size_t lineBufferSize = Logger::lineBufferSize;
constexpr char timestamp[] = "2009-03-07 14:05:09.042";
constexpr char canary = '\x5a';

const char* ExpectedLevelName(std::int32_t level)
{
    static const char* const names[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL", "NONE "};
    return level >= 0 && level < 7 ? names[level] : "?????";
}

// What snprintf makes of the line, cut to size bytes as it cuts, with the length it stores.
std::string PrintfLine(std::size_t size, const char* stamp, std::int32_t level, std::uint32_t threadId,
                       const char* tag, const char* text)
{
    std::vector<char> buffer(size + 1, '\0');
    std::snprintf(buffer.data(), size, "%s-%5s-%04i-%20s-%s", stamp, ExpectedLevelName(level),
                  static_cast<int>(threadId), tag ? tag : "", text ? text : "");
    return std::string(buffer.data());
}

struct LineCase {
    const char* name;
    std::int32_t level;
    std::uint32_t threadId;
    std::string tag;
    std::string text;
    bool nullTag = false;
    bool nullText = false;
    std::size_t size = lineBufferSize;
    const char* stamp = timestamp;
};

// Formats into a buffer of the case's size followed by a guard area, checks the line against printf
// and that nothing was written past the size.
void ExpectSameAsPrintf(const LineCase& line)
{
    SCOPED_TRACE(line.name);
    const char* tag = line.nullTag ? nullptr : line.tag.c_str();
    const char* text = line.nullText ? nullptr : line.text.c_str();
    std::vector<char> buffer(line.size + 64, canary);
    const std::size_t length =
        FormatLineText(buffer.data(), line.size, line.stamp, line.level, line.threadId, tag, text);

    const std::string expected = PrintfLine(line.size, line.stamp, line.level, line.threadId, tag, text);
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(std::string(buffer.data(), length), expected);
    EXPECT_EQ(buffer[length], '\0');
    for (std::size_t i = line.size; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], canary) << "written past the buffer at " << i;
}

TEST(LineText, WorkedExample)
{
    char buffer[lineBufferSize];
    const std::size_t length = FormatLineText(buffer, sizeof buffer, timestamp, 2, 88, "Radio", "opened");
    EXPECT_EQ(std::string(buffer), "2009-03-07 14:05:09.042-INFO -0088-               Radio-opened");
    EXPECT_EQ(length, 62u);
}

TEST(LineText, SameAsPrintfForFields)
{
    const std::string tag20(20, 'T');
    const LineCase cases[] = {
        {"null tag and text", 3, 5140, "", "", true, true},
        {"empty tag and text", 6, 5140, "", ""},
        {"level below the table", -1, 88, "Radio", "opened"},
        {"level past the table", 7, 88, "Radio", "opened"},
        {"lowest level", INT_MIN, 88, "Radio", "opened"},
        {"highest level", INT_MAX, 88, "Radio", "opened"},
        {"thread 0", 0, 0, "Radio", "opened"},
        {"one digit", 0, 7, "Radio", "opened"},
        {"three digits", 1, 999, "Radio", "opened"},
        {"four digits", 4, 1000, "Radio", "opened"},
        {"largest four digits", 5, 9999, "Radio", "opened"},
        {"five digits", 2, 10000, "Radio", "opened"},
        {"largest positive", 2, 2147483647u, "Radio", "opened"},
        {"2^31 prints negative", 2, 2147483648u, "Radio", "opened"},
        {"-1", 2, 4294967295u, "Radio", "opened"},
        {"-10", 2, 4294967286u, "Radio", "opened"},
        {"-100", 2, 4294967196u, "Radio", "opened"},
        {"-1000", 2, 4294966296u, "Radio", "opened"},
        {"tag of 19", 2, 88, std::string(19, 'g'), "x"},
        {"tag of 20", 2, 88, tag20, "x"},
        {"tag of 21", 2, 88, tag20 + "!", "x"},
        {"long tag", 2, 88, std::string(300, 'L'), "x"},
        {"percent signs and line ends", 2, 88, "%s%n", "100% %d\r\n%s"},
        {"empty timestamp", 2, 88, "Radio", "opened", false, false, lineBufferSize, ""},
        {"long timestamp", 2, 88, "Radio", "opened", false, false, lineBufferSize,
         "2009-03-07 14:05:09.042+0100"},
    };
    for (const LineCase& line : cases)
        ExpectSameAsPrintf(line);
}

TEST(LineText, CutAtTheBufferLikePrintf)
{
    // With a four-digit thread and a tag of at most 20, the parts before the text take 56 characters.
    constexpr std::size_t prefix = 56;
    const std::size_t room = lineBufferSize - 1 - prefix; // the longest text that fits whole
    std::vector<LineCase> cases = {
        {"text one short of the bound", 2, 88, "Radio", std::string(room - 1, 'a')},
        {"text filling the buffer", 2, 88, "Radio", std::string(room, 'b')},
        {"text one past", 2, 88, "Radio", std::string(room + 1, 'c')},
        {"text two past", 2, 88, "Radio", std::string(room + 2, 'd')},
        {"text far past", 2, 88, "Radio", std::string(3 * lineBufferSize, 'e')},
        {"tag ending at the bound", 2, 88, std::string(lineBufferSize - 1 - (prefix - 20), 'f'), ""},
        {"tag past the bound", 2, 88, std::string(lineBufferSize + 100, 'g'), "lost"},
        {"negative thread, text past", 2, 4294967295u, "Radio", std::string(room + 1, 'h')},
    };
    for (std::size_t size : {1, 2, 10, 23, 24, 25, 30, 35, 56, 57, 61, 62, 63, 64})
        cases.push_back({"small buffer", 2, 88, "Radio", "opened", false, false, size});
    for (const LineCase& line : cases)
        ExpectSameAsPrintf(line);
}

TEST(LineText, EmptyBufferGetsNothing)
{
    char buffer[4] = {canary, canary, canary, canary};
    EXPECT_EQ(FormatLineText(buffer, 0, timestamp, 2, 88, "Radio", "opened"), 0u);
    EXPECT_EQ(buffer[0], canary);
}

std::string PrintfTimestamp(const std::tm* local, std::uint32_t tickCount)
{
    char expected[timestampSize];
    const char* format = "%04u-%02u-%02u %02u:%02u:%02u.%03u";
    if (local && local->tm_year >= -1900 && local->tm_year <= 9999 - 1900)
        std::snprintf(expected, sizeof expected, format, static_cast<unsigned>(local->tm_year + 1900),
                      static_cast<unsigned>(local->tm_mon) + 1u, static_cast<unsigned>(local->tm_mday),
                      static_cast<unsigned>(local->tm_hour), static_cast<unsigned>(local->tm_min),
                      static_cast<unsigned>(local->tm_sec), tickCount % 1000u);
    else
        std::snprintf(expected, sizeof expected, format, 0u, 0u, 0u, 0u, 0u, 0u, 0u);
    return expected;
}


TEST(TimestampText, SameAsPrintf)
{
    struct Case {
        const char* name;
        std::tm local;
        std::uint32_t tickCount;
    };
    std::tm oddMonth = LocalTime(2009, 1, 7, 14, 5, 9);
    oddMonth.tm_mon = 99;
    std::tm negativeDay = LocalTime(2009, 3, 1, 14, 5, 9);
    negativeDay.tm_mday = -1;
    std::tm wideHour = LocalTime(2009, 3, 7, 0, 5, 9);
    wideHour.tm_hour = 123;
    const Case cases[] = {
        {"worked example", LocalTime(2009, 3, 7, 14, 5, 9), 1000042},
        {"first moment of year 0", LocalTime(0, 1, 1, 0, 0, 0), 0},
        {"last moment of year 9999", LocalTime(9999, 12, 31, 23, 59, 59), 999},
        {"year 10000 gives zeros", LocalTime(10000, 1, 1, 0, 0, 0), 42},
        {"year -1 gives zeros", LocalTime(-1, 12, 31, 23, 59, 59), 42},
        {"leap second", LocalTime(2016, 12, 31, 23, 59, 60), 1},
        {"tick at a thousand", LocalTime(2009, 3, 7, 14, 5, 9), 1000},
        {"largest tick", LocalTime(2009, 3, 7, 14, 5, 9), 4294967295u},
        {"three-digit month", oddMonth, 42},
        {"negative day", negativeDay, 42},
        {"three-digit hour", wideHour, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char text[timestampSize];
        std::memset(text, canary, sizeof text);
        FormatTimestampText(text, &c.local, c.tickCount);
        EXPECT_EQ(std::string(text), PrintfTimestamp(&c.local, c.tickCount));
    }
    char text[timestampSize];
    FormatTimestampText(text, nullptr, 42);
    EXPECT_EQ(std::string(text), "0000-00-00 00:00:00.000");
}

// The timestamp of a second as a fresh conversion gives it.
std::string ConvertedTimestamp(std::int64_t seconds, std::uint32_t tickCount)
{
    std::tm local{};
    const bool converted = platform::ToLocalTime(seconds, local);
    return PrintfTimestamp(converted ? &local : nullptr, tickCount);
}

std::string Milliseconds(std::uint32_t tickCount)
{
    char text[4];
    std::snprintf(text, sizeof text, "%03u", tickCount % 1000u);
    return text;
}

std::string TimestampAt(std::int64_t seconds, std::uint32_t tickCount)
{
    char text[timestampSize];
    FormatTimestampAt(text, seconds, tickCount);
    return text;
}

// The last second of 1999 in local time, where the next second changes every field.
std::int64_t LastSecondOf1999()
{
    std::tm local = LocalTime(1999, 12, 31, 23, 59, 59);
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

TEST(TimestampAt, FollowsTheSecondBothWays)
{
    const std::int64_t last = LastSecondOf1999();
    ASSERT_EQ(ConvertedTimestamp(last, 0), "1999-12-31 23:59:59.000");
    const std::int64_t steps[] = {last, last, last + 1, last + 1, last, last + 86400, last + 1, last - 86400};
    std::uint32_t tickCount = 4294967000u;
    for (const std::int64_t seconds : steps) {
        tickCount += 123;
        EXPECT_EQ(TimestampAt(seconds, tickCount), ConvertedTimestamp(seconds, tickCount)) << seconds;
    }
}

TEST(TimestampAt, YearPastTheFieldGivesZerosEveryTime)
{
    // Two days into year 10000 in every time zone; platforms that cannot convert it fail, also zeros.
    const std::int64_t year10000 = 253402300800 + 2 * 86400;
    const std::int64_t ordinary = LastSecondOf1999();
    EXPECT_EQ(TimestampAt(ordinary, 7), ConvertedTimestamp(ordinary, 7));
    EXPECT_EQ(TimestampAt(year10000, 123), "0000-00-00 00:00:00.000");
    EXPECT_EQ(TimestampAt(year10000, 456), "0000-00-00 00:00:00.000");
    EXPECT_EQ(TimestampAt(ordinary, 8), ConvertedTimestamp(ordinary, 8));
}

TEST(TimestampAt, TwoThreadsAcrossASecondChange)
{
    // Each thread alternates between the two seconds, out of step with the other, so the shared
    // conversion changes hands all the time; every timestamp must still be its own second's.
    const std::int64_t first = LastSecondOf1999();
    const std::string seconds[2] = {ConvertedTimestamp(first, 0).substr(0, 20),
                                    ConvertedTimestamp(first + 1, 0).substr(0, 20)};
    constexpr int rounds = 20000;
    std::atomic<int> ready{0};
    int wrong[2] = {0, 0};
    auto run = [&](int thread) {
        ready.fetch_add(1);
        while (ready.load() < 2)
            platform::YieldThread();
        for (int i = 0; i < rounds; ++i) {
            const int which = (i + thread) & 1;
            const std::uint32_t tickCount = static_cast<std::uint32_t>(i);
            if (TimestampAt(first + which, tickCount) != seconds[which] + Milliseconds(tickCount))
                ++wrong[thread];
        }
    };
    std::thread a(run, 0);
    std::thread b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

TEST(FormatTimestamp, IsNowWithTheTickCountsMilliseconds)
{
    const std::int64_t before = platform::CurrentTime();
    const std::uint32_t tickBefore = platform::TickCount();
    char text[timestampSize];
    Logger::FormatTimestamp(text);
    const std::uint32_t tickAfter = platform::TickCount();
    const std::int64_t after = platform::CurrentTime();

    const std::string stamp(text);
    ASSERT_EQ(stamp.size(), timestampSize - 1);
    const std::string second = stamp.substr(0, 20);
    EXPECT_TRUE(second == ConvertedTimestamp(before, 0).substr(0, 20) ||
                second == ConvertedTimestamp(after, 0).substr(0, 20))
        << stamp;
    bool millisecondsFromTick = false;
    for (std::uint32_t tick = tickBefore; !millisecondsFromTick; ++tick) {
        millisecondsFromTick = stamp.substr(20) == Milliseconds(tick);
        if (tick == tickAfter)
            break;
    }
    EXPECT_TRUE(millisecondsFromTick) << stamp << " ticks " << tickBefore << ".." << tickAfter;
}

} // namespace
