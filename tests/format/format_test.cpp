// The text of a log line and of its timestamp, byte for byte against lines written out in full,
// including where a line is cut at the end of its buffer; the length count the line is measured with;
// the conversion of a second that calls share,
// also with two threads at once; and the timestamp of now.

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
#include "TextLength.h"
#include "platform.h"

namespace {

constexpr std::size_t lineBufferSize = Logger::lineBufferSize;
const std::string timestamp = "2009-03-07 14:05:09.042";
constexpr char guard = '\x5a';

// Formats into a buffer of size bytes followed by a guard area, and checks the line, its length, its
// terminating zero and that nothing was written past size.
void ExpectLine(const std::string& expected, std::size_t size, const char* stamp, std::int32_t level,
                std::uint32_t threadId, const char* tag, const char* text)
{
    std::vector<char> buffer(size + 64, guard);
    const std::size_t length = FormatLineText(buffer.data(), size, stamp, level, threadId, tag, text);
    ASSERT_EQ(length, expected.size());
    if (size > 0) {
        EXPECT_EQ(std::string(buffer.data(), length), expected);
        EXPECT_EQ(buffer[length], '\0');
    }
    for (std::size_t i = size; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], guard) << "written past the buffer at " << i;
}

TEST(LineText, Layout)
{
    struct Case {
        const char* what;
        std::int32_t level;
        std::uint32_t threadId;
        const char* tag; // may be null
        const char* text;
        std::string afterTimestamp;
    };
    const std::string spaces19(19, ' ');
    const std::string spaces20(20, ' ');
    const auto levelField = [&](const char* name) {
        return std::string("-") + name + "-0088-" + spaces19 + "t-x";
    };
    const auto threadField = [&](const char* digits) {
        return "-INFO -" + std::string(digits) + "-" + spaces19 + "t-x";
    };
    const std::string tag19(19, 'g');
    const std::string tag21 = std::string(20, 'T') + "!";
    const std::string tag300(300, 'L');
    const Case cases[] = {
        {"a line of 62 characters", 2, 88, "Radio", "opened",
         "-INFO -0088-" + std::string(15, ' ') + "Radio-opened"},

        // Tag and text.
        {"null tag and text", 3, 5140, nullptr, nullptr, "-WARN -5140-" + spaces20 + "-"},
        {"empty tag and text", 6, 5140, "", "", "-NONE -5140-" + spaces20 + "-"},
        {"tag of 19", 2, 88, tag19.c_str(), "x", "-INFO -0088- " + tag19 + "-x"},
        {"tag of 20 fills its field", 4, 1234, "ABCDEFGHIJKLMNOPQRST", "x",
         "-ERROR-1234-ABCDEFGHIJKLMNOPQRST-x"},
        {"tag of 21", 2, 88, tag21.c_str(), "x", "-INFO -0088-" + tag21 + "-x"},
        {"tag of 25", 0, 1234, "ABCDEFGHIJKLMNOPQRSTUVWXY", "x", "-TRACE-1234-ABCDEFGHIJKLMNOPQRSTUVWXY-x"},
        {"tag of 300", 2, 88, tag300.c_str(), "x", "-INFO -0088-" + tag300 + "-x"},
        {"percent signs and line ends are plain text", 2, 88, "%s%n", "100% %d\r\n%s",
         "-INFO -0088-" + std::string(16, ' ') + "%s%n-100% %d\r\n%s"},

        // Level: five characters always, "?????" outside the table.
        {"level 0", 0, 88, "t", "x", levelField("TRACE")},
        {"level 1", 1, 88, "t", "x", levelField("DEBUG")},
        {"level 2", 2, 88, "t", "x", levelField("INFO ")},
        {"level 3", 3, 88, "t", "x", levelField("WARN ")},
        {"level 4", 4, 88, "t", "x", levelField("ERROR")},
        {"level 5", 5, 88, "t", "x", levelField("FATAL")},
        {"level 6", 6, 88, "t", "x", levelField("NONE ")},
        {"level -1", -1, 88, "t", "x", levelField("?????")},
        {"level 7", 7, 88, "t", "x", levelField("?????")},
        {"level 8", 8, 88, "t", "x", levelField("?????")},
        {"level 1000", 1000, 88, "t", "x", levelField("?????")},
        {"highest level", INT32_MAX, 88, "t", "x", levelField("?????")},
        {"lowest level", INT32_MIN, 88, "t", "x", levelField("?????")},

        // Thread: signed decimal, at least four characters, zeros after any sign.
        {"thread 0", 2, 0, "t", "x", threadField("0000")},
        {"one digit", 2, 7, "t", "x", threadField("0007")},
        {"two digits", 2, 42, "t", "x", threadField("0042")},
        {"three digits", 2, 999, "t", "x", threadField("0999")},
        {"four digits", 2, 1000, "t", "x", threadField("1000")},
        {"largest of four digits", 2, 9999, "t", "x", threadField("9999")},
        {"five digits", 2, 10000, "t", "x", threadField("10000")},
        {"seven digits", 2, 1234567, "t", "x", threadField("1234567")},
        {"largest positive", 2, 2147483647u, "t", "x", threadField("2147483647")},
        {"2^31 is negative", 2, 2147483648u, "t", "x", threadField("-2147483648")},
        {"-1", 2, 4294967295u, "t", "x", threadField("-001")},
        {"-10", 2, 4294967286u, "t", "x", threadField("-010")},
        {"-100", 2, 4294967196u, "t", "x", threadField("-100")},
        {"-1000", 2, 4294966296u, "t", "x", threadField("-1000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectLine(timestamp + c.afterTimestamp, lineBufferSize, timestamp.c_str(), c.level, c.threadId,
                   c.tag, c.text);
    }

    // Tags and texts around the lengths where their copy changes its steps (4, 8, 16 and 32 bytes),
    // every byte a different one, so that a misplaced piece shows.
    const std::string bytes = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (std::size_t length : {3, 4, 7, 8, 15, 16, 17, 31, 32, 33}) {
        SCOPED_TRACE("tag and text of " + std::to_string(length));
        const std::string piece = bytes.substr(0, length);
        const std::string tagField = std::string(length < 20 ? 20 - length : 0, ' ') + piece;
        ExpectLine(timestamp + "-INFO -0088-" + spaces19 + "t-" + piece, lineBufferSize, timestamp.c_str(), 2,
                   88, "t", piece.c_str());
        ExpectLine(timestamp + "-INFO -0088-" + tagField + "-x", lineBufferSize, timestamp.c_str(), 2, 88,
                   piece.c_str(), "x");
    }

    // The timestamp is copied as given, whatever its length.
    const std::string rest = "-INFO -0088-               Radio-opened";
    ExpectLine(rest, lineBufferSize, "", 2, 88, "Radio", "opened");
    const std::string longer = "2009-03-07 14:05:09.042+0100";
    ExpectLine(longer + rest, lineBufferSize, longer.c_str(), 2, 88, "Radio", "opened");
}

TEST(LineText, CutAtTheBufferEndKeepingTheZero)
{
    struct Case {
        const char* what;
        std::size_t size;
        std::uint32_t threadId;
        std::string tag;
        std::string text;
        std::string wholeLine;
    };
    const std::string radio = timestamp + "-INFO -0088-               Radio-";
    const std::string example = radio + "opened";
    // With a four-digit thread and a tag of at most 20, the parts before the text take 56 characters.
    constexpr std::size_t room = lineBufferSize - 1 - 56; // the longest text that fits whole
    const std::string fits(room - 1, 'a');
    const std::string fills(room, 'b');
    const std::string onePast(room + 1, 'c');
    const std::string twoPast(room + 2, 'd');
    const std::string farPast(3 * lineBufferSize, 'e');
    const std::string tagToTheEnd(lineBufferSize - 1 - 36, 'f');
    const std::string tagPast(lineBufferSize + 100, 'g');
    const std::string negativePast(room + 1, 'h');

    std::vector<Case> cases = {
        {"text one short of the end", lineBufferSize, 88, "Radio", fits, radio + fits},
        {"text filling the buffer", lineBufferSize, 88, "Radio", fills, radio + fills},
        {"text one past", lineBufferSize, 88, "Radio", onePast, radio + onePast},
        {"text two past", lineBufferSize, 88, "Radio", twoPast, radio + twoPast},
        {"text far past", lineBufferSize, 88, "Radio", farPast, radio + farPast},
        {"tag whose separator ends the buffer", lineBufferSize, 88, tagToTheEnd, "",
         timestamp + "-INFO -0088-" + tagToTheEnd + "-"},
        {"tag past the end, no text follows", lineBufferSize, 88, tagPast, "lost",
         timestamp + "-INFO -0088-" + tagPast + "-lost"},
        {"negative thread, text past", lineBufferSize, 4294967295u, "Radio", negativePast,
         timestamp + "-INFO --001-               Radio-" + negativePast},
    };
    // The 62-character line in buffers around its own parts; 0 bytes take nothing, not even the zero.
    for (std::size_t size : {0, 1, 2, 10, 23, 24, 25, 30, 35, 56, 57, 61, 62, 63, 64, 200})
        cases.push_back({"small buffer", size, 88, "Radio", "opened", example});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", size " + std::to_string(c.size));
        const std::string expected = c.size == 0 ? "" : c.wholeLine.substr(0, c.size - 1);
        ExpectLine(expected, c.size, timestamp.c_str(), 2, c.threadId, c.tag.c_str(), c.text.c_str());
    }
}

TEST(TimestampText, Layout)
{
    struct Case {
        const char* what;
        std::tm local;
        std::uint32_t tickCount;
        const char* expected;
    };
    const std::tm example = LocalTime(2009, 3, 7, 14, 5, 9);
    std::tm wideMonth = example;
    wideMonth.tm_mon = 99;
    std::tm negativeDay = example;
    negativeDay.tm_mday = -1;
    std::tm wideHour = example;
    wideHour.tm_hour = 123;
    const char* const zeros = "0000-00-00 00:00:00.000";
    const Case cases[] = {
        {"a plain second", example, 42, "2009-03-07 14:05:09.042"},
        // The milliseconds are the tick count modulo 1000, unrelated to the calendar time.
        {"tick past a thousand", example, 123999, "2009-03-07 14:05:09.999"},
        {"tick of a whole thousand", example, 1000, "2009-03-07 14:05:09.000"},
        {"largest tick", example, 4294967295u, "2009-03-07 14:05:09.295"},
        {"first moment of year 0", LocalTime(0, 1, 1, 0, 0, 0), 7, "0000-01-01 00:00:00.007"},
        {"last moment of year 9999", LocalTime(9999, 12, 31, 23, 59, 59), 999, "9999-12-31 23:59:59.999"},
        {"leap second", LocalTime(2016, 12, 31, 23, 59, 60), 1, "2016-12-31 23:59:60.001"},
        // Fields out of their ranges are written whole and the text is cut at the buffer's end.
        {"three-digit month", wideMonth, 42, "2009-100-07 14:05:09.04"},
        {"negative day, written unsigned", negativeDay, 42, "2009-03-4294967295 14:0"},
        {"three-digit hour", wideHour, 42, "2009-03-07 123:05:09.04"},
        // A year that does not fit its four digits gives zeros throughout, milliseconds too.
        {"year 10000", LocalTime(10000, 1, 1, 0, 0, 0), 42, zeros},
        {"largest year", LocalTime(INT_MAX, 1, 1, 0, 0, 0), 42, zeros},
        {"year -1", LocalTime(-1, 12, 31, 23, 59, 59), 42, zeros},
    };
    const auto format = [](const std::tm* local, std::uint32_t tickCount) {
        char text[timestampSize];
        std::memset(text, '#', sizeof text);
        FormatTimestampText(text, local, tickCount);
        EXPECT_EQ(text[timestampSize - 1], '\0');
        return std::string(text, timestampSize - 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(format(&c.local, c.tickCount), c.expected);
    }
    // No local time at all: the conversion failed.
    EXPECT_EQ(format(nullptr, 42), zeros);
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
    const struct {
        std::int64_t seconds;
        std::uint32_t tickCount;
        const char* expected;
    } steps[] = {
        {last, 4294967123u, "1999-12-31 23:59:59.123"}, {last, 4294967246u, "1999-12-31 23:59:59.246"},
        {last + 1, 369, "2000-01-01 00:00:00.369"},     {last + 1, 492, "2000-01-01 00:00:00.492"},
        {last, 615, "1999-12-31 23:59:59.615"},         {last + 86400, 738, "2000-01-01 23:59:59.738"},
        {last + 1, 861, "2000-01-01 00:00:00.861"},     {last - 86400, 984, "1999-12-30 23:59:59.984"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(TimestampAt(step.seconds, step.tickCount), step.expected) << step.seconds - last;
}

TEST(TimestampAt, YearPastTheFieldGivesZerosEveryTime)
{
    // Two days into year 10000 in every time zone; platforms that cannot convert it fail, also zeros.
    const std::int64_t year10000 = 253402300800 + 2 * 86400;
    const std::int64_t ordinary = LastSecondOf1999();
    EXPECT_EQ(TimestampAt(ordinary, 7), "1999-12-31 23:59:59.007");
    EXPECT_EQ(TimestampAt(year10000, 123), "0000-00-00 00:00:00.000");
    EXPECT_EQ(TimestampAt(year10000, 456), "0000-00-00 00:00:00.000");
    EXPECT_EQ(TimestampAt(ordinary, 8), "1999-12-31 23:59:59.008");
}

std::string Milliseconds(std::uint32_t tickCount)
{
    char text[4];
    std::snprintf(text, sizeof text, "%03u", tickCount % 1000u);
    return text;
}

TEST(TimestampAt, TwoThreadsAcrossASecondChange)
{
    // Each thread alternates between the two seconds, out of step with the other, so the shared
    // conversion changes hands all the time; every timestamp must still be its own second's.
    // Both threads fill the entry all the time; a reader that skips its second look at the sequence
    // shows here only natively, and under Wine in the test below, where readers hit the entry while
    // it is refilled.
    const std::int64_t first = LastSecondOf1999();
    const std::string seconds[2] = {"1999-12-31 23:59:59.", "2000-01-01 00:00:00."};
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

TEST(TimestampAt, ReadersOfOneSecondWhileAnotherThreadRefillsTheEntry)
{
    // One thread alternates between two seconds, so it fills the shared entry on every call; the
    // others ask for the first second only, and mostly find it in the entry, so they read it while it
    // is being refilled. A reader that does not check the sequence again after reading takes the
    // first second's number with some of the other second's text.
    const std::int64_t first = LastSecondOf1999();
    const std::string expected = "1999-12-31 23:59:59.";
    constexpr int readers = 3;
    constexpr int rounds = 300000;
    std::atomic<bool> writing{true};
    std::atomic<int> ready{0};
    int wrong[readers] = {};
    std::vector<std::thread> threads;
    for (int reader = 0; reader < readers; ++reader)
        threads.emplace_back([&, reader] {
            ready.fetch_add(1);
            for (std::uint32_t tickCount = 0; writing.load(std::memory_order_relaxed); ++tickCount)
                if (TimestampAt(first, tickCount) != expected + Milliseconds(tickCount))
                    ++wrong[reader];
        });
    while (ready.load() < readers)
        platform::YieldThread();
    int writerWrong = 0;
    for (int i = 0; i < rounds; ++i) {
        const int which = i & 1;
        const std::string stamp = TimestampAt(first + which, 7);
        if (stamp != (which ? "2000-01-01 00:00:00.007" : "1999-12-31 23:59:59.007"))
            ++writerWrong;
    }
    writing = false;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(writerWrong, 0);
    for (int reader = 0; reader < readers; ++reader)
        EXPECT_EQ(wrong[reader], 0) << "reader " << reader;
}

// The system's own tick count, read without the library's seam where the system has one to read.
std::uint32_t SystemTickCount()
{
#ifdef _WIN32
    return GetTickCount();
#else
    return platform::TickCount();
#endif
}

// "YYYY-MM-DD hh:mm:ss." of a calendar time, as strftime writes it.
std::string SecondText(std::int64_t seconds)
{
    std::tm local{};
    if (!platform::ToLocalTime(seconds, local))
        return "conversion failed";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.", &local);
    return text;
}

// The calendar time as the C runtime gives it, read without the library's seam.
std::int64_t RuntimeTime()
{
#ifdef _WIN32
    return _time64(nullptr);
#else
    return static_cast<std::int64_t>(std::time(nullptr));
#endif
}

TEST(FormatTimestamp, IsNowWithTheTickCountsMilliseconds)
{
    const std::int64_t before = RuntimeTime();
    const std::uint32_t tickBefore = SystemTickCount();
    char text[timestampSize];
    Logger::FormatTimestamp(text);
    const std::uint32_t tickAfter = SystemTickCount();
    const std::int64_t after = RuntimeTime();

    const std::string stamp(text);
    ASSERT_EQ(stamp.size(), timestampSize - 1);
    const std::string second = stamp.substr(0, 20);
    // On Windows the line's precise clock may name the runtime's next second in its last tick (see
    // CurrentTime.IsTheSecondTheRuntimeGives).
#ifdef _WIN32
    const bool aheadByATick = second == SecondText(after + 1);
#else
    const bool aheadByATick = false;
#endif
    EXPECT_TRUE(second == SecondText(before) || second == SecondText(after) || aheadByATick) << stamp;
    bool millisecondsFromTick = false;
    for (std::uint32_t tick = tickBefore; !millisecondsFromTick; ++tick) {
        millisecondsFromTick = stamp.substr(20) == Milliseconds(tick);
        if (tick == tickAfter)
            break;
    }
    EXPECT_TRUE(millisecondsFromTick) << stamp << " ticks " << tickBefore << ".." << tickAfter;
}

// The word-at-a-time count against strlen for every start within two words and every length across
// three word boundaries, with bytes that a careless zero test takes for zero (0x80, 0x81, 0xFF) before
// the end and zeros and small bytes behind it, where the whole words read run on.
TEST(TextLength, EqualsStrlenForEveryAlignmentAndLengthNearWordBoundaries)
{
    constexpr std::size_t word = sizeof(std::uintptr_t);
    const unsigned char fills[] = {'x', 0x80, 0x81, 0xFF, 0x01};
    const unsigned char behind[] = {0x00, 0x01, 0x80, 'y'};
    alignas(16) unsigned char buffer[8 * word + 16];
    for (unsigned char fill : fills) {
        for (unsigned char after : behind) {
            for (std::size_t start = 0; start < 2 * word; ++start) {
                for (std::size_t length = 0; start + length + 1 < 6 * word; ++length) {
                    std::memset(buffer, after, sizeof buffer);
                    std::memset(buffer + start, fill, length);
                    buffer[start + length] = '\0';
                    const char* text = reinterpret_cast<const char*>(buffer + start);
                    ASSERT_EQ(CountLengthByWords(text), length)
                        << "fill " << int{fill} << ", behind " << int{after} << ", start " << start;
                    ASSERT_EQ(TextLength(text), length);
                }
            }
        }
    }
}

TEST(CurrentTime, IsTheSecondTheRuntimeGives)
{
    // Every reading lies between two of the C runtime's (msvcrt's _time64 on Windows), read densely
    // until the second has changed at least once: a clock that rounds to the nearer second, or counts
    // from another epoch, leaves that bracket. On Windows the precise clock may run ahead of the
    // runtime's, which moves only at each system tick (at most 16 ms): a reading may then name the
    // next second, but only in the last tick of each.
    const std::int64_t first = RuntimeTime();
    int readings = 0;
    int ahead = 0;
    for (std::int64_t after = first; after <= first + 1; ++readings) {
        const std::int64_t before = RuntimeTime();
        const std::int64_t ours = platform::CurrentTime();
        after = RuntimeTime();
        ASSERT_LE(before, ours) << "reading " << readings;
#ifdef _WIN32
        ASSERT_LE(ours, after + 1) << "reading " << readings;
        ahead += ours > after;
#else
        ASSERT_LE(ours, after) << "reading " << readings;
#endif
    }
    EXPECT_GT(readings, 1000);
    EXPECT_LT(ahead, readings / 10) << "readings a second ahead of the runtime's";
}

#ifdef _WIN32
// The precise reading where kernel32 has it (Wine, Windows 8 and later), and the older call for a
// module without it, as on the older systems the module still loads on.
TEST(CurrentTime, ReadsThePreciseClockWhereTheSystemHasItAndTheOlderOneElsewhere)
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC precise = GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime");
    ASSERT_NE(precise, nullptr);
    const auto chosen = reinterpret_cast<void*>(platform::SystemTimeReaderOf(kernel));
    EXPECT_EQ(chosen, reinterpret_cast<void*>(precise));
    EXPECT_EQ(platform::SystemTimeReaderOf(GetModuleHandleW(nullptr)), &GetSystemTimeAsFileTime);
    EXPECT_EQ(platform::SystemTimeReaderOf(nullptr), &GetSystemTimeAsFileTime);
}
#endif

} // namespace
