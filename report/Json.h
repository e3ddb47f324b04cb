#pragma once

// JSON text for the pictures: strings that stay valid UTF-8 whatever the log holds, and that close no
// HTML element when the JSON sits inside the page.

#include <cstdint>
#include <string>
#include <vector>

namespace report {

// Appends text as a JSON string, quotes included. Bytes that are not UTF-8 (a log in a code page)
// become U+FFFD; '<', '>', '&' and the line and paragraph separators are written as \u escapes.
void AppendJsonString(std::string& out, const std::string& text);

// Writes JSON values into a string, placing the commas and colons: objects and arrays are opened and
// ended, a member's key comes before its value.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out(out) {}

    JsonWriter& Object();
    // An array whose elements each start a line, when linePerElement (a long list people may read).
    JsonWriter& Array(bool linePerElement = false);
    JsonWriter& End();
    JsonWriter& Key(const char* name);
    JsonWriter& String(const std::string& text);
    JsonWriter& Number(std::uint64_t value);
    JsonWriter& Null();

private:
    struct Open {
        char closing;
        bool empty;
        bool linePerElement;
    };
    void BeforeValue();

    std::string& out;
    std::vector<Open> open;
    bool afterKey = false;
};

} // namespace report
