#pragma once

// The layout of a log line, apart from where its time, tick and thread come from:
//   "YYYY-MM-DD hh:mm:ss.mmm-LEVEL-tttt-                 tag-text"
// Kept free of any clock or thread so that it can be checked byte for byte. The text is the same as
// printf's "%s-%5s-%04i-%20s-%s" and "%04u-%02u-%02u %02u:%02u:%02u.%03u" would give, but built by
// hand: the line is built for every message, and printf's parsing would be most of its cost.

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr std::size_t timestampSize = 24; // 23 characters and the terminating zero
constexpr std::size_t levelCount = 7;

// Level names, each exactly five characters in a seven-character slot.
extern const char levelNames[levelCount][7];

// Printed for a level outside the table, so the level field keeps its five characters.
constexpr const char* unknownLevelName = "?????";

const char* LevelName(std::int32_t level);

// Writes "YYYY-MM-DD hh:mm:ss.mmm" for the local time (null when the conversion failed) and the
// milliseconds taken from the tick count. A missing time, or a year outside 0..9999 that would not fit
// the field, gives every digit as zero.
void FormatTimestampText(char (&timestamp)[timestampSize], const std::tm* local, std::uint32_t tickCount);

// The same text for a calendar time in seconds, converted to local time through the platform. Calls
// within one second share the conversion one of them made; a call that finds none ready (a new second,
// or another thread filling it) converts for itself. The milliseconds come from each call's own tick
// count.
void FormatTimestampAt(char (&timestamp)[timestampSize], std::int64_t seconds, std::uint32_t tickCount);

// Builds "timestamp-LEVEL-tttt-tag-text" into buffer, never past size bytes: a line that does not fit
// is cut at the end and keeps its terminating zero. Null tag or text count as empty. Returns the
// length of the line as stored.
std::size_t FormatLineText(char* buffer, std::size_t size, const char* timestamp, std::int32_t level,
                           std::uint32_t threadId, const char* tag, const char* text);

// The same for a timestamp of timestampLength characters, for a caller that already knows it.
std::size_t FormatLineText(char* buffer, std::size_t size, const char* timestamp, std::size_t timestampLength,
                           std::int32_t level, std::uint32_t threadId, const char* tag, const char* text);
