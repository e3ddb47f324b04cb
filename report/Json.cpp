/*
 * Writes JSON text into an Output's buffer. AppendJsonString copies valid UTF-8 sequences, turns
 * each byte that begins none into a U+FFFD escape, and escapes characters that matter to HTML.
 * JsonWriter keeps a stack of open containers to place commas and line breaks. Every value first
 * calls BeforeValue, which also hands full pieces to the sink, and each Object or Array needs a
 * matching End.
 */
#include "Json.h"

namespace report {

namespace {

void AppendEscape(std::string& out, std::uint32_t unit)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[unit >> shift & 0xF];
}

// The length of the well-formed UTF-8 sequence at text[at], or 0 when it is none.
std::size_t SequenceLength(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // A lead below 0xC2 is a continuation byte or an overlong two-byte lead, and 0xF5 and above
    // pass U+10FFFF. For example, 0xC3 gives 2 and 0xE2 gives 3.
    std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char second = byte(at + 1);
    // E0 below A0 and F0 below 90 are overlong, ED from A0 encodes surrogates, and F4 from 90
    // passes U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

} // namespace

void AppendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = SequenceLength(text, at);
            if (length == 0) {
                AppendEscape(out, 0xFFFD);
                ++at;
            } else if (length == 3 && c == 0xE2 && text[at + 1] == '\x80' &&
                       (text[at + 2] == '\xA8' || text[at + 2] == '\xA9')) {
                // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, written as escapes so the embedded
                // data holds no raw separators.
                AppendEscape(out, text[at + 2] == '\xA8' ? 0x2028 : 0x2029);
                at += 3;
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
        ++at;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') {
            AppendEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void JsonWriter::BeforeValue()
{
    // It spills before anything is appended, so piece boundaries fall between values, and a piece
    // may pass the size by one value.
    output.Spill();
    // The value of a member takes no comma, because Key already placed it.
    if (afterKey) {
        afterKey = false;
        return;
    }
    // A top-level value has no container, so it takes no comma.
    if (open.empty())
        return;
    if (!open.back().empty)
        out += ',';
    if (open.back().linePerElement)
        out += '\n';
    open.back().empty = false;
}

JsonWriter& JsonWriter::Object()
{
    BeforeValue();
    out += '{';
    open.push_back({'}', true, false});
    return *this;
}

JsonWriter& JsonWriter::Array(bool linePerElement)
{
    BeforeValue();
    out += '[';
    open.push_back({']', true, linePerElement});
    return *this;
}

// This needs an open container; each End closes the innermost one.
JsonWriter& JsonWriter::End()
{
    if (open.back().linePerElement)
        out += '\n';
    out += open.back().closing;
    open.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(const char* name)
{
    BeforeValue();
    AppendJsonString(out, name);
    out += ':';
    // Key has already marked the container non-empty, so the value that follows skips the comma.
    afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& text)
{
    BeforeValue();
    AppendJsonString(out, text);
    return *this;
}

JsonWriter& JsonWriter::Number(std::uint64_t value)
{
    BeforeValue();
    out += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    BeforeValue();
    out += "null";
    return *this;
}

} // namespace report
