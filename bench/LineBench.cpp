// Cost of one log line in the Windows build, on its own runtime (msvcrt's streams, the system's
// clocks), against its floor: msvcrt's fwrite of the finished line. The logger and the floor take
// turns of 4096 lines each, so that a slow moment of the shared machine falls on both; each
// repetition keeps the median of its turns' ratios, and the minimum, median and maximum of the
// repetitions' are printed.
// The floor runs twice, truncating ("wb") and appending ("ab") as the logger opens its file; a second
// logger takes the turns with its line built from a timestamp made once, the clocks left out. Then the
// parts of a line each alone: the clock readings and the length counts.
//   line_bench <folder> [repetitions] [turns per repetition]
// Prints "key value" lines, and "key min median max" for the ratios.

#include <windows.h>

#include "FileLogger.h"
#include "LineFormat.h"
#include "Logger.h"
#include "Median.h"
#include "TextLength.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t level = 2;
constexpr char tag[] = "Radio";
// The native benchmark's two texts: "opened" gives the line of 64 bytes with "\r\n" (65 with a thread
// id of five digits), the other one of 26 bytes more.
constexpr const char* texts[] = {"opened", "inquiry done, 3 devices answered"};
constexpr int turn = 4096;
constexpr std::size_t streamBufferSize = 4096;

LARGE_INTEGER frequency;

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end)
{
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

// Formats lines and drops them: the line the floor writes, and FormatLine alone.
class DroppingLogger : public Logger {
public:
    void Write(const char*) override {}
};

struct Summary {
    double min;
    double median;
    double max;
};

Summary Summarise(const std::vector<double>& values)
{
    return {*std::min_element(values.begin(), values.end()), Median(values),
            *std::max_element(values.begin(), values.end())};
}

// The median ns per call of part over repetitions of calls calls, after one warm-up round.
template <typename Part> double MedianNanoseconds(int repetitions, int calls, Part part)
{
    std::vector<double> nanoseconds;
    for (int repetition = 0; repetition <= repetitions; ++repetition) {
        const LARGE_INTEGER start = Now();
        for (int i = 0; i < calls; ++i)
            part();
        const LARGE_INTEGER end = Now();
        if (repetition > 0)
            nanoseconds.push_back(Seconds(start, end) * 1e9 / calls);
    }
    return Median(nanoseconds);
}

volatile std::int64_t sink;

// One text's turns: prints the median ns of each writer and the ratios' minimum, median and maximum.
bool MeasureLine(const std::string& folder, int index, int repetitions, int turns)
{
    const char* text = texts[index];
    const std::string loggerPath = folder + "\\line-logger.log";
    const std::string floorPath = folder + "\\line-floor.log";
    const std::string appendPath = folder + "\\line-floor-append.log";
    const std::string fixedTimePath = folder + "\\line-fixed-time.log";
    auto logger = std::make_unique<FileLogger>(loggerPath.c_str());
    auto fixedTime = std::make_unique<FileLogger>(fixedTimePath.c_str());
    char timestamp[timestampSize];
    Logger::FormatTimestamp(timestamp);
    auto formatter = std::make_unique<DroppingLogger>();
    const std::string line = std::string(formatter->FormatLine(level, tag, text)) + "\r\n";
    std::FILE* floors[2] = {std::fopen(floorPath.c_str(), "wb"), std::fopen(appendPath.c_str(), "ab")};
    for (std::FILE* floor : floors) {
        if (!floor || std::setvbuf(floor, nullptr, _IOFBF, streamBufferSize) != 0) {
            std::fprintf(stderr, "cannot open the floor's file in %s\n", folder.c_str());
            return false;
        }
    }
    std::vector<double> loggerNs;
    std::vector<double> floorNs;
    std::vector<double> appendNs;
    std::vector<double> fixedTimeNs;
    std::vector<double> ratios;
    std::vector<double> appendRatios;
    // One repetition more than measured: the first opens the files and warms the caches.
    for (int repetition = 0; repetition <= repetitions; ++repetition) {
        std::vector<double> turnTimes[4];
        std::vector<double> turnRatios[2];
        for (int t = 0; t < turns; ++t) {
            // No restart among the timed lines: a restart truncates the file, which the floor never does.
            lineCount = 0;
            double times[4];
            LARGE_INTEGER start = Now();
            for (int i = 0; i < turn; ++i)
                logger->Write(logger->FormatLine(level, tag, text));
            times[0] = Seconds(start, Now());
            // The same logger's line built from a timestamp made once: the clock readings left out.
            lineCount = 0;
            char* const buffer = fixedTime->FormatLine(level, tag, text);
            start = Now();
            for (int i = 0; i < turn; ++i) {
                FormatLineText(buffer, Logger::lineBufferSize, timestamp, timestampSize - 1, level,
                               platform::CurrentThreadId(), tag, text);
                fixedTime->Write(buffer);
            }
            times[3] = Seconds(start, Now());
            for (int f = 0; f < 2; ++f) {
                start = Now();
                for (int i = 0; i < turn; ++i)
                    std::fwrite(line.data(), line.size(), 1, floors[f]);
                times[1 + f] = Seconds(start, Now());
            }
            for (int w = 0; w < 4; ++w)
                turnTimes[w].push_back(times[w] * 1e9 / turn);
            turnRatios[0].push_back(times[0] / times[1]);
            turnRatios[1].push_back(times[0] / times[2]);
        }
        if (repetition == 0)
            continue;
        // The median turn: a burst of the shared machine's load spoils a few turns, not the figure.
        loggerNs.push_back(Median(turnTimes[0]));
        floorNs.push_back(Median(turnTimes[1]));
        appendNs.push_back(Median(turnTimes[2]));
        fixedTimeNs.push_back(Median(turnTimes[3]));
        ratios.push_back(Median(turnRatios[0]));
        appendRatios.push_back(Median(turnRatios[1]));
    }
    for (std::FILE* floor : floors)
        std::fclose(floor);
    logger.reset();
    fixedTime.reset();
    for (const std::string& path : {loggerPath, fixedTimePath, floorPath, appendPath})
        DeleteFileA(path.c_str());

    const char* key = index == 0 ? "short" : "long";
    std::printf("%s_line_bytes %u\n", key, static_cast<unsigned>(line.size()));
    std::printf("%s_logger_ns %.1f\n", key, Median(loggerNs));
    std::printf("%s_floor_ns %.1f\n", key, Median(floorNs));
    std::printf("%s_floor_append_ns %.1f\n", key, Median(appendNs));
    std::printf("%s_fixed_time_ns %.1f\n", key, Median(fixedTimeNs));
    const Summary ratio = Summarise(ratios);
    const Summary append = Summarise(appendRatios);
    std::printf("%s_ratio %.3f %.3f %.3f\n", key, ratio.min, ratio.median, ratio.max);
    std::printf("%s_ratio_append %.3f %.3f %.3f\n", key, append.min, append.median, append.max);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 15;
    const int turns = argc > 3 ? std::atoi(argv[3]) : 64;
    if (argc < 2 || repetitions < 1 || turns < 1) {
        std::fprintf(stderr, "usage: line_bench <folder> [repetitions] [turns per repetition]\n");
        return 2;
    }
    QueryPerformanceFrequency(&frequency);
    std::printf("pointer_bits %u\nrepetitions %d\nlines_per_repetition %d\n",
                static_cast<unsigned>(sizeof(void*) * 8), repetitions, turns * turn);
    for (int index = 0; index < 2; ++index) {
        if (!MeasureLine(argv[1], index, repetitions, turns))
            return 1;
    }

    // The parts, each alone: the clocks a line reads, the clock the line read before, and the length
    // count of the finished line by msvcrt's strlen and by the library's own.
    const int calls = turn * 16;
    auto formatter = std::make_unique<DroppingLogger>();
    std::printf("format_line_ns %.1f\n", MedianNanoseconds(repetitions, calls, [&formatter] {
                    sink = reinterpret_cast<std::intptr_t>(formatter->FormatLine(level, tag, texts[0]));
                }));
    std::printf("current_time_ns %.1f\n",
                MedianNanoseconds(repetitions, calls, [] { sink = platform::CurrentTime(); }));
    std::printf("system_time_ns %.1f\n", MedianNanoseconds(repetitions, calls, [] {
                    FILETIME now;
                    GetSystemTimeAsFileTime(&now);
                    sink = now.dwLowDateTime;
                }));
    std::printf("tick_count_ns %.1f\n",
                MedianNanoseconds(repetitions, calls, [] { sink = platform::TickCount(); }));
    const char* volatile line = formatter->FormatLine(level, tag, texts[0]);
    std::printf("strlen_ns %.1f\n", MedianNanoseconds(repetitions, calls, [&line] {
                    sink = static_cast<std::int64_t>(std::strlen(line));
                }));
    std::printf("text_length_ns %.1f\n", MedianNanoseconds(repetitions, calls, [&line] {
                    sink = static_cast<std::int64_t>(TextLength(line));
                }));

    // The logger's part of a load and free (see load_bench): one file logger made and destroyed, no
    // file opened, and a heap block of its size alone.
    std::printf("logger_new_delete_ns %.1f\n",
                MedianNanoseconds(repetitions, 1024, [] { delete new FileLogger("unused.log"); }));
    std::printf("block_new_delete_ns %.1f\n", MedianNanoseconds(repetitions, 1024, [] {
                    void* volatile block = ::operator new(sizeof(FileLogger));
                    ::operator delete(block);
                }));
    return 0;
}
