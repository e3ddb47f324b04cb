// What only Windows shows: the log file shared with other openers, where "ab" writes land, the CRLF
// bytes and the C runtime's 4096-byte stream buffer.

#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "FileLogger.h"
#include "LoggingInspection.h"
#include "test_files.h"

namespace {

// A handle of the test's own on the log file, as another program would hold it.
class OtherHandle {
public:
    // The default sharing of read and write lets this handle open alongside the logger's own. The
    // error is read right after CreateFileA because handle is declared before error, so the
    // initialisers run in that order.
    explicit OtherHandle(const std::string& path, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
        : handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)),
          error(GetLastError())
    {
    }
    ~OtherHandle()
    {
        if (IsOpen())
            CloseHandle(handle);
    }
    // Copying is refused so that only one object ever closes a given handle.
    OtherHandle(const OtherHandle&) = delete;
    OtherHandle& operator=(const OtherHandle&) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
    DWORD Error() const { return error; }

    std::string ReadAll()
    {
        // Rewinding first makes every call return the whole file, not just what follows an earlier
        // read.
        SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
        std::string bytes;
        char chunk[4096];
        DWORD got = 0;
        // The loop stops when ReadFile fails or reports zero bytes, which is its end-of-file
        // result.
        while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0)
            bytes.append(chunk, got);
        return bytes;
    }

    void Append(const std::string& bytes)
    {
        // Seeking to the end first puts the bytes after whatever the logger has already flushed.
        SetFilePointer(handle, 0, nullptr, FILE_END);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        EXPECT_EQ(written, bytes.size());
    }

    LONGLONG Size()
    {
        LARGE_INTEGER size{};
        EXPECT_TRUE(GetFileSizeEx(handle, &size));
        return size.QuadPart;
    }

private:
    HANDLE handle;
    DWORD error;
};

class SharedLogFile : public testing::Test {
protected:
    void SetUp() override
    {
        lineCount = 0;
        path = folder.File("shared.log");
        logger = MakeFileLogger(path);
    }
    void TearDown() override { logger.reset(); }

    TempFolder folder;
    std::string path;
    std::unique_ptr<FileLogger> logger;
};

TEST_F(SharedLogFile, AnotherHandleReadsAndWritesWhileTheLoggerHoldsIt)
{
    // The flush puts the line on disk, so the other handle can see it.
    logger->Write("first");
    logger->Flush();
    OtherHandle other(path);
    ASSERT_TRUE(other.IsOpen()) << other.Error();
    // Writing "first" stores "first" followed by CRLF, so each line costs two bytes more than its
    // text.
    EXPECT_EQ(other.ReadAll(), "first\r\n");

    // Appending mode writes at the end the other writer left, not at the stream's own position.
    other.Append("outside\r\n");
    logger->Write("second");
    logger->Flush();
    EXPECT_EQ(other.ReadAll(), "first\r\noutside\r\nsecond\r\n");
    // A foreign writer on the same file leaves the logger in its open state.
    EXPECT_EQ(LoggingInspection::State(*logger), FileLogger::open);
}

TEST_F(SharedLogFile, TruncatingModeWritesAtItsOwnPosition)
{
    // Reopening with false gives the truncating mode. Its writes go to the stream's own offset,
    // not to the file's current end.
    ASSERT_TRUE(logger->Open(path.c_str(), false));
    logger->Write("first");
    logger->Flush();
    OtherHandle other(path);
    ASSERT_TRUE(other.IsOpen()) << other.Error();
    other.Append("outside\r\n");
    logger->Write("second");
    logger->Flush();
    // "second\r\n" is 8 bytes at offset 7, written over the first 8 of the 9 bytes of
    // "outside\r\n". Only that text's final "\n" remains.
    EXPECT_EQ(other.ReadAll(), "first\r\nsecond\r\n\n");
}

TEST_F(SharedLogFile, NeitherExclusiveOpenNorDeleteIsGranted)
{
    logger->Write("held");
    // A share mode of 0 asks for exclusive access, which fails while the logger holds the file.
    OtherHandle exclusive(path, 0);
    EXPECT_FALSE(exclusive.IsOpen());
    EXPECT_EQ(exclusive.Error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The logger's open does not allow delete sharing, so the file cannot be removed until Close.
    EXPECT_FALSE(DeleteFileA(path.c_str()));

    logger->Close();
    EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST_F(SharedLogFile, LinesWaitInA4096ByteBuffer)
{
    const std::string line(98, 'x');
    logger->Write(line.c_str());
    OtherHandle other(path);
    ASSERT_TRUE(other.IsOpen()) << other.Error();
    // The first line is still only in the stream buffer, so nothing is on disk yet.
    EXPECT_EQ(other.Size(), 0);

    for (int i = 1; i < 40; ++i)
        logger->Write(line.c_str());
    EXPECT_EQ(other.Size(), 0); // 4000 bytes fit the buffer
    logger->Write(line.c_str());
    // The 41st line brings the buffer to 4100 bytes, and the runtime writes out exactly one full
    // 4096-byte block.
    EXPECT_EQ(other.Size(), 4096);
    logger->Flush();
    // Flushing writes the remaining 4 bytes: 41 lines of 98 characters plus CRLF make 4100.
    EXPECT_EQ(other.Size(), 4100);
    EXPECT_EQ(other.ReadAll(), [&] {
        std::string expected;
        for (int i = 0; i < 41; ++i)
            expected += line + "\r\n";
        return expected;
    }());
}

} // namespace

#endif
