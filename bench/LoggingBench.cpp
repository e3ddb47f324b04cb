// Cost of one log line, natively through the logging library's platform seam, against spdlog's
// single-threaded file sink set up for the same line layout and against the floor: fwrite of a line
// that is already formatted. Every case writes a real file of its own into one temporary folder, on
// one file system, through a stream with a 4096-byte buffer, and never flushes per line.

// spdlog's own names for the levels, replaced by ours: its %l then prints the same five characters.
// clang-format off
#define SPDLOG_LEVEL_NAMES {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL", "NONE "}
// clang-format on

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileLogger.h"
#include "LineCount.h"
#include "LineFormat.h"
#include "Logger.h"
#include "platform.h"

namespace {

constexpr std::int32_t level = 2;
constexpr char tag[] = "Radio";
// Every case runs with both texts, the benchmark's argument picking one: "opened" makes the line of
// 64 bytes with "\r\n" (65 with a thread id of five digits), the longer text one of 26 bytes more.
constexpr const char* texts[] = {"opened", "inquiry done, 3 devices answered"};
constexpr std::size_t streamBufferSize = 4096;
// A whole number of runs per repetition, so that every case writes the same files; about 100 MB each.
constexpr benchmark::IterationCount linesPerRun = 1 << 20;

// spdlog's flags for our layout. The thread field pads with spaces where ours pads with zeros, which
// gives the same bytes for identifiers of four digits or more; SameLayout checks what this run got.
constexpr char spdlogPattern[] = "%Y-%m-%d %H:%M:%S.%e-%l-%4t-%20n-%v";

std::string folder;

std::string FilePath(const char* name) { return folder + "/" + name; }

// Formats lines and drops them, for the cost of FormatLine alone.
class DroppingLogger : public Logger {
public:
    void Write(const char*) override {}
};

std::unique_ptr<spdlog::logger> MakeSpdlogLogger(const std::string& path)
{
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(path, true);
    auto logger = std::make_unique<spdlog::logger>(tag, std::move(sink));
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>(spdlogPattern, spdlog::pattern_time_type::local, "\r\n"));
    logger->set_level(spdlog::level::trace);
    return logger;
}

const char* TextOf(const benchmark::State& state) { return texts[state.range(0)]; }

void FormatLine(benchmark::State& state)
{
    const char* text = TextOf(state);
    auto logger = std::make_unique<DroppingLogger>();
    for (auto _ : state)
        benchmark::DoNotOptimize(logger->FormatLine(level, tag, text));
}

// Sets the shared line count to zero, so that the lines a timed case writes next stay within the
// limit and no restart falls among them. A restart truncates the file, which frees the page cache of
// its old lines, once per 1,048,577 lines; the floor frees the pages of its file too, when it removes
// the file after the timing.
void NoRestartAhead() { lineCount = 0; }

void FormatLineAndWrite(benchmark::State& state)
{
    const char* text = TextOf(state);
    const std::string path = FilePath("file-logger.log");
    auto logger = std::make_unique<FileLogger>(path.c_str());
    NoRestartAhead();
    for (auto _ : state)
        logger->Write(logger->FormatLine(level, tag, text));
    logger.reset();
    std::remove(path.c_str());
}

void SpdlogFileSink(benchmark::State& state)
{
    const char* text = TextOf(state);
    const std::string path = FilePath("spdlog.log");
    auto logger = MakeSpdlogLogger(path);
    for (auto _ : state)
        logger->log(spdlog::level::info, text);
    logger.reset();
    std::remove(path.c_str());
}

void FwriteFloor(benchmark::State& state)
{
    const char* text = TextOf(state);
    auto formatter = std::make_unique<DroppingLogger>();
    const std::string line = std::string(formatter->FormatLine(level, tag, text)) + "\r\n";
    const std::string path = FilePath("floor.log");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::setvbuf(file, nullptr, _IOFBF, streamBufferSize) != 0) {
        state.SkipWithError("cannot open the floor's file");
        return;
    }
    for (auto _ : state)
        std::fwrite(line.data(), line.size(), 1, file);
    state.counters["line_bytes"] = static_cast<double>(line.size());
    std::fclose(file);
    std::remove(path.c_str());
}

// Parts of the logger's cost that the floor does not pay, each alone: the two clock readings of a
// timestamp, the atomic add that counts a line (the same steps as FileLogger::Write's on an atomic of
// its own), and the length count of the finished line.
void Clocks(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::CurrentTime());
        benchmark::DoNotOptimize(platform::TickCount());
    }
}

void CountLine(benchmark::State& state)
{
    std::atomic<std::uint32_t> count{0};
    for (auto _ : state)
        benchmark::DoNotOptimize(CountLinePastLimit(count, FileLogger::defaultMaxLines));
}

void LineLength(benchmark::State& state)
{
    auto formatter = std::make_unique<DroppingLogger>();
    const char* line = formatter->FormatLine(level, tag, TextOf(state));
    for (auto _ : state) {
        benchmark::DoNotOptimize(line);
        benchmark::DoNotOptimize(std::strlen(line));
    }
}

// The logger and the floor taking turns of 4096 lines each, each into a file of its own: their times
// within one repetition, and the ratios. A slow moment of the shared machine then falls on all alike,
// where separate cases can meet it in one and miss it in another. The floor runs twice: truncating
// ("wb"), and appending ("ab") as the logger opens its file. Two more file loggers take their turns
// with less of the line's work, for what each part costs in the writing loop rather than alone: one
// builds its line from a timestamp made once (no clock readings, no timestamp), and one copies the
// finished line into its buffer and writes it (Write's own work: the count, the length, the write).
void LoggerAgainstFloor(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int turn = 4096;
    const char* text = TextOf(state);
    struct Writer {
        std::unique_ptr<FileLogger> logger;
        std::string path;
        Clock::duration time;
    } writers[] = {{nullptr, FilePath("paired-logger.log"), {}},
                   {nullptr, FilePath("paired-fixed-time.log"), {}},
                   {nullptr, FilePath("paired-ready-line.log"), {}}};
    for (Writer& writer : writers)
        writer.logger = std::make_unique<FileLogger>(writer.path.c_str());
    Writer& logger = writers[0];
    Writer& fixedTime = writers[1];
    Writer& readyLine = writers[2];
    char timestamp[timestampSize];
    Logger::FormatTimestamp(timestamp);
    const std::string finished = logger.logger->FormatLine(level, tag, text);
    const std::string line = finished + "\r\n";
    struct Floor {
        std::string path;
        std::FILE* file;
        Clock::duration time;
    } floors[] = {{FilePath("paired-floor.log"), nullptr, {}},
                  {FilePath("paired-floor-append.log"), nullptr, {}}};
    for (Floor& floor : floors) {
        floor.file = std::fopen(floor.path.c_str(), &floor == floors ? "wb" : "ab");
        if (!floor.file || std::setvbuf(floor.file, nullptr, _IOFBF, streamBufferSize) != 0) {
            state.SkipWithError("cannot open the floor's file");
            return;
        }
    }
    for (auto _ : state) {
        NoRestartAhead();
        Clock::time_point start = Clock::now();
        for (int i = 0; i < turn; ++i)
            logger.logger->Write(logger.logger->FormatLine(level, tag, text));
        logger.time += Clock::now() - start;

        // FormatLine's own buffer, which Write recognises, filled without FormatLine.
        char* const fixedBuffer = fixedTime.logger->FormatLine(level, tag, text);
        start = Clock::now();
        for (int i = 0; i < turn; ++i) {
            FormatLineText(fixedBuffer, Logger::lineBufferSize, timestamp, timestampSize - 1, level,
                           platform::CurrentThreadId(), tag, text);
            fixedTime.logger->Write(fixedBuffer);
        }
        fixedTime.time += Clock::now() - start;

        char* const readyBuffer = readyLine.logger->FormatLine(level, tag, text);
        start = Clock::now();
        for (int i = 0; i < turn; ++i) {
            std::memcpy(readyBuffer, finished.c_str(), finished.size() + 1);
            benchmark::ClobberMemory();
            readyLine.logger->Write(readyBuffer);
        }
        readyLine.time += Clock::now() - start;

        for (Floor& floor : floors) {
            const Clock::time_point floorStart = Clock::now();
            for (int i = 0; i < turn; ++i)
                std::fwrite(line.data(), line.size(), 1, floor.file);
            floor.time += Clock::now() - floorStart;
        }
    }
    const double lines = static_cast<double>(state.iterations()) * turn;
    const auto perLine = [lines](Clock::duration time) {
        return std::chrono::duration<double, std::nano>(time).count() / lines;
    };
    state.counters["logger_ns"] = perLine(logger.time);
    state.counters["fixed_time_ns"] = perLine(fixedTime.time);
    state.counters["ready_line_ns"] = perLine(readyLine.time);
    state.counters["floor_ns"] = perLine(floors[0].time);
    state.counters["floor_append_ns"] = perLine(floors[1].time);
    state.counters["ratio"] = perLine(logger.time) / perLine(floors[0].time);
    state.counters["ratio_append"] = perLine(logger.time) / perLine(floors[1].time);
    state.counters["ratio_fixed_time"] = perLine(fixedTime.time) / perLine(floors[0].time);
    state.counters["ratio_ready_line"] = perLine(readyLine.time) / perLine(floors[0].time);
    state.counters["line_bytes"] = static_cast<double>(line.size());
    for (Floor& floor : floors) {
        std::fclose(floor.file);
        std::remove(floor.path.c_str());
    }
    for (Writer& writer : writers) {
        writer.logger.reset();
        std::remove(writer.path.c_str());
    }
}

// Eight threads, each writing through a file logger of its own, against eight threads each with a
// spdlog basic_file_sink_st of its own: the two groups take turns, every thread of a group writing
// its lines at once, timed from the common start to the last thread's end. Our loggers share the
// module's exact line count; spdlog's loggers share nothing.
constexpr int writerThreads = 8;
constexpr int linesPerThreadTurn = 16384;

// Runs work(thread) on writerThreads threads released together; the wall time until all have ended.
template <typename Work> std::chrono::steady_clock::duration OnAllThreads(Work work)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < writerThreads; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            work(i);
        });
    while (ready.load() < writerThreads)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads)
        thread.join();
    return std::chrono::steady_clock::now() - start;
}

void EightWritersAgainstSpdlog(benchmark::State& state)
{
    const char* text = TextOf(state);
    std::vector<std::unique_ptr<FileLogger>> ours;
    std::vector<std::unique_ptr<spdlog::logger>> theirs;
    std::vector<std::string> paths;
    for (int i = 0; i < writerThreads; ++i) {
        paths.push_back(FilePath(("threads-ours-" + std::to_string(i) + ".log").c_str()));
        ours.push_back(std::make_unique<FileLogger>(paths.back().c_str()));
        paths.push_back(FilePath(("threads-spdlog-" + std::to_string(i) + ".log").c_str()));
        theirs.push_back(MakeSpdlogLogger(paths.back()));
    }
    std::chrono::steady_clock::duration oursTime{};
    std::chrono::steady_clock::duration theirsTime{};
    for (auto _ : state) {
        NoRestartAhead();
        oursTime += OnAllThreads([&](int i) {
            FileLogger& logger = *ours[i];
            for (int line = 0; line < linesPerThreadTurn; ++line)
                logger.Write(logger.FormatLine(level, tag, text));
        });
        theirsTime += OnAllThreads([&](int i) {
            spdlog::logger& logger = *theirs[i];
            for (int line = 0; line < linesPerThreadTurn; ++line)
                logger.log(spdlog::level::info, text);
        });
    }
    const double lines = static_cast<double>(state.iterations()) * linesPerThreadTurn * writerThreads;
    const auto perLine = [lines](std::chrono::steady_clock::duration time) {
        return std::chrono::duration<double, std::nano>(time).count() / lines;
    };
    state.counters["ours_ns"] = perLine(oursTime);
    state.counters["spdlog_ns"] = perLine(theirsTime);
    state.counters["ratio"] = perLine(oursTime) / perLine(theirsTime);
    ours.clear();
    theirs.clear();
    for (const std::string& path : paths)
        std::remove(path.c_str());
}

// What the exact count costs when eight threads count at once: adds on the one shared count, against
// adds on a count of each thread's own (each on its own cache line), which could not say which line
// of all passes the limit. Wall time per counted line.
void EightThreadsCounting(benchmark::State& state)
{
    struct alignas(64) OwnCount {
        std::atomic<std::uint32_t> count{0};
    };
    const bool shared = state.range(0) == 0;
    std::atomic<std::uint32_t> sharedCount{0};
    std::vector<OwnCount> own(writerThreads);
    std::chrono::steady_clock::duration time{};
    for (auto _ : state)
        time += OnAllThreads([&](int i) {
            std::atomic<std::uint32_t>& count = shared ? sharedCount : own[i].count;
            for (int line = 0; line < linesPerThreadTurn; ++line)
                benchmark::DoNotOptimize(CountLinePastLimit(count, FileLogger::defaultMaxLines));
        });
    state.counters["count_ns"] =
        std::chrono::duration<double, std::nano>(time).count() /
        (static_cast<double>(state.iterations()) * linesPerThreadTurn * writerThreads);
}

BENCHMARK(FormatLine)->DenseRange(0, 1)->Iterations(linesPerRun);
BENCHMARK(FormatLineAndWrite)->DenseRange(0, 1)->Iterations(linesPerRun);
BENCHMARK(SpdlogFileSink)->DenseRange(0, 1)->Iterations(linesPerRun);
BENCHMARK(FwriteFloor)->DenseRange(0, 1)->Iterations(linesPerRun);
BENCHMARK(Clocks)->Iterations(linesPerRun);
BENCHMARK(CountLine)->Iterations(linesPerRun);
BENCHMARK(LineLength)->DenseRange(0, 1)->Iterations(linesPerRun);
BENCHMARK(LoggerAgainstFloor)->DenseRange(0, 1)->Iterations(linesPerRun / 4096);
BENCHMARK(EightWritersAgainstSpdlog)->DenseRange(0, 1)->Iterations(8)->UseRealTime();
BENCHMARK(EightThreadsCounting)->DenseRange(0, 1)->Iterations(8)->UseRealTime();

std::string FirstLine(const std::string& path)
{
    std::string content;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[512];
        const std::size_t length = std::fread(buffer, 1, sizeof buffer, file);
        content.assign(buffer, length);
        std::fclose(file);
    }
    return content.substr(0, content.find('\n') + 1);
}

// True when both loggers write lines of the same bytes after the timestamp (its digits differ with
// the moment and the milliseconds' source), allowing only the thread field's fill character.
bool SameLayout()
{
    const std::string ours = FilePath("layout-ours.log");
    const std::string theirs = FilePath("layout-spdlog.log");
    {
        auto logger = std::make_unique<FileLogger>(ours.c_str());
        logger->Write(logger->FormatLine(level, tag, texts[1]));
    }
    MakeSpdlogLogger(theirs)->log(spdlog::level::info, texts[1]);
    const std::string a = FirstLine(ours);
    const std::string b = FirstLine(theirs);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());

    constexpr std::size_t timestampLength = timestampSize - 1;
    constexpr std::size_t threadField = timestampLength + 7; // after "-LEVEL-"
    bool same = a.size() == b.size() && a.size() > threadField + 4 && a[a.size() - 2] == '\r';
    for (std::size_t i = 0; same && i < a.size(); ++i) {
        const bool timestampDigit =
            i < timestampLength && a[i] >= '0' && a[i] <= '9' && b[i] >= '0' && b[i] <= '9';
        const bool threadFill = i >= threadField && i < threadField + 4 && a[i] == '0' && b[i] == ' ';
        same = a[i] == b[i] || timestampDigit || threadFill;
    }
    if (!same)
        std::fprintf(stderr, "lines differ:\n  ours:   %s  spdlog: %s", a.c_str(), b.c_str());
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/vorn-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    folder = pattern;

    benchmark::Initialize(&argc, argv);
    int result = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        result = 2;
    else if (!SameLayout())
        result = 1;
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rmdir(folder.c_str());
    return result;
}
