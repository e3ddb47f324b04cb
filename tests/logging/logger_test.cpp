// The operations that every logger inherits from Logger.

#include "LoggingInspection.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "Logger.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// Logger leaves only Write to its concrete loggers; this one drops every line.
class DroppingLogger : public Logger {
public:
    // Only FormatLine is under test, so the line handed to Write is thrown away.
    void Write(const char*) override {}
};

// The id the line's thread field must show: GetCurrentThreadId on Windows, the kernel's gettid
// elsewhere.
std::uint32_t OsThreadId()
{
#ifdef _WIN32
    return GetCurrentThreadId();
#else
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
#endif
}

struct ParsedLine {
    std::time_t time;
    std::string level;
    std::string threadId;
    std::string rest;
};

// Splits a line into its fields, failing the test when its shape is wrong.
ParsedLine Parse(const std::string& line)
{
    // Date and time to milliseconds, then, each after a dash, a five-character level, a thread id
    // of four or more digits (optionally negative) and the rest; the milliseconds are matched but
    // not captured.
    static const std::regex shape(
        R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{3}-(.{5})-(-?\d{4,})-(.*))");
    std::smatch fields;
    EXPECT_TRUE(std::regex_match(line, fields, shape)) << line;
    // A failed match leaves fields empty; returning early keeps stoi from throwing on empty
    // groups.
    if (fields.empty())
        return {};
    std::tm local{};
    local.tm_year = std::stoi(fields[1]) - 1900;
    local.tm_mon = std::stoi(fields[2]) - 1;
    local.tm_mday = std::stoi(fields[3]);
    local.tm_hour = std::stoi(fields[4]);
    local.tm_min = std::stoi(fields[5]);
    local.tm_sec = std::stoi(fields[6]);
    // -1 lets mktime decide whether daylight saving applied to this local time.
    local.tm_isdst = -1;
    return {std::mktime(&local), fields[7], fields[8], fields[9]};
}

// Zero-padded like the thread field: 42 gives "0042", while 123456 stays "123456".
std::string FourDigits(std::uint32_t threadId)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04i", static_cast<int>(threadId));
    return text;
}

TEST(LoggerLine, CarriesLocalTimeLevelThreadTagAndText)
{
    DroppingLogger logger;
    // The line keeps whole seconds only, hence one second of slack on either side below.
    const std::time_t before = std::time(nullptr);
    const std::string line = logger.FormatLine(2, "Radio", "opened");
    const std::time_t after = std::time(nullptr);

    const ParsedLine parsed = Parse(line);
    EXPECT_GE(parsed.time, before - 1);
    EXPECT_LE(parsed.time, after + 1);
    // Level 2 reads "INFO "; the tag is right-aligned in 20 characters, so "Radio" gets 15 spaces.
    EXPECT_EQ(parsed.level, "INFO ");
    EXPECT_EQ(parsed.threadId, FourDigits(OsThreadId()));
    EXPECT_EQ(parsed.rest, "               Radio-opened");
}

TEST(LoggerLine, ThreadFieldIsTheCallingThread)
{
    DroppingLogger logger;
    std::string otherLine;
    std::uint32_t otherId = 0;
    std::thread other([&] {
        otherId = OsThreadId();
        // Formatted on the new thread, so the thread field must be this thread's id, not the id of
        // the thread that made the logger.
        otherLine = logger.FormatLine(4, nullptr, nullptr);
    });
    other.join();
    EXPECT_NE(otherId, OsThreadId());
    EXPECT_EQ(Parse(otherLine).threadId, FourDigits(otherId));
}

TEST(LoggerLine, EachLoggerOverwritesItsOwnBuffer)
{
    DroppingLogger first;
    DroppingLogger second;
    const char* firstLine = first.FormatLine(2, "a", "one");
    const char* again = first.FormatLine(2, "a", "two");
    // Both calls return the logger's own buffer, so firstLine now reads the second text.
    EXPECT_EQ(firstLine, again);
    EXPECT_EQ(Parse(firstLine).rest, std::string(19, ' ') + "a-two");

    const char* secondLine = second.FormatLine(3, "b", "three");
    // Another logger writes into its own buffer and leaves the first logger's text alone.
    EXPECT_NE(secondLine, firstLine);
    EXPECT_EQ(Parse(firstLine).rest, std::string(19, ' ') + "a-two");
    EXPECT_EQ(Parse(secondLine).rest, std::string(19, ' ') + "b-three");
}

TEST(LoggerLine, OverlongTextStaysInsideTheLogger)
{
    // The flag and the level lie right behind the line buffer, where a line written past its end lands.
    auto logger = std::make_unique<DroppingLogger>();
    // Cleared so that stray 'x' bytes landing on it would read back as true.
    logger->SetFlag(false);
    const std::string text(3 * Logger::lineBufferSize, 'x');
    // Three buffers' worth of text is cut to lineBufferSize - 1 characters, keeping room for the
    // terminating zero.
    EXPECT_EQ(std::strlen(logger->FormatLine(2, "Radio", text.c_str())), Logger::lineBufferSize - 1);
    EXPECT_FALSE(logger->GetFlag());
    EXPECT_EQ(LoggingInspection::Level(*logger), 2);
}

TEST(LoggerState, FlagAndLevelBelongToTheirLoggerAndLinesLeaveThemAlone)
{
    // A flag shared between loggers, a line that stores its level in the logger or a Check that
    // answers from the flag would each show here.
    DroppingLogger first;
    DroppingLogger second;
    first.SetFlag(false);
    EXPECT_FALSE(first.GetFlag());
    EXPECT_TRUE(second.GetFlag());
    for (std::int32_t level : {0, 4, 6})
        first.FormatLine(level, "tag", "text");
    first.Flush();
    for (std::uint32_t value : {0u, 1u, 0x80000000u, 0xffffffffu})
        EXPECT_TRUE(first.Check(value)) << value;
    EXPECT_FALSE(first.GetFlag());
    // Lines at levels 0, 4 and 6 and a Flush leave the stored level at its initial value.
    EXPECT_EQ(LoggingInspection::Level(first), Logger::initialLevel);
    second.SetFlag(false);
    first.SetFlag(true);
    EXPECT_TRUE(first.GetFlag());
    EXPECT_FALSE(second.GetFlag());
}

TEST(LoggerState, BaseFlushLeavesStreamsAlone)
{
    TempFolder folder;
    const std::string path = folder.File("buffered.log");
    auto fileLogger = MakeFileLogger(path);
    fileLogger->Write("held in the stream");
    // The text is held in the stream, not yet in the file; otherwise the check below would prove
    // nothing.
    ASSERT_EQ(FileSize(path), 0u);

    DroppingLogger logger;
    logger.Flush();
    EXPECT_EQ(FileSize(path), 0u);
}

// Holds the lock on another thread and reports when it got it.
class LockTaker {
public:
    // started is set before Lock, so the wait shows only that the thread runs, not that it blocks.
    explicit LockTaker(Logger& logger)
        : thread([this, &logger] {
              started = true;
              logger.Lock();
              acquired = true;
              logger.Unlock();
          })
    {
        while (!started)
            std::this_thread::yield();
    }
    // join needs the lock to be freed, so each test unlocks before its taker leaves scope.
    ~LockTaker() { thread.join(); }

    bool Acquired() const { return acquired; }
    bool AcquiredWithin(std::chrono::milliseconds wait) const
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!acquired && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return acquired;
    }

private:
    std::atomic<bool> started{false};
    std::atomic<bool> acquired{false};
    // Declared last: members are built in declaration order, so both flags exist before the
    // thread's body can touch them.
    std::thread thread;
};

TEST(LoggerLock, ReentrantForItsHolderAndExcludingOthers)
{
    DroppingLogger logger;
    logger.Lock();
    // A second Lock from the holding thread must not deadlock.
    logger.Lock();
    {
        LockTaker other(logger);
        logger.Unlock();
        // The lock is still held once, so the other thread must stay out; the 30 s wait below only
        // allows for slow scheduling.
        EXPECT_FALSE(other.AcquiredWithin(std::chrono::milliseconds(100)));
        logger.Unlock();
        EXPECT_TRUE(other.AcquiredWithin(std::chrono::seconds(30)));
    }
    // Another logger's lock is its own.
    DroppingLogger unrelated;
    logger.Lock();
    LockTaker onUnrelated(unrelated);
    // Taken while logger is locked, so success shows that each logger has its own lock.
    EXPECT_TRUE(onUnrelated.AcquiredWithin(std::chrono::seconds(30)));
    logger.Unlock();
}

} // namespace
