#pragma once
// Reading what a test host printed and the log it left, for the trace suites.
#include <string>
#include <vector>

namespace hostoutput {

// The lines of a text, without their line ends (LF or CRLF).
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        if (!lines.back().empty() && lines.back().back() == '\r')
            lines.back().pop_back();
        start = end + 1;
    }
    return lines;
}

// Values the host printed, by key: "main 32", "code 0x1000 0x9abc", "answer BT_Init 1 12".
inline std::vector<std::string> Printed(const std::string& output, const std::string& key)
{
    std::vector<std::string> values;
    for (const std::string& line : Lines(output))
        if (line.compare(0, key.size() + 1, key + " ") == 0)
            values.push_back(line.substr(key.size() + 1));
    return values;
}

// A path as the log writes it in code page 1252, for paths of ASCII characters.
inline std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

} // namespace hostoutput
