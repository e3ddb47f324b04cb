#pragma once

#include <cstddef>
#include <cstdint>

#include "BoundedText.h"
#include "TraceLines.h"

namespace trace {

// The code page of every text the log copies (AppendWide): the ANSI code page, which the attach line
// states so that a reader converts exactly.
std::uint32_t TextCodePage();

// The text of one trace line, built in a fixed buffer and cut at its end.
class TraceText : public BoundedText<TraceText> {
public:
    static constexpr std::size_t capacity = tracelines::textCapacity;

    // The buffer is only terminated, not cleared: every append terminates what it writes.
    TraceText() : BoundedText(buffer, capacity) {}

    // Wide text as the ANSI code page writes it when that reads back as exactly the same text; else
    // ASCII as it is and every other UTF-16 unit as \uXXXX, which no file name can be mistaken for:
    // best fit would write "ｈｅｌｐｅｒ.dll" as another module's "helper.dll". Escaped either way
    // (tracelines::AppendEscaped), so that no name can end or fake a line.
    TraceText& AppendWide(const wchar_t* text, std::size_t length);

private:
    char buffer[capacity];
};

} // namespace trace
