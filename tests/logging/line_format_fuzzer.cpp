// Feeds FormatLineText arbitrary tags, texts, levels, thread ids and buffer sizes, and checks the line
// against snprintf's output of the same layout, cut to the buffer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LineFormat.h"

namespace {

const char* const timestamp = "2009-03-07 14:05:09.042";

// Takes fixed-size values from the front of the input, zero when it runs out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    template <typename T> T Take()
    {
        T value{};
        const std::size_t count = size < sizeof value ? size : sizeof value;
        std::memcpy(&value, data, count);
        data += count;
        size -= count;
        return value;
    }

    // A piece of at most length bytes that stops at the first zero byte, as a C string would.
    std::string TakeText(std::size_t length)
    {
        const std::size_t count = size < length ? size : length;
        std::string text(reinterpret_cast<const char*>(data), count);
        data += count;
        size -= count;
        return text.substr(0, text.find('\0'));
    }

    std::size_t Left() const { return size; }

private:
    const std::uint8_t* data;
    std::size_t size;
};

const char* ExpectedLevelName(std::int32_t level)
{
    static const char* const names[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL", "NONE "};
    return level >= 0 && level < 7 ? names[level] : "?????";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    const std::int32_t level = input.Take<std::int32_t>();
    const std::uint32_t threadId = input.Take<std::uint32_t>();
    const std::uint16_t sizeChoice = input.Take<std::uint16_t>();
    const std::uint8_t nulls = input.Take<std::uint8_t>();
    const std::string tag = input.TakeText(input.Take<std::uint16_t>());
    const std::string text = input.TakeText(input.Left());
    const char* tagArgument = (nulls & 1) ? nullptr : tag.c_str();
    const char* textArgument = (nulls & 2) ? nullptr : text.c_str();

    const int fullLength = std::snprintf(nullptr, 0, "%s-%5s-%04i-%20s-%s", timestamp,
                                         ExpectedLevelName(level), static_cast<int>(threadId),
                                         tagArgument ? tag.c_str() : "", textArgument ? text.c_str() : "");
    if (fullLength < 0)
        std::abort();
    std::vector<char> full(static_cast<std::size_t>(fullLength) + 1);
    std::snprintf(full.data(), full.size(), "%s-%5s-%04i-%20s-%s", timestamp, ExpectedLevelName(level),
                  static_cast<int>(threadId), tagArgument ? tag.c_str() : "",
                  textArgument ? text.c_str() : "");

    // Mostly sizes around the line's own length, where it is cut or only just fits.
    const std::size_t bufferSize = sizeChoice % (static_cast<std::size_t>(fullLength) + 64);
    // Exactly bufferSize bytes on the heap, so that AddressSanitizer sees any write past them.
    std::vector<char> buffer(bufferSize);
    const std::size_t length =
        FormatLineText(buffer.data(), bufferSize, timestamp, level, threadId, tagArgument, textArgument);
    if (bufferSize == 0) {
        if (length != 0)
            std::abort();
        return 0;
    }
    const std::size_t expectedLength = static_cast<std::size_t>(fullLength) < bufferSize
                                           ? static_cast<std::size_t>(fullLength)
                                           : bufferSize - 1;
    if (length != expectedLength || buffer[length] != '\0' ||
        std::memcmp(buffer.data(), full.data(), expectedLength) != 0)
        std::abort();
    return 0;
}
