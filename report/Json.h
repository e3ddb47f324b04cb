#pragma once

// JSON text for the pictures: strings that stay valid UTF-8 whatever the log holds, and that close no
// HTML element when the JSON sits inside the page.

#include <cstdint>
#include <string>

namespace report {

// Appends text as a JSON string, quotes included. Bytes that are not UTF-8 (a log in a code page)
// become U+FFFD; '<', '>', '&' and the line and paragraph separators are written as \u escapes.
void AppendJsonString(std::string& out, const std::string& text);

void AppendJsonNumber(std::string& out, std::uint64_t value);

} // namespace report
