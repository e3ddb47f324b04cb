#pragma once

// Inside the rules library: a piece of the file's text, the numbers read from it, and the messages
// written about it. Shared by the grammar, the table of words and the descriptions.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BoundedText.h"
#include "Rules.h"

namespace rules {

// The most digits a number may have after its leading zeros: those of the largest bound, 4294967295.
constexpr std::size_t maxNumberDigits = 10;

// A piece of text: bytes [begin, end).
struct Span {
    const char* begin;
    const char* end;

    std::size_t Size() const { return static_cast<std::size_t>(end - begin); }
    bool Is(const char* word) const
    {
        return std::strlen(word) == Size() && std::memcmp(begin, word, Size()) == 0;
    }
};

// A message in a caller's buffer, with the rules' own kinds of text.
class Text : public BoundedText<Text> {
public:
    using BoundedText::BoundedText;

    // At most this many bytes of a piece of the file are quoted in a message.
    static constexpr std::size_t quotedBytes = 40;

    // A piece of the file in quotes, at most quotedBytes of it; bytes outside printable ASCII as \xHH.
    Text& AppendQuoted(Span span)
    {
        Append("\"");
        const std::size_t shown = span.Size() > quotedBytes ? quotedBytes : span.Size();
        for (std::size_t i = 0; i < shown; ++i) {
            const unsigned char c = static_cast<unsigned char>(span.begin[i]);
            if (c >= 0x20 && c < 0x7F) {
                const char plain = static_cast<char>(c);
                Append(&plain, 1);
            } else {
                const char escaped[] = {'\\', 'x', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
                Append(escaped, sizeof escaped);
            }
        }
        return Append(shown < span.Size() ? "...\"" : "\"");
    }

    // A probability in billionths as a decimal: 100000000 as "0.1".
    Text& AppendProbability(std::uint32_t billionths)
    {
        AppendNumber(billionths / certain);
        std::uint32_t fraction = billionths % certain;
        if (fraction == 0)
            return *this;
        char digits[10] = {'.'};
        std::size_t length = 1;
        for (std::uint32_t scale = certain / 10; scale > 0 && fraction > 0; scale /= 10) {
            digits[length++] = static_cast<char>('0' + fraction / scale);
            fraction %= scale;
        }
        return Append(digits, length);
    }

    // The names of the functions in set, in the table's order, with separator between them.
    Text& AppendFunctions(std::uint32_t set, const Function* functions, std::size_t functionCount,
                          const char* separator)
    {
        const char* before = "";
        for (std::size_t f = 0; f < functionCount && f < maxFunctions; ++f)
            if (set >> f & 1) {
                Append(before).Append(functions[f].name);
                before = separator;
            }
        return *this;
    }
};

// A whole number in [least, most], in decimal digits only, with any number of leading zeros.
inline bool ReadNumber(Span span, std::uint64_t least, std::uint64_t most, std::uint64_t& value)
{
    if (span.Size() == 0)
        return false;
    value = 0;
    std::size_t significant = 0;
    for (const char* c = span.begin; c < span.end; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        // Past the digits of the largest bound the value is out of range, and would overflow.
        if ((value != 0 || *c != '0') && ++significant > maxNumberDigits)
            return false;
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    return value >= least && value <= most;
}

// A probability above 0 and at most 1, with at most nine decimals, in billionths.
inline bool ReadProbability(Span span, std::uint32_t& billionths)
{
    const char* point = static_cast<const char*>(std::memchr(span.begin, '.', span.Size()));
    std::uint64_t whole = 0;
    if (!ReadNumber(Span{span.begin, point ? point : span.end}, 0, 1, whole))
        return false;
    std::uint64_t fraction = 0;
    std::uint64_t scale = certain;
    if (point) {
        if (point + 1 == span.end || span.end - point - 1 > 9)
            return false;
        for (const char* c = point + 1; c < span.end; ++c) {
            if (*c < '0' || *c > '9')
                return false;
            scale /= 10;
            fraction += static_cast<std::uint64_t>(*c - '0') * scale;
        }
    }
    const std::uint64_t value = whole * certain + fraction;
    if (value == 0 || value > certain)
        return false;
    billionths = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace rules
