#include "FileLogger.h"

#include <cstring>

std::atomic<std::uint32_t> lineCount{0};

namespace {

// The file loggers that hold a stream. A plain flush of every stream would also flush the streams of
// a host that shares this C runtime, so Flush without a stream walks this list instead. Constant
// initialised, so the module gains no static constructor for it.
FileLogger* openLoggers = nullptr;
std::atomic<bool> openLoggersBusy{false};

class OpenLoggersGuard {
public:
    OpenLoggersGuard()
    {
        while (openLoggersBusy.exchange(true, std::memory_order_acquire))
            platform::YieldThread();
    }
    ~OpenLoggersGuard() { openLoggersBusy.store(false, std::memory_order_release); }
};

// Counts one accepted line against limit. True when the line passes the limit; the count then drops
// by limit + 1, which leaves it where a reset to zero at that line would have, the lines other threads
// counted meanwhile included. One atomic add per line, no retry: the count only ever moves by whole
// cycles of limit + 1 lines besides the adds, so the value before a line's add, taken modulo limit + 1,
// is that line's place in its cycle, and exactly one line of each cycle (however many threads) finds
// the last place and restarts. Every logger has the same limit, which nothing changes.
static_assert(FileLogger::defaultMaxLines < UINT32_MAX, "a cycle of maxLines + 1 lines must fit the count");

bool CountLinePastLimit(std::uint32_t limit)
{
    const std::uint32_t before = lineCount.fetch_add(1, std::memory_order_relaxed);
    if (before < limit)
        return false;
    if (before % (limit + 1) != limit)
        return false;
    lineCount.fetch_sub(limit + 1, std::memory_order_relaxed);
    return true;
}

} // namespace

FileLogger::FileLogger(const char* path)
    : file(nullptr), append(true), state(closed), maxLines(defaultMaxLines), previousOpen(nullptr),
      nextOpen(nullptr)
{
    const std::size_t length = path ? std::strlen(path) : 0;
    if (length < pathSize)
        std::memcpy(this->path, path ? path : "", length + 1);
    else
        this->path[0] = '\0';
}

FileLogger::~FileLogger() { Close(); }

bool FileLogger::Open(const char* path, bool append)
{
    if (state == open)
        Close();
    file = (path && *path) ? platform::OpenSharedStream(path, append) : nullptr;
    if (!file) {
        state = failed;
        return false;
    }
    state = open;
    TrackOpenStream();
    return true;
}

void FileLogger::Close()
{
    if (file) {
        ForgetOpenStream();
        std::fclose(file);
        file = nullptr;
    }
    state = closed;
}

void FileLogger::Write(const char* line)
{
    if (state == closed)
        Open(path, append);
    if (state != open)
        return;
    if (CountLinePastLimit(maxLines)) {
        Close();
        if (!Open(path, false))
            return;
    }
    const std::size_t length = std::strlen(line);
    char* const ownLine = LineBuffer();
    if (line == ownLine && length + 2 <= lineBufferSize) {
        // The logger's own line with room behind it: "\r\n" goes in place of the terminating zero, so
        // the line takes one stream write (each takes the stream's lock), and the zero comes back.
        ownLine[length] = '\r';
        ownLine[length + 1] = '\n';
        std::fwrite(ownLine, length + 2, 1, file);
        ownLine[length] = '\0';
        return;
    }
    std::fwrite(line, length, 1, file);
    std::fwrite("\r\n", 2, 1, file);
}

void FileLogger::Flush()
{
    if (file)
        std::fflush(file);
    else
        FlushAllOpenLoggers();
}

void FileLogger::TrackOpenStream()
{
    OpenLoggersGuard guard;
    previousOpen = nullptr;
    nextOpen = openLoggers;
    if (openLoggers)
        openLoggers->previousOpen = this;
    openLoggers = this;
}

void FileLogger::ForgetOpenStream()
{
    OpenLoggersGuard guard;
    if (previousOpen)
        previousOpen->nextOpen = nextOpen;
    else
        openLoggers = nextOpen;
    if (nextOpen)
        nextOpen->previousOpen = previousOpen;
    previousOpen = nextOpen = nullptr;
}

void FileLogger::FlushAllOpenLoggers()
{
    OpenLoggersGuard guard;
    for (FileLogger* logger = openLoggers; logger; logger = logger->nextOpen)
        std::fflush(logger->file);
}
