#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "Logger.h"

// Lines accepted by all file loggers of the module together, since the module was loaded. Only a
// restart takes it back: to zero, less any lines other threads counted while the restart was under way.
extern std::atomic<std::uint32_t> lineCount;

// Appends each line and "\r\n" to one file. The file is opened at the first line, stays open between
// lines and is emptied again (restarted) once lineCount passes maxLines. Nothing is flushed per line.
// The logger's own line, the buffer FormatLine returned, goes out in one stream write: Write puts
// "\r\n" behind it in the buffer for that write and the terminating zero back after it. Other lines,
// and a line that fills the buffer to its last byte, take two writes.
// No operation takes the logger's lock; holders that share a logger between threads hold Lock/Unlock
// around FormatLine and Write together, since both write into the line buffer.
class FileLogger : public Logger {
public:
    static constexpr std::size_t pathSize = 256;
    static constexpr std::uint32_t defaultMaxLines = 1048576;

    enum State : std::int32_t { failed = -1, closed = 0, open = 1 };

    // Stores the path and opens nothing. A path that does not fit (256 bytes or more) is not kept:
    // such a logger has no usable path, and its opens fail rather than log to a truncated name.
    explicit FileLogger(const char* path);
    ~FileLogger() override;

    // Closes a held stream, then opens path for appending or truncating. The stored path is unchanged.
    bool Open(const char* path, bool append);
    void Close();

    void Write(const char* line) override;
    // With a stream, writes out its buffer; without one, writes out every open file logger's buffer.
    void Flush() override;

private:
    friend struct LoggingInspection; // tests' read-only view of the state below

    void TrackOpenStream();
    void ForgetOpenStream();
    static void FlushAllOpenLoggers();

    char path[pathSize];
    std::FILE* file;
    bool append;
    std::int32_t state;
    std::uint32_t maxLines;

    // Links in the module's list of file loggers that hold a stream, for Flush without a stream.
    FileLogger* previousOpen;
    FileLogger* nextOpen;
};
