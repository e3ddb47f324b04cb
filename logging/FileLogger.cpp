#include "FileLogger.h"

#include <cstring>

#include "LineCount.h"
#include "TextLength.h"

// On a cache line of its own: every line of every thread adds to it, and a neighbour that other
// threads read for each line (the shared second's text) would be taken from them at each add.
alignas(64) std::atomic<std::uint32_t> lineCount{0};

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

static_assert(FileLogger::defaultMaxLines < UINT32_MAX, "a cycle of maxLines + 1 lines must fit the count");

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
    if (CountLinePastLimit(lineCount, maxLines)) {
        Close();
        if (!Open(path, false))
            return;
    }
    const std::size_t length = TextLength(line);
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
