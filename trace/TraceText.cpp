#include "TraceText.h"

#include <windows.h>

namespace trace {

TraceText& TraceText::AppendWide(const wchar_t* text, std::size_t length)
{
    if (length == 0)
        return *this;
    // Up to a whole line's worth; each UTF-16 unit takes at most four bytes in any ANSI code page.
    char converted[4 * capacity];
    wchar_t readBack[capacity];
    const int wideLength = static_cast<int>(length < capacity - 1 ? length : capacity - 1);
    const int bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, text, wideLength, converted, sizeof converted,
                                          nullptr, nullptr);
    if (bytes > 0 &&
        MultiByteToWideChar(CP_THREAD_ACP, 0, converted, bytes, readBack, capacity) == wideLength &&
        std::memcmp(readBack, text, wideLength * sizeof(wchar_t)) == 0)
        return Append(converted, static_cast<std::size_t>(bytes));
    for (int i = 0; i < wideLength; ++i) {
        const wchar_t unit = text[i];
        if (unit >= 0x20 && unit < 0x7F) {
            const char plain = static_cast<char>(unit);
            Append(&plain, 1);
        } else {
            const char escaped[] = {'\\',
                                    'u',
                                    "0123456789abcdef"[unit >> 12 & 15],
                                    "0123456789abcdef"[unit >> 8 & 15],
                                    "0123456789abcdef"[unit >> 4 & 15],
                                    "0123456789abcdef"[unit & 15]};
            Append(escaped, sizeof escaped);
        }
    }
    return *this;
}

} // namespace trace
