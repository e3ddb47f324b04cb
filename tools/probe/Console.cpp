/*
 * Text helpers for the probe: UTF-8/UTF-16 conversion, formatted output that picks console or byte
 * stream on each call, path splitting, and the hex and system-error strings the reports use.
 * Conversions and path queries ask the system twice, first for a size, then to fill a buffer of
 * exactly that size.
 */
#include "Console.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

std::string ToUtf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::wstring ToUtf16(const std::string& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

static void Write(const std::string& text)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    DWORD written;
    // GetConsoleMode succeeds only on a console handle; a redirected handle fails it and takes the
    // byte path below.
    if (GetConsoleMode(out, &mode)) {
        std::wstring wide = ToUtf16(text);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::string bytes;
    bytes.reserve(text.size() + 8);
    // Each '\n' becomes "\r\n", so "a\nb" is written as the four bytes a, CR, LF, b.
    for (char c : text) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    // vsnprintf consumes the list it is given, so the size is measured on a copy and args stays
    // usable for the real write; an empty or failed format writes nothing.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        Write(std::string(text.data(), static_cast<size_t>(length)));
    }
    va_end(args);
}

std::wstring ModulePath(HMODULE module)
{
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

// Without any separator, find_last_of yields npos and npos + 1 is 0: the folder is empty and
// FileNameOf returns the whole path.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

std::wstring FullPath(const wchar_t* path)
{
    // The first call counts the terminator, the second returns the length without it, which resize
    // trims to.
    DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path, size, full.data(), nullptr);
    full.resize(length);
    return full;
}

std::string Hex(uint32_t value, int digits)
{
    char text[16];
    // digits is only a minimum width: Hex(0x12345, 4) still prints all five digits.
    std::snprintf(text, sizeof text, "0x%0*lX", digits, static_cast<unsigned long>(value));
    return text;
}

std::string SystemMessage(unsigned long error)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = text ? text : L"";
    LocalFree(text);
    // Trailing CR, LF and spaces are trimmed so the message fits on one report line; a code
    // without a message gives just "error N".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return "error " + std::to_string(error) + (message.empty() ? "" : ": " + ToUtf8(message));
}
