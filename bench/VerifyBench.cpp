// vorn-probe --verify's judging at scale, natively: one load of a million calls, every one of them
// affected by a rule that a reaction expectation names, judged from a log the trace log's own library
// wrote. Two logs: every affected call followed by the next call on its thread (each settles the one
// before), and none followed within the window until the last (every affected call waits at once).
// Prints, per log, its size and the seconds of the whole of Verify (read as a stream, judged, reported),
// the best of a few runs, as "name value" lines for bench/sections/verify.sh.
//   verify_bench [calls] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TraceLines.h"
#include "Verify.h"

namespace {

const rules::Function functions[] = {{"BT_Init", false}, {"BT_SPP_Connect", false}, {"BT_Exit", true}};

std::string Log(std::size_t calls, const std::string& rules, std::uint64_t stepMicroseconds)
{
    std::string log;
    log.reserve(calls * 160);
    char text[tracelines::textCapacity], line[tracelines::lineCapacity];
    std::uint64_t number = 0, microseconds = 0;
    auto write = [&](const char* tag, std::uint32_t thread) {
        log.append(line, tracelines::FormatTraceLine(line, sizeof line, "2026-12-15 02:33:48.123", thread,
                                                     tag, microseconds, 4242, ++number, text));
    };
    tracelines::FormatAttach(text, sizeof text, "VORN.dll 1.0.0.1, trace build", 1252);
    write(tracelines::entryTag, 1);
    const char path[] = "C:\\\\host\\\\host.exe-VORN.rules";
    tracelines::FormatRules(text, sizeof text,
                            tracelines::RulesFacts{false,
                                                   tracelines::RulesState::inForce,
                                                   {path, sizeof path - 1},
                                                   1,
                                                   1,
                                                   rules.size(),
                                                   tracelines::ContentHash(rules.data(), rules.size()),
                                                   {nullptr, 0}});
    write(tracelines::rulesTag, 1);
    const char site[] = "host.exe+0x1234";
    for (std::size_t i = 0; i < calls; ++i) {
        microseconds += stepMicroseconds;
        tracelines::FormatCall(text, sizeof text,
                               tracelines::CallFacts{{site, sizeof site - 1}, false, 0, 1, 1, 0});
        write("BT_SPP_Connect", static_cast<std::uint32_t>(1 + i % 8));
    }
    // The last affected call of each thread followed too.
    for (std::uint32_t thread = 1; thread <= 8; ++thread) {
        tracelines::FormatCall(text, sizeof text, tracelines::CallFacts{{site, sizeof site - 1}, false, 1, 0, 0, 0});
        write("BT_Init", thread);
    }
    tracelines::FormatDetach(text, sizeof text, tracelines::End::processExit,
                             tracelines::ExitState::calledLast);
    write(tracelines::entryTag, 1);
    return log;
}

double Judge(const std::string& log, const std::string& rules, int runs, int& exitCode)
{
    verify::Options options;
    options.logPath = "log";
    const verify::FileReader read = [&](const std::string& path,
                                        const std::function<void(const char*, std::size_t)>& take,
                                        std::string&) {
        const std::string& text = path == "log" ? log : rules;
        for (std::size_t at = 0; at < text.size(); at += 1 << 20)
            take(text.data() + at, std::min<std::size_t>(1 << 20, text.size() - at));
        return true;
    };
    const verify::TextConverter convert = [](const std::string& bytes, std::uint32_t, std::string& utf8) {
        utf8 = bytes;
        return true;
    };
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        exitCode = verify::Verify(options, read, convert, functions, 3).exitCode;
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t calls = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    struct Case {
        const char* name;
        const char* expectation;
        std::uint64_t step; // microseconds between calls
        int exitCode;
    };
    const Case cases[] = {
        {"followed", "expect rule 1 then BT_SPP_Connect|BT_Init within 1000 same-thread\n", 10, verify::allMet},
        {"waiting", "expect rule 1 then BT_Exit within 3600000\n", 10, verify::notAllMet},
    };
    std::printf("calls %zu\n", calls);
    for (const Case& c : cases) {
        const std::string rules = std::string("BT_SPP_Connect 0\n") + c.expectation;
        const std::string log = Log(calls, rules, c.step);
        int exitCode = -1;
        const double seconds = Judge(log, rules, runs, exitCode);
        if (exitCode != c.exitCode) {
            std::fprintf(stderr, "verify_bench: %s gave exit code %d, not %d\n", c.name, exitCode,
                         c.exitCode);
            return 1;
        }
        std::printf("%s_bytes %zu\n%s_seconds %.3f\n", c.name, log.size(), c.name, seconds);
    }
    return 0;
}
