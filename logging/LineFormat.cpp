#include "LineFormat.h"

#include <cstdio>

const char levelNames[levelCount][7] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL", "NONE "};

const char* LevelName(std::int32_t level)
{
    if (level < 0 || static_cast<std::size_t>(level) >= levelCount)
        return unknownLevelName;
    return levelNames[level];
}

void FormatTimestampText(char (&timestamp)[timestampSize], const std::tm* local, std::uint32_t tickCount)
{
    const unsigned milliseconds = tickCount % 1000u;
    const bool fits = local && local->tm_year >= -1900 && local->tm_year <= 9999 - 1900;
    if (!fits) {
        std::snprintf(timestamp, timestampSize, "%04u-%02u-%02u %02u:%02u:%02u.%03u", 0u, 0u, 0u, 0u, 0u, 0u, 0u);
        return;
    }
    std::snprintf(timestamp, timestampSize, "%04u-%02u-%02u %02u:%02u:%02u.%03u",
                  static_cast<unsigned>(local->tm_year + 1900), static_cast<unsigned>(local->tm_mon + 1),
                  static_cast<unsigned>(local->tm_mday), static_cast<unsigned>(local->tm_hour),
                  static_cast<unsigned>(local->tm_min), static_cast<unsigned>(local->tm_sec), milliseconds);
}

std::size_t FormatLineText(char* buffer, std::size_t size, const char* timestamp, std::int32_t level,
                           std::uint32_t threadId, const char* tag, const char* text)
{
    if (size == 0)
        return 0;
    const int length = std::snprintf(buffer, size, "%s-%5s-%04i-%20s-%s", timestamp, LevelName(level),
                                     static_cast<int>(threadId), tag ? tag : "", text ? text : "");
    if (length < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1;
}
