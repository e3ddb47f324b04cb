#include "TraceText.h"

#include <windows.h>

#include "TraceLines.h"

namespace trace {

std::uint32_t TextCodePage() { return GetACP(); }

TraceText& TraceText::AppendWide(const wchar_t* text, std::size_t length)
{
    if (length == 0)
        return *this;
    // Up to a whole line's worth; each UTF-16 unit takes at most four bytes in any ANSI code page.
    char converted[4 * capacity];
    wchar_t readBack[capacity];
    const int wideLength = static_cast<int>(length < capacity - 1 ? length : capacity - 1);
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, text, wideLength, converted, sizeof converted, nullptr, nullptr);
    if (bytes > 0 && MultiByteToWideChar(CP_ACP, 0, converted, bytes, readBack, capacity) == wideLength &&
        std::memcmp(readBack, text, wideLength * sizeof(wchar_t)) == 0)
        return tracelines::AppendEscaped(*this, converted, static_cast<std::size_t>(bytes));
    for (int i = 0; i < wideLength; ++i)
        tracelines::AppendEscapedUnit(*this, static_cast<std::uint16_t>(text[i]));
    return *this;
}

} // namespace trace
