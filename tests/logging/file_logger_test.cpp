// FileLogger: when it opens, what reaches the file, the shared line count and its restart, Flush.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FileLogger.h"
#include "LoggingInspection.h"
#include "test_files.h"

namespace {

constexpr std::uint32_t maxLines = FileLogger::defaultMaxLines;

class FileLoggerTest : public testing::Test {
protected:
    void SetUp() override { lineCount = 0; }

    TempFolder folder;
};

TEST_F(FileLoggerTest, NewLoggerTouchesNothing)
{
    const std::string path = folder.File("never.log");
    {
        auto logger = MakeFileLogger(path);
        EXPECT_STREQ(LoggingInspection::Path(*logger), path.c_str());
        EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::closed);
        EXPECT_EQ(LoggingInspection::MaxLines(*logger), maxLines);
        logger->Close();
        logger->Flush();
    }
    EXPECT_TRUE(folder.IsEmpty());
    EXPECT_EQ(lineCount, 0u);
}

TEST_F(FileLoggerTest, FirstLineCreatesTheFileWithLineAndCrLf)
{
    const std::string path = folder.File("created.log");
    auto logger = MakeFileLogger(path);
    const char* line = logger->FormatLine(2, "Radio", "opened");
    const std::string expected = line + std::string("\r\n");
    logger->Write(line);
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::open);
    EXPECT_EQ(lineCount, 1u);
    logger.reset();
    EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST_F(FileLoggerTest, OwnLinesUpToTheBufferEndAreWrittenWholeAndStayInTheBuffer)
{
    // The logger's own line goes out in one stream write, "\r\n" put in the line buffer behind it,
    // while the buffer has room; the longest lines, with no room left, in two. Either way the file
    // gets the line and "\r\n", and the buffer holds the line again afterwards. The flag lies right
    // behind the buffer, where a line end written past it would land.
    constexpr std::size_t bufferSize = Logger::lineBufferSize;
    const std::string path = folder.File("ends.log");
    auto logger = MakeFileLogger(path);
    logger->SetFlag(false);
    const std::size_t fixedPart = std::strlen(logger->FormatLine(2, "Radio", ""));
    std::string expected;
    for (std::size_t length : {fixedPart + 6, bufferSize - 3, bufferSize - 2, bufferSize - 1}) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = fixedPart; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        const char* line = logger->FormatLine(2, "Radio", text.c_str());
        const std::string formatted = line;
        ASSERT_EQ(formatted.size(), length);
        logger->Write(line);
        EXPECT_EQ(std::string(line), formatted);
        expected += formatted + "\r\n";
    }
    // As a number: a stray line end there is no valid bool, and a bool test can read it as false.
    EXPECT_EQ(static_cast<int>(logger->GetFlag()), 0);
    EXPECT_EQ(lineCount, 4u);
    logger.reset();
    EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST_F(FileLoggerTest, AppendsToWhatTheFileHoldsAndTruncatesOnRequest)
{
    const std::string path = folder.File("existing.log");
    WriteFileBytes(path, "old\r\n");
    auto logger = MakeFileLogger(path);
    logger->Write("new");
    logger->Close();
    EXPECT_EQ(ReadFileBytes(path), "old\r\nnew\r\n");

    ASSERT_TRUE(logger->Open(path.c_str(), false));
    logger->Write("fresh");
    logger->Close();
    EXPECT_EQ(ReadFileBytes(path), "fresh\r\n");

    // After Close the lazy open appends again.
    logger->Write("more");
    logger->Close();
    EXPECT_EQ(ReadFileBytes(path), "fresh\r\nmore\r\n");
    EXPECT_EQ(lineCount, 3u);
}

TEST_F(FileLoggerTest, EveryWriteIsOneLineWhateverItHolds)
{
    const std::string path = folder.File("ends.log");
    auto logger = MakeFileLogger(path);
    logger->Write("");
    EXPECT_EQ(lineCount, 1u);
    logger->Write("a\r\nb\nc\r");
    EXPECT_EQ(lineCount, 2u);
    logger->Close();
    EXPECT_EQ(ReadFileBytes(path), std::string("\r\n") + "a\r\nb\nc\r" + "\r\n");
}

TEST_F(FileLoggerTest, FailedLoggerDropsLinesUntilClosed)
{
    const std::string missingFolder = folder.File("later");
    const std::string path = missingFolder + "/failed.log";
    auto logger = MakeFileLogger(path);
    logger->Write("dropped");
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::failed);
    EXPECT_EQ(lineCount, 0u);
    EXPECT_FALSE(std::filesystem::exists(missingFolder));

    // The folder appearing does not revive it: a failed logger never retries by itself.
    std::filesystem::create_directory(missingFolder);
    logger->Write("dropped too");
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::failed);
    EXPECT_EQ(lineCount, 0u);
    EXPECT_FALSE(std::filesystem::exists(path));

    logger->Close();
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::closed);
    logger->Write("kept");
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::open);
    EXPECT_EQ(lineCount, 1u);
    logger.reset();
    EXPECT_EQ(ReadFileBytes(path), "kept\r\n");
}

TEST_F(FileLoggerTest, OpenWritesOutTheHeldStreamAndServesOnlyThatOpen)
{
    const std::string stored = folder.File("stored.log");
    const std::string other = folder.File("other.log");
    auto logger = MakeFileLogger(stored);
    logger->Write("one");
    ASSERT_TRUE(logger->Open(other.c_str(), true));
    EXPECT_EQ(ReadFileBytes(stored), "one\r\n");
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::open);
    EXPECT_STREQ(LoggingInspection::Path(*logger), stored.c_str());

    logger->Write("two");
    logger->Close();
    EXPECT_EQ(ReadFileBytes(other), "two\r\n");

    logger->Write("three");
    logger->Close();
    EXPECT_EQ(ReadFileBytes(stored), "one\r\nthree\r\n");
    EXPECT_EQ(ReadFileBytes(other), "two\r\n");
}

TEST_F(FileLoggerTest, OpenWithoutPathClosesAndFails)
{
    const std::string path = folder.File("held.log");
    for (const char* noPath : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(noPath ? "empty path" : "null path");
        auto logger = MakeFileLogger(path);
        logger->Write("held");
        const std::uint32_t counted = lineCount;
        EXPECT_FALSE(logger->Open(noPath, true));
        EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::failed);
        logger->Write("dropped");
        EXPECT_EQ(lineCount, counted);
        EXPECT_EQ(CountLineEnds(ReadFileBytes(path)), counted);
    }
    EXPECT_EQ(ReadFileBytes(path), "held\r\nheld\r\n");
}

TEST_F(FileLoggerTest, PathOf255BytesIsUsed)
{
    const std::string prefix = folder.File("");
    ASSERT_LT(prefix.size(), 200u);
    const std::string path = prefix + std::string(FileLogger::pathSize - 1 - prefix.size(), 'p');
    ASSERT_EQ(path.size(), 255u);
    auto logger = MakeFileLogger(path);
    EXPECT_STREQ(LoggingInspection::Path(*logger), path.c_str());
    logger->Write("fits");
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::open);
    logger.reset();
    EXPECT_EQ(ReadFileBytes(path), "fits\r\n");
}

TEST_F(FileLoggerTest, LongerPathIsNeverCutToAnotherFile)
{
    const std::string prefix = folder.File("");
    for (std::size_t length : {std::size_t{256}, std::size_t{300}, std::size_t{5000}}) {
        SCOPED_TRACE(length);
        const std::string path = prefix + std::string(length - prefix.size(), 'p');
        auto logger = MakeFileLogger(path);
        EXPECT_STREQ(LoggingInspection::Path(*logger), "");
        EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::closed);
        logger->Write("nowhere");
        EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::failed);
        EXPECT_EQ(lineCount, 0u);
        logger.reset();
        EXPECT_TRUE(folder.IsEmpty());
    }
}

TEST_F(FileLoggerTest, RestartsAtLine1048577AndEvery1048577LinesAfter)
{
    const std::string path = folder.File("restart.log");
    WriteFileBytes(path, "old\r\n");
    auto logger = MakeFileLogger(path);
    for (std::uint32_t line = 0; line < maxLines; ++line)
        logger->Write("line");
    EXPECT_EQ(lineCount, maxLines);
    logger->Flush();
    EXPECT_EQ(FileSize(path), 5u + 6u * maxLines);
    EXPECT_EQ(ReadFileBytes(path).substr(0, 17), "old\r\nline\r\nline\r\n");

    logger->Write("first of the new file");
    EXPECT_EQ(lineCount, 0u);
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::open);
    logger->Flush();
    EXPECT_EQ(ReadFileBytes(path), "first of the new file\r\n");

    // The restarting line counts from zero, so each later file takes one line more than maxLines.
    for (std::uint32_t line = 0; line < maxLines; ++line)
        logger->Write("line");
    EXPECT_EQ(lineCount, maxLines);
    logger->Flush();
    EXPECT_EQ(FileSize(path), 23u + 6u * maxLines);

    logger->Write("again");
    logger->Write("second");
    EXPECT_EQ(lineCount, 1u);
    logger.reset();
    EXPECT_EQ(ReadFileBytes(path), "again\r\nsecond\r\n");
}

TEST_F(FileLoggerTest, RestartReopensTheStoredPathAndFailsWhenItCannot)
{
    // Opened elsewhere while the stored path lies in a folder that does not exist, so the restart's
    // reopen of the stored path is refused.
    const std::string stored = folder.File("missing") + "/stored.log";
    const std::string other = folder.File("other.log");
    auto logger = MakeFileLogger(stored);
    ASSERT_TRUE(logger->Open(other.c_str(), true));
    logger->Write("before");
    lineCount = maxLines;

    logger->Write("restarting");
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::failed);
    EXPECT_EQ(lineCount, 0u);
    logger->Write("dropped");
    EXPECT_EQ(lineCount, 0u);
    EXPECT_EQ(ReadFileBytes(other), "before\r\n");
    EXPECT_FALSE(std::filesystem::exists(stored));
}

TEST_F(FileLoggerTest, RestartTruncatesTheStoredPathWhateverWasOpened)
{
    const std::string stored = folder.File("stored.log");
    const std::string other = folder.File("other.log");
    WriteFileBytes(stored, "old\r\n");
    auto logger = MakeFileLogger(stored);
    ASSERT_TRUE(logger->Open(other.c_str(), true));
    logger->Write("before");
    lineCount = maxLines;
    logger->Write("restarted");
    EXPECT_EQ(lineCount, 0u);
    logger.reset();
    EXPECT_EQ(ReadFileBytes(stored), "restarted\r\n");
    EXPECT_EQ(ReadFileBytes(other), "before\r\n");
}

TEST_F(FileLoggerTest, LoggersShareTheCountAndOnlyTheOnePassingTheLimitRestarts)
{
    const std::string firstPath = folder.File("first.log");
    const std::string secondPath = folder.File("second.log");
    WriteFileBytes(secondPath, "old\r\n");
    auto first = MakeFileLogger(firstPath);
    auto second = MakeFileLogger(secondPath);
    first->Write("a1");
    EXPECT_EQ(lineCount, 1u);
    lineCount = maxLines - 1;
    first->Write("a2");
    EXPECT_EQ(lineCount, maxLines);
    // The second logger's first line passes the limit: it opens for appending and empties at once.
    second->Write("b1");
    EXPECT_EQ(lineCount, 0u);
    first->Write("a3");
    EXPECT_EQ(lineCount, 1u);
    first.reset();
    second.reset();
    EXPECT_EQ(ReadFileBytes(firstPath), "a1\r\na2\r\na3\r\n");
    EXPECT_EQ(ReadFileBytes(secondPath), "b1\r\n");

    // The count outlives the loggers.
    auto third = MakeFileLogger(folder.File("third.log"));
    third->Write("c1");
    EXPECT_EQ(lineCount, 2u);
}

TEST_F(FileLoggerTest, OnlyTheLineThatCompletesACycleRestarts)
{
    // A count past the limit is what other writers see while a restart is under way: the restarting
    // line has added its one and not yet taken the cycle of maxLines + 1 lines away. Their lines must
    // neither restart again nor lose their count.
    struct Case {
        const char* what;
        std::uint32_t countBefore;
        bool restarts;
        std::uint32_t countAfter;
    } const cases[] = {
        {"below the limit", maxLines - 1, false, maxLines},
        {"at the limit", maxLines, true, 0},
        {"past the limit, a restart under way", maxLines + 1, false, maxLines + 2},
        {"a whole cycle past the limit", 2 * maxLines + 1, true, maxLines + 1},
    };
    int fileNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.File("cycle" + std::to_string(fileNumber++) + ".log");
        auto logger = MakeFileLogger(path);
        logger->Write("first");
        lineCount = c.countBefore;
        logger->Write("second");
        EXPECT_EQ(lineCount, c.countAfter);
        logger.reset();
        EXPECT_EQ(ReadFileBytes(path), c.restarts ? "second\r\n" : "first\r\nsecond\r\n");
    }
}

class FileLoggerFlush : public FileLoggerTest {
protected:
    void SetUp() override
    {
        FileLoggerTest::SetUp();
        openPath = folder.File("open.log");
        open = MakeFileLogger(openPath);
    }

    std::string openPath;
    std::unique_ptr<FileLogger> open;
};

TEST_F(FileLoggerFlush, WritesOutTheLoggersOwnStream)
{
    open->Write("buffered");
    EXPECT_EQ(FileSize(openPath), 0u);
    open->Flush();
    EXPECT_EQ(FileSize(openPath), 10u);
    EXPECT_EQ(LoggingInspection::State(*open), FileLogger::open);
}

TEST_F(FileLoggerFlush, WithoutStreamWritesOutOtherFileLoggersButNotForeignStreams)
{
    // A stream the host opened itself in the same C runtime.
    const std::string foreignPath = folder.File("foreign.txt");
    std::FILE* foreign = std::fopen(foreignPath.c_str(), "wb");
    ASSERT_NE(foreign, nullptr);
    ASSERT_EQ(std::fwrite("host", 4, 1, foreign), 1u);

    const std::string closedPath = folder.File("closed.log");
    auto closed = MakeFileLogger(closedPath);
    auto failed = MakeFileLogger(folder.File("missing") + "/failed.log");
    failed->Write("dropped");
    ASSERT_EQ(LoggingInspection::State(*failed), FileLogger::failed);

    open->Write("one");
    ASSERT_EQ(FileSize(openPath), 0u);
    closed->Flush();
    EXPECT_EQ(FileSize(openPath), 5u);
    EXPECT_EQ(LoggingInspection::State(*closed), FileLogger::closed);
    EXPECT_FALSE(std::filesystem::exists(closedPath));

    open->Write("two");
    failed->Flush();
    EXPECT_EQ(FileSize(openPath), 10u);
    EXPECT_EQ(LoggingInspection::State(*failed), FileLogger::failed);

    EXPECT_EQ(FileSize(foreignPath), 0u);
    std::fclose(foreign);
    EXPECT_EQ(ReadFileBytes(foreignPath), "host");
}

TEST_F(FileLoggerFlush, ClosedLoggersLeaveTheFlushList)
{
    // Loggers that opened and closed again, in every order, must no longer be reached by a flush.
    auto a = MakeFileLogger(folder.File("a.log"));
    auto b = MakeFileLogger(folder.File("b.log"));
    auto c = MakeFileLogger(folder.File("c.log"));
    a->Write("a");
    b->Write("b");
    c->Write("c");
    b->Close();
    a.reset();
    ASSERT_TRUE(b->Open(folder.File("b2.log").c_str(), true));
    c->Close();
    open->Write("open");
    b->Write("b2");

    auto idle = MakeFileLogger(folder.File("idle.log"));
    idle->Flush();
    EXPECT_EQ(FileSize(openPath), 6u);
    EXPECT_EQ(FileSize(folder.File("b2.log")), 4u);
}

// Several file loggers, each shared by two threads that hold its lock around a line, as a holder that
// shares a logger is meant to.
class ConcurrentFileLoggers : public FileLoggerTest {
protected:
    static constexpr int loggerCount = 4;
    static constexpr int threadsPerLogger = 2;
    static constexpr int linesPerThread = 3000;
    static constexpr std::uint32_t totalLines = loggerCount * threadsPerLogger * linesPerThread;

    static constexpr std::size_t linesPerFile = 1 + threadsPerLogger * linesPerThread;

    // Gives every file a first line, so that a restart always shows, then sets the count and writes
    // every line, with one more thread flushing through a logger that holds no stream.
    void WriteFromAllThreads(std::uint32_t startCount)
    {
        for (int i = 0; i < loggerCount; ++i) {
            paths.push_back(folder.File("logger" + std::to_string(i) + ".log"));
            loggers.push_back(MakeFileLogger(paths.back()));
            loggers.back()->Write("first");
        }
        lineCount = startCount;
        std::atomic<bool> writing{true};
        auto idle = MakeFileLogger(folder.File("idle.log"));
        std::thread flusher([&] {
            while (writing)
                idle->Flush();
        });
        std::vector<std::thread> threads;
        for (auto& logger : loggers)
            for (int t = 0; t < threadsPerLogger; ++t)
                threads.emplace_back([&logger] {
                    for (int line = 0; line < linesPerThread; ++line) {
                        logger->Lock();
                        logger->Write(logger->FormatLine(2, "worker", "line"));
                        logger->Unlock();
                    }
                });
        for (auto& thread : threads)
            thread.join();
        writing = false;
        flusher.join();
        loggers.clear();
    }

    void ExpectOneFileRestarted() const
    {
        int restarted = 0;
        for (const std::string& path : paths) {
            const std::size_t lines = CountLineEnds(ReadFileBytes(path));
            if (lines != linesPerFile) {
                ++restarted;
                EXPECT_GE(lines, 1u) << path;
                EXPECT_LT(lines, linesPerFile) << path;
            }
        }
        EXPECT_EQ(restarted, 1);
    }

    std::vector<std::string> paths;
    std::vector<std::unique_ptr<FileLogger>> loggers;
};

TEST_F(ConcurrentFileLoggers, CountEveryLine)
{
    WriteFromAllThreads(0);
    EXPECT_EQ(lineCount, totalLines);
    for (const std::string& path : paths)
        EXPECT_EQ(CountLineEnds(ReadFileBytes(path)), linesPerFile) << path;
}

TEST_F(ConcurrentFileLoggers, RestartExactlyOnceNearTheLimit)
{
    constexpr std::uint32_t linesBeforeLimit = 1000;
    WriteFromAllThreads(maxLines - linesBeforeLimit);
    // The line past the limit resets the count to zero; every later line counts from there.
    EXPECT_EQ(lineCount, totalLines - linesBeforeLimit - 1);
    ExpectOneFileRestarted();
}

TEST_F(ConcurrentFileLoggers, RestartExactlyOnceWhenTheFirstLinesPassTheLimit)
{
    // Every thread's first line finds the count at or past the limit, while the one restart is under
    // way: only the first line counted restarts, and the lines counted meanwhile keep their count.
    WriteFromAllThreads(maxLines);
    EXPECT_EQ(lineCount, totalLines - 1);
    ExpectOneFileRestarted();
}

} // namespace

// Every line of every thread adds to the shared count: it starts a cache line, so that its adds do not
// take a line holding data the writing threads read (docs/performance.md, eight writers).
TEST(LineCountPlace, StartsACacheLine)
{
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&lineCount) % 64, 0u);
}
