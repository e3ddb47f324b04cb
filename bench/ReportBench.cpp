// Writes the HTML report of one load with many calls (default a million) over eight threads, as
// --verify would for such a log, and prints how long making and writing the page took and its size; the
// section script then times the page in a browser.
//   report_bench OUTPUT.html [CALLS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HtmlReport.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: report_bench OUTPUT.html [CALLS]\n");
        return 64;
    }
    const std::uint32_t callCount =
        argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1000000;
    const char* functions[] = {"BT_Init", "BT_QueryRadio", "BT_SPP_Connect", "BT_SPP_SendData",
                               "BT_SPP_Disconnect"};
    constexpr std::uint32_t threads = 8;

    report::Picture picture;
    picture.logPath = "C:\\bench\\host.exe-VORN.log";
    report::Load load;
    load.attach = {1, 100, 0};
    picture.lines.push_back(
        "2026-12-15 02:48:48.600-INFO -0100-             DllMain-         0 us-process attach");
    // A call every 3 microseconds in all, the threads in turn: at the whole load's view, hundreds of
    // calls to a pixel of each lane.
    for (std::uint32_t i = 0; i < callCount; ++i) {
        const std::uint32_t line = i + 2;
        const std::uint32_t thread = 200 + 4 * (i % threads);
        const std::uint64_t microseconds = 50 + 3ull * i;
        const char* function = functions[i % 5];
        const bool scripted = i % 1000 == 2;
        char text[256];
        std::snprintf(
            text, sizeof text,
            "2026-12-15 02:48:48.667-INFO -%04u-%20s-%10llu us-called from host.exe+0x80f2-answered %s",
            thread, function, static_cast<unsigned long long>(microseconds),
            scripted ? "0 by rule 1 (line 1)" : "1, the product's answer");
        picture.lines.push_back(text);
        load.calls.push_back(
            {thread, microseconds, function, scripted ? "0" : "1", scripted ? 1u : 0u, line});
    }
    load.detach = {callCount + 2, 100, 50 + 3ull * callCount};
    picture.lines.push_back(
        "2026-12-15 02:48:51.667-INFO -0100-             DllMain-   3000050 us-process detach");
    load.end = "unloaded by FreeLibrary";
    load.expectations.push_back({report::Verdict::unmet,
                                 "line 2: BT_SPP_Connect: at most 2 calls",
                                 "found many calls; log line 14 is one too many",
                                 {14}});
    picture.loads.push_back(std::move(load));

    // Made and written in pieces, as vorn-probe --html writes it.
    std::FILE* file = std::fopen(argv[1], "wb");
    bool written = file != nullptr;
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    if (file)
        report::WriteHtmlReport(picture, [&](const char* piece, std::size_t length) {
            written = written && std::fwrite(piece, 1, length, file) == length;
            bytes += length;
        });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written || std::fclose(file) != 0) {
        std::fprintf(stderr, "report_bench: %s cannot be written\n", argv[1]);
        return 1;
    }
    std::printf("calls %u\nseconds %.3f\nbytes %zu\n", callCount, seconds, bytes);
    return 0;
}
