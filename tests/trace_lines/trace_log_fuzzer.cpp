// The trace log's reader and --verify's judging under libFuzzer: any bytes as a log, judged by a rules
// file with every kind of expectation, never crash, and a line the reader takes gives back its own
// bytes when its facts are written again (ReadLine's promise, checked from outside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TraceLines.h"
#include "Verify.h"

namespace {

const rules::Function functions[] = {{"BT_Init", false}, {"BT_SPP_Connect", false}, {"BT_Exit", true}};

const char rulesText[] = "BT_SPP_Connect 0 times=1\n"
                         "expect BT_SPP_Connect at-most 3\nexpect BT_* after-init\nexpect BT_* before-exit\n"
                         "expect BT_Exit before-unload\nexpect BT_Init at-least 1\n"
                         "expect rule 1 then BT_SPP_Connect within 1 same-thread\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string log(reinterpret_cast<const char*>(data), size);
    // Each line on its own: taken only as the writer writes it.
    for (std::size_t begin = 0; begin < log.size();) {
        std::size_t end = log.find('\n', begin);
        if (end == std::string::npos)
            end = log.size();
        tracelines::LineFacts facts;
        if (tracelines::ReadLine(log.data() + begin, end - begin, facts) == tracelines::Kind::call) {
            char text[tracelines::textCapacity];
            tracelines::FormatCall(text, sizeof text, facts.call);
            const std::size_t length = std::strlen(text);
            if (end - begin < length || log.compare(end - length, length, text) != 0)
                std::abort();
        }
        begin = end + 1;
    }
    verify::Options options;
    options.logPath = "log";
    options.rulesPath = "rules";
    const verify::FileReader read = [&](const std::string& path,
                                        const std::function<void(const char*, std::size_t)>& take,
                                        std::string&) {
        const std::string text = path == "log" ? log : rulesText;
        // In two pieces, so that a line may be cut between them.
        take(text.data(), text.size() / 2);
        take(text.data() + text.size() / 2, text.size() - text.size() / 2);
        return true;
    };
    const verify::TextConverter convert = [](const std::string& bytes, std::uint32_t, std::string& utf8) {
        utf8 = bytes;
        return true;
    };
    const verify::Outcome outcome = verify::Verify(options, read, convert, functions, 3);
    if (outcome.junit.empty() || outcome.report.find("\nResult: ") == std::string::npos)
        std::abort();
    return 0;
}
