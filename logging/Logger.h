#pragma once

#include <cstddef>
#include <cstdint>

#include "LineFormat.h"
#include "Locker.h"

// Abstract base of all loggers: builds one line in its own buffer and leaves emitting it to the
// concrete logger's Write. Loggers live on the heap; the registry owns them once registered.
class Logger {
public:
    static constexpr std::size_t lineBufferSize = 32768;
    static constexpr std::int32_t initialLevel = 2; // "INFO "

    Logger();
    virtual ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Builds "timestamp-LEVEL-thread-tag-text" into the logger's line buffer and returns the buffer.
    // The next call on the same logger overwrites it; callers on several threads hold Lock around it.
    virtual char* FormatLine(std::int32_t level, const char* tag, const char* text);
    // Answers true and reads nothing; kept in its slot of the interface that holders call through.
    virtual bool Check(std::uint32_t value);
    virtual void Write(const char* line) = 0;
    virtual void Flush();
    virtual bool GetFlag();
    virtual void SetFlag(bool value);
    virtual void Lock();
    virtual void Unlock();

    // The local time of now with the tick count's milliseconds, as 23 characters and a zero.
    static void FormatTimestamp(char (&timestamp)[timestampSize]);

protected:
    // The buffer FormatLine builds into, for a concrete logger that recognises its own line in Write.
    char* LineBuffer() { return lineBuffer; }

private:
    friend class LogMgr;
    friend struct LoggingInspection; // tests' read-only view of the state below

    std::int32_t refCount;
    char lineBuffer[lineBufferSize];
    // Read and written only through GetFlag and SetFlag; kept for the interface holders rely on.
    bool flag;
    // Set once and never read by the library; kept so the layout holders rely on stays the same.
    std::int32_t level;
    Locker locker;
};
