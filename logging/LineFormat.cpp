#include "LineFormat.h"

#include <atomic>
#include <cstring>

#include "TextLength.h"
#include "platform.h"

const char levelNames[levelCount][7] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL", "NONE "};

const char* LevelName(std::int32_t level)
{
    if (level < 0 || static_cast<std::size_t>(level) >= levelCount)
        return unknownLevelName;
    return levelNames[level];
}

namespace {

// The two digits of every number below 100, for two digits per division: the thread identifier and
// the milliseconds are formatted for every line.
constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                         "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                         "8081828384858687888990919293949596979899";

// The decimal digits of value, written backwards so that they end at end; returns where they start.
char* PutDecimal(char* end, std::uint32_t value)
{
    while (value >= 100) {
        const char* pair = pairs + value % 100 * 2;
        value /= 100;
        *--end = pair[1];
        *--end = pair[0];
    }
    if (value >= 10) {
        const char* pair = pairs + value * 2;
        *--end = pair[1];
        *--end = pair[0];
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// Appends to a fixed buffer and cuts at its end, keeping the last byte for the terminating zero, the
// way snprintf cuts its output.
class BoundedText {
public:
    BoundedText(char* buffer, std::size_t size) : start(buffer), next(buffer), last(buffer + size - 1) {}

    void Append(const char* text, std::size_t length)
    {
        const std::size_t room = static_cast<std::size_t>(last - next);
        if (length > room)
            length = room;
        std::memcpy(next, text, length);
        next += length;
    }

    void Append(char character)
    {
        if (next != last)
            *next++ = character;
    }

    void AppendRepeated(char character, std::size_t count)
    {
        const std::size_t room = static_cast<std::size_t>(last - next);
        if (count > room)
            count = room;
        std::memset(next, character, count);
        next += count;
    }

    // Decimal digits of value, filled with zeros on the left to at least width digits.
    void AppendDecimal(std::uint32_t value, std::size_t width)
    {
        char digits[10];
        const char* first = PutDecimal(digits + sizeof digits, value);
        const std::size_t length = static_cast<std::size_t>(digits + sizeof digits - first);
        if (length < width)
            AppendRepeated('0', width - length);
        Append(first, length);
    }

    std::size_t Finish()
    {
        *next = '\0';
        return static_cast<std::size_t>(next - start);
    }

private:
    char* start;
    char* next;
    char* last;
};

// Copies up to 32 bytes with two fixed-size copies that overlap as needed, where a call to memcpy
// would cost more than the copy (msvcrt's, in the Windows build): the thread field and short tags and
// texts.
void CopyShort(char* to, const char* from, std::size_t length)
{
    if (length >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + length - 16, from + length - 16, 16);
    } else if (length >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + length - 8, from + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + length - 4, from + length - 4, 4);
    } else {
        for (std::size_t i = 0; i < length; ++i)
            to[i] = from[i];
    }
}

void Copy(char* to, const char* from, std::size_t length)
{
    if (length <= 32)
        CopyShort(to, from, length);
    else
        std::memcpy(to, from, length);
}

// The thread field, as "%04i" prints the identifier taken as signed: one of 2^31 or more is negative,
// and the sign counts towards the four characters. Made once, at the end of a small array filled with
// zeros, so that its length is known before it goes into the line.
struct ThreadIdField {
    explicit ThreadIdField(std::uint32_t threadId)
    {
        const bool negative = static_cast<std::int32_t>(threadId) < 0;
        std::memset(text, '0', sizeof text);
        char* const end = text + sizeof text;
        const char* digits = PutDecimal(end, negative ? 0u - threadId : threadId);
        std::size_t digitCount = static_cast<std::size_t>(end - digits);
        if (digitCount < 4u - negative)
            digitCount = 4u - negative;
        length = digitCount + negative;
        if (negative)
            end[-static_cast<std::ptrdiff_t>(length)] = '-';
    }

    const char* Digits() const { return text + sizeof text - length; }
    void Put(char* field) const { CopyShort(field, Digits(), length); }

    char text[16]; // room for "-2147483648"
    std::size_t length;
};

constexpr char zeroTimestamp[timestampSize] = "0000-00-00 00:00:00.000";

// "YYYY-MM-DD hh:mm:ss.", the part of a timestamp that stays the same for a whole second.
constexpr std::size_t secondTextLength = 20;
constexpr std::size_t secondTextWords = secondTextLength / sizeof(std::uint32_t);

// The text of the last second converted, shared by all threads. A sequence lock: a writer makes the
// sequence odd while it fills the entry, and a reader takes the entry only when it saw the same even
// sequence before and after reading it. Readers never wait, and a writer that finds another one busy
// just leaves the entry to it. Zero-initialised, so the module gets no static constructor for it; a
// sequence of zero marks an entry never filled.
// A cache line of its own, which the line count's adds never take away from the threads reading it.
struct alignas(64) CachedSecond {
    std::atomic<std::uint32_t> sequence;
    std::atomic<std::uint32_t> secondsLow;
    std::atomic<std::uint32_t> secondsHigh;
    std::atomic<std::uint32_t> text[secondTextWords];
};
static_assert(sizeof(CachedSecond) == 64, "the shared second fills its cache line alone");
CachedSecond cachedSecond;

bool CopyCachedSecond(std::int64_t seconds, char* timestamp)
{
    const std::uint32_t before = cachedSecond.sequence.load(std::memory_order_acquire);
    if (before == 0 || (before & 1u) != 0)
        return false;
    // Acquire loads keep the second look at the sequence after the reads of the entry.
    const std::uint32_t low = cachedSecond.secondsLow.load(std::memory_order_acquire);
    const std::uint32_t high = cachedSecond.secondsHigh.load(std::memory_order_acquire);
    std::uint32_t words[secondTextWords];
    for (std::size_t i = 0; i < secondTextWords; ++i)
        words[i] = cachedSecond.text[i].load(std::memory_order_acquire);
    if (cachedSecond.sequence.load(std::memory_order_relaxed) != before)
        return false;
    const std::uint64_t cached = (static_cast<std::uint64_t>(high) << 32) | low;
    if (cached != static_cast<std::uint64_t>(seconds))
        return false;
    std::memcpy(timestamp, words, secondTextLength);
    return true;
}

void StoreCachedSecond(std::int64_t seconds, const char* timestamp)
{
    std::uint32_t sequence = cachedSecond.sequence.load(std::memory_order_relaxed);
    if ((sequence & 1u) != 0 ||
        !cachedSecond.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire))
        return;
    std::uint32_t words[secondTextWords];
    std::memcpy(words, timestamp, secondTextLength);
    // Release stores: a reader that sees any of them also sees the odd sequence stored before.
    const auto value = static_cast<std::uint64_t>(seconds);
    cachedSecond.secondsLow.store(static_cast<std::uint32_t>(value), std::memory_order_release);
    cachedSecond.secondsHigh.store(static_cast<std::uint32_t>(value >> 32), std::memory_order_release);
    for (std::size_t i = 0; i < secondTextWords; ++i)
        cachedSecond.text[i].store(words[i], std::memory_order_release);
    cachedSecond.sequence.store(sequence + 2, std::memory_order_release);
}

void PutMilliseconds(char* timestamp, std::uint32_t tickCount)
{
    const std::uint32_t milliseconds = tickCount % 1000u;
    timestamp[secondTextLength] = static_cast<char>('0' + milliseconds / 100);
    std::memcpy(timestamp + secondTextLength + 1, pairs + milliseconds % 100 * 2, 2);
    timestamp[secondTextLength + 3] = '\0';
}

bool YearFits(const std::tm* local)
{
    return local && local->tm_year >= -1900 && local->tm_year <= 9999 - 1900;
}

// True when every field has its plain width, so that the text of the second is exactly
// secondTextLength characters and the milliseconds follow at a fixed place.
bool FieldsHavePlainWidth(const std::tm& local)
{
    const auto twoDigits = [](unsigned value) { return value < 100u; };
    return YearFits(&local) && twoDigits(static_cast<unsigned>(local.tm_mon) + 1u) &&
           twoDigits(static_cast<unsigned>(local.tm_mday)) &&
           twoDigits(static_cast<unsigned>(local.tm_hour)) &&
           twoDigits(static_cast<unsigned>(local.tm_min)) && twoDigits(static_cast<unsigned>(local.tm_sec));
}

} // namespace

void FormatTimestampText(char (&timestamp)[timestampSize], const std::tm* local, std::uint32_t tickCount)
{
    if (!YearFits(local)) {
        std::memcpy(timestamp, zeroTimestamp, timestampSize);
        return;
    }
    // Fields outside their usual ranges are written whole, as printf would, and the text is cut at the
    // end of the buffer. Only for a second not shared yet, so kept small rather than fast.
    const std::uint32_t fields[] = {static_cast<std::uint32_t>(local->tm_year + 1900),
                                    static_cast<std::uint32_t>(local->tm_mon) + 1u,
                                    static_cast<std::uint32_t>(local->tm_mday),
                                    static_cast<std::uint32_t>(local->tm_hour),
                                    static_cast<std::uint32_t>(local->tm_min),
                                    static_cast<std::uint32_t>(local->tm_sec),
                                    tickCount % 1000u};
    static constexpr unsigned char widths[] = {4, 2, 2, 2, 2, 2, 3};
    static constexpr char separators[] = "-- ::.";
    BoundedText out(timestamp, timestampSize);
    for (std::size_t i = 0; i < sizeof widths; ++i) {
        if (i != 0)
            out.Append(separators[i - 1]);
        out.AppendDecimal(fields[i], widths[i]);
    }
    out.Finish();
}

void FormatTimestampAt(char (&timestamp)[timestampSize], std::int64_t seconds, std::uint32_t tickCount)
{
    if (CopyCachedSecond(seconds, timestamp)) {
        PutMilliseconds(timestamp, tickCount);
        return;
    }
    std::tm local{};
    const bool converted = platform::ToLocalTime(seconds, local);
    FormatTimestampText(timestamp, converted ? &local : nullptr, tickCount);
    // A failed conversion or a year that does not fit gives zeros for the milliseconds as well, which
    // the shared text could not reproduce, so only plain seconds are shared.
    if (converted && FieldsHavePlainWidth(local))
        StoreCachedSecond(seconds, timestamp);
}

std::size_t FormatLineText(char* buffer, std::size_t size, const char* timestamp, std::int32_t level,
                           std::uint32_t threadId, const char* tag, const char* text)
{
    return FormatLineText(buffer, size, timestamp, std::strlen(timestamp), level, threadId, tag, text);
}

std::size_t FormatLineText(char* buffer, std::size_t size, const char* timestamp, std::size_t timestampLength,
                           std::int32_t level, std::uint32_t threadId, const char* tag, const char* text)
{
    if (size == 0)
        return 0;
    if (!tag)
        tag = "";
    if (!text)
        text = "";

    const ThreadIdField id(threadId);
    constexpr std::size_t tagWidth = 20;
    const std::size_t tagLength = TextLength(tag);
    const std::size_t textLength = TextLength(text);
    const std::size_t tagFieldLength = tagLength < tagWidth ? tagWidth : tagLength;
    const std::size_t length = timestampLength + 7 + id.length + 1 + tagFieldLength + 1 + textLength;

    if (length < size) {
        // The usual case: everything fits, and the fixed parts are copied as whole blocks.
        char* out = buffer;
        // The usual whole timestamp as a copy of constant size, which compiles to a few moves.
        if (timestampLength == timestampSize - 1)
            std::memcpy(out, timestamp, timestampSize - 1);
        else
            std::memcpy(out, timestamp, timestampLength);
        out += timestampLength;
        *out++ = '-';
        std::memcpy(out, LevelName(level), 5);
        out[5] = '-';
        out += 6;
        id.Put(out);
        out += id.length;
        *out++ = '-';
        if (tagLength < tagWidth) {
            std::memset(out, ' ', tagWidth);
            out += tagWidth - tagLength;
        }
        Copy(out, tag, tagLength);
        out += tagLength;
        *out++ = '-';
        Copy(out, text, textLength);
        out[textLength] = '\0';
        return length;
    }

    BoundedText out(buffer, size);
    out.Append(timestamp, timestampLength);
    out.Append('-');
    out.Append(LevelName(level), 5);
    out.Append('-');
    out.Append(id.Digits(), id.length);
    out.Append('-');
    out.AppendRepeated(' ', tagFieldLength - tagLength);
    out.Append(tag, tagLength);
    out.Append('-');
    out.Append(text, textLength);
    return out.Finish();
}
