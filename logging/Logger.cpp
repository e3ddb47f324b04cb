/*
 * Implements the base logger's line building: the timestamp comes from the platform clock and tick
 * count, and the line goes into the logger's own buffer, which each call overwrites.
 */
#include "Logger.h"

Logger::Logger() : refCount(0), flag(true), level(initialLevel) {}

Logger::~Logger() = default;

char* Logger::FormatLine(std::int32_t level, const char* tag, const char* text)
{
    char timestamp[timestampSize];
    FormatTimestamp(timestamp);
    // Passing the known 23-character length spares counting the timestamp on every line.
    FormatLineText(lineBuffer, sizeof lineBuffer, timestamp, timestampSize - 1, level,
                   platform::CurrentThreadId(), tag, text);
    return lineBuffer;
}

bool Logger::Check(std::uint32_t) { return true; }

void Logger::Flush() {}

bool Logger::GetFlag() { return flag; }

void Logger::SetFlag(bool value) { flag = value; }

void Logger::Lock() { locker.Enter(); }

void Logger::Unlock() { locker.Leave(); }

void Logger::FormatTimestamp(char (&timestamp)[timestampSize])
{
    const std::int64_t seconds = platform::CurrentTime();
    const std::uint32_t tickCount = platform::TickCount();
    FormatTimestampAt(timestamp, seconds, tickCount);
}
