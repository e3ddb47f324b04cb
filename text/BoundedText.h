#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Text appended to a caller's buffer of size bytes (at least one), always zero-terminated and cut at
// its end. Self is the class that adds its own kinds of text, so that a chain of appends can use them.
// Calls no system function: the rules reader, which uses it, stays free of Windows.
template <typename Self> class BoundedText {
public:
    BoundedText(char* buffer, std::size_t size) : buffer(buffer), size(size) { buffer[0] = '\0'; }

    BoundedText(const BoundedText&) = delete;
    BoundedText& operator=(const BoundedText&) = delete;

    Self& Append(const char* piece) { return Append(piece, std::strlen(piece)); }
    Self& Append(const char* piece, std::size_t length)
    {
        const std::size_t room = size - 1 - used;
        const std::size_t count = length < room ? length : room;
        std::memcpy(buffer + used, piece, count);
        used += count;
        buffer[used] = '\0';
        return static_cast<Self&>(*this);
    }

    Self& AppendHex(std::uintptr_t value)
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
    Self& AppendNumber(std::uint64_t value, std::size_t width = 0)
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

    Self& AppendSigned(std::int32_t value)
    {
        if (value < 0)
            Append("-");
        return AppendNumber(value < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                                      : static_cast<std::uint64_t>(value));
    }

    const char* Get() const { return buffer; }
    std::size_t Length() const { return used; }
    // Bytes that still fit before the cut.
    std::size_t Room() const { return size - 1 - used; }

private:
    char* buffer;
    std::size_t size;
    std::size_t used = 0;
};
