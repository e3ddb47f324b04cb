// Bounded text at the edges: a full buffer, widths, and the numbers at the ends of their types.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "BoundedText.h"

namespace {

// The smallest class built on BoundedText<Text>: it only passes on the buffer and its size.
class Text : public BoundedText<Text> {
public:
    Text(char* buffer, std::size_t size) : BoundedText(buffer, size) {}
};

// A buffer of size bytes with guard bytes behind it that no append may touch.
struct Guarded {
    static constexpr std::size_t guard = 8;
    // Every byte is set to '#', and GuardIntact checks the eight bytes right after the first size.
    // The size must be at most 64 so those eight stay inside the array.
    explicit Guarded(std::size_t size) : size(size) { std::memset(bytes, '#', sizeof bytes); }
    bool GuardIntact() const { return std::string(bytes + size, guard) == std::string(guard, '#'); }
    std::size_t size;
    char bytes[64 + guard];
};

struct Appended {
    const char* name;
    std::size_t size;
    // There is room for three pieces; unused entries are null and are skipped at the append.
    const char* pieces[3];
    const char* expected;
};

TEST(BoundedText, AppendsCutAtTheBufferEndAndStayTerminatedInside)
{
    // The buffer keeps size-1 characters and then the terminator. For example, with size 5, "abc"
    // takes 3 bytes and only "d" of "de" still fits, giving "abcd".
    const Appended cases[] = {
        {"fits with room", 8, {"abc", "de"}, "abcde"},
        {"fills to the last byte", 6, {"abc", "de"}, "abcde"},
        {"cut in the second piece", 5, {"abc", "de"}, "abcd"},
        {"cut in the first piece", 3, {"abcdef"}, "ab"},
        {"a piece after the buffer is full", 4, {"abc", "de", "f"}, "abc"},
        {"room for the terminator only", 1, {"abc"}, ""},
    };
    for (const Appended& c : cases) {
        SCOPED_TRACE(c.name);
        Guarded buffer(c.size);
        Text text(buffer.bytes, c.size);
        for (const char* piece : c.pieces)
            if (piece)
                text.Append(piece);
        EXPECT_STREQ(text.Get(), c.expected);
        // Length must match the text that was kept, not the total length of the pieces passed in.
        EXPECT_EQ(text.Length(), std::strlen(c.expected));
        EXPECT_TRUE(buffer.GuardIntact()) << "written past the buffer";
    }
}

struct Number {
    const char* name;
    std::string (*format)(Text&);
    const char* expected;
};

// 64 bytes is wide enough for every number case, so no number is ever cut here.
std::string Formatted(std::string (*format)(Text&))
{
    char buffer[64];
    Text text(buffer, sizeof buffer);
    return format(text);
}

TEST(BoundedText, NumbersTakeTheirWidthsAndTheEndsOfTheirTypes)
{
    // A width pads on the left with spaces and never cuts digits: 42 at width 5 becomes "   42",
    // while 123456 at width 5 keeps all six digits. INT32_MIN checks a magnitude that has no
    // positive int32 counterpart.
    const Number cases[] = {
        {"zero", [](Text& t) -> std::string { return t.AppendNumber(0).Get(); }, "0"},
        {"narrower than the width", [](Text& t) -> std::string { return t.AppendNumber(42, 5).Get(); }, "   42"},
        {"exactly the width", [](Text& t) -> std::string { return t.AppendNumber(12345, 5).Get(); }, "12345"},
        {"wider than the width", [](Text& t) -> std::string { return t.AppendNumber(123456, 5).Get(); }, "123456"},
        {"largest unsigned", [](Text& t) -> std::string { return t.AppendNumber(UINT64_MAX).Get(); },
         "18446744073709551615"},
        {"largest unsigned, wide", [](Text& t) -> std::string { return t.AppendNumber(UINT64_MAX, 24).Get(); },
         "    18446744073709551615"},
        {"negative", [](Text& t) -> std::string { return t.AppendSigned(-5).Get(); }, "-5"},
        {"most negative", [](Text& t) -> std::string { return t.AppendSigned(INT32_MIN).Get(); }, "-2147483648"},
        {"most positive", [](Text& t) -> std::string { return t.AppendSigned(INT32_MAX).Get(); }, "2147483647"},
        {"hex zero", [](Text& t) -> std::string { return t.AppendHex(0).Get(); }, "0x0"},
        {"hex", [](Text& t) -> std::string { return t.AppendHex(0x1a2b).Get(); }, "0x1a2b"},
    };
    for (const Number& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Formatted(c.format), c.expected);
    }
}

} // namespace
