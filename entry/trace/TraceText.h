#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trace {

// The text of one trace line, built in a fixed buffer and cut at its end.
class TraceText {
public:
    static constexpr std::size_t capacity = 1024;

    // The buffer is only terminated, not cleared: every append terminates what it writes.
    TraceText() { buffer[0] = '\0'; }

    TraceText& Append(const char* piece) { return Append(piece, std::strlen(piece)); }
    TraceText& Append(const char* piece, std::size_t length)
    {
        const std::size_t room = capacity - 1 - used;
        const std::size_t count = length < room ? length : room;
        std::memcpy(buffer + used, piece, count);
        used += count;
        buffer[used] = '\0';
        return *this;
    }

    TraceText& AppendHex(std::uintptr_t value)
    {
        char digits[2 + 2 * sizeof value];
        char* first = digits + sizeof digits;
        do {
            *--first = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        *--first = 'x';
        *--first = '0';
        return Append(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }

    // Right-aligned in at least width characters.
    TraceText& AppendNumber(std::uint64_t value, std::size_t width = 0)
    {
        char digits[24];
        char* first = digits + sizeof digits;
        do {
            *--first = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (static_cast<std::size_t>(digits + sizeof digits - first) < width && first > digits)
            *--first = ' ';
        return Append(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }

    TraceText& AppendSigned(std::int32_t value)
    {
        if (value < 0)
            Append("-");
        return AppendNumber(value < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                                      : static_cast<std::uint64_t>(value));
    }

    // Wide text as the ANSI code page writes it when that reads back as exactly the same text; else
    // ASCII as it is and every other UTF-16 unit as \uXXXX, which no file name can be mistaken for:
    // best fit would write "ｈｅｌｐｅｒ.dll" as another module's "helper.dll".
    TraceText& AppendWide(const wchar_t* text, std::size_t length);

    const char* Get() const { return buffer; }

private:
    char buffer[capacity];
    std::size_t used = 0;
};

} // namespace trace
