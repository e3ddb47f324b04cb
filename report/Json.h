#pragma once

// JSON text for the pictures: strings that stay valid UTF-8 whatever the log holds, and that close no
// HTML element when the JSON sits inside the page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace report {

// Appends text as a JSON string, quotes included. Bytes that are not UTF-8 (a log in a code page)
// become U+FFFD; '<', '>', '&' and the line and paragraph separators are written as \u escapes.
void AppendJsonString(std::string& out, const std::string& text);

// Where a picture's text goes, in pieces, in order: a file being written, or a string.
using Sink = std::function<void(const char* bytes, std::size_t length)>;

// Text given to a sink in pieces of a bounded size, so that no whole picture is held in memory: a
// million calls' trace events outgrow what a 32-bit process can hold in one piece.
class Output {
public:
    explicit Output(const Sink& sink) : sink(sink) {}
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The text being gathered; appending to it may pass the piece size until Flushed.
    std::string& Text() { return text; }
    // Gives the text to the sink once a piece is full.
    void Spill()
    {
        if (text.size() >= pieceSize)
            Flush();
    }
    void Flush()
    {
        if (!text.empty())
            sink(text.data(), text.size());
        text.clear();
    }

private:
    static constexpr std::size_t pieceSize = 1 << 16;
    const Sink& sink;
    std::string text;
};

// Writes JSON values to an output, placing the commas and colons: objects and arrays are opened and
// ended, a member's key comes before its value.
class JsonWriter {
public:
    explicit JsonWriter(Output& output) : output(output), out(output.Text()) {}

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

    Output& output;
    std::string& out;
    std::vector<Open> open;
    bool afterKey = false;
};

} // namespace report
