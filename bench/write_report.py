#!/usr/bin/python3
"""Writes docs/performance.md from one run of the benchmarks: the native logging benchmark's JSON, the
Windows benchmarks' outputs under 32-bit and 64-bit Wine, the two DLLs and their link maps. Called by
scripts/bench.sh.

Sections of other benchmarks plug in with --section NAME=FILE: FILE holds the Markdown of the section
(its "## " heading first), written in the same run. It goes onto the page between the markers
<!-- section NAME --> and <!-- end section NAME -->. A line of the form
<!-- target: measure | path | result | target | met -->  (the last field "met" or "not met")
anywhere in it adds a row to the targets table. A section that was on the page before but not given in
this run is kept as it was, marked as not measured in this run.
"""
import argparse
import json
import os
import platform
import re
import statistics
import subprocess
import sys
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dll_contents  # noqa: E402

SPDLOG_TARGET = 1.0
FLOOR_TARGET = 1.4
WINDOWS_FLOOR_TARGET = 1.3
THREADS_TARGET = 1.15
LOAD_TARGET = 1.1
TRACE_TARGET = 1.2

# The two texts every native case runs with: the benchmark's argument 0 and 1.
SHORT, LONG = "0", "1"

CASES = [
    ("FormatLine", "`FormatLine` alone"),
    ("FormatLineAndWrite", "`FormatLine` + `FileLogger::Write`"),
    ("SpdlogFileSink", "spdlog `basic_file_sink_st`, same layout"),
    ("FwriteFloor", "floor: `fwrite` of the finished line with its \"\\r\\n\""),
]


def command_output(*command):
    try:
        return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


COUNTERS = ("line_bytes", "logger_ns", "floor_ns", "floor_append_ns", "ratio", "ratio_append", "fixed_time_ns",
            "ready_line_ns", "ratio_fixed_time", "ratio_ready_line", "ours_ns", "spdlog_ns", "count_ns")


def native_results(path):
    """Per case ("FormatLine/0", "Clocks", ...): the median and the coefficient of variation of the time
    per line in ns, the medians of the case's own counters, and each counter's values over the
    repetitions (under "runs")."""
    with open(path) as file:
        report = json.load(file)
    results = {}
    for benchmark in report["benchmarks"]:
        name = benchmark["run_name"].split("/iterations")[0]
        aggregate = benchmark.get("aggregate_name")
        result = results.setdefault(name, {"runs": {}})
        if benchmark.get("run_type") == "iteration":
            for counter in COUNTERS:
                if counter in benchmark:
                    result["runs"].setdefault(counter, []).append(benchmark[counter])
        if aggregate in ("median", "cv"):
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6}.get(benchmark.get("time_unit", "ns"), 1.0)
            value = benchmark["real_time"] * (scale if aggregate == "median" else 100.0)
            result[aggregate] = value
            if aggregate == "median":
                for counter in COUNTERS:
                    if counter in benchmark:
                        result[counter] = benchmark[counter]
    return report.get("context", {}), results


def spread(result, counter):
    """(min, median, max) of a counter over the repetitions of a native case."""
    runs = result["runs"].get(counter) or [result[counter]]
    return min(runs), statistics.median(runs), max(runs)


def triple(values):
    return f"{values[1]:.2f}× ({values[0]:.2f}–{values[2]:.2f})"


def library_member_bytes(map_text, member):
    """Bytes of the input sections that one archive member puts into the image."""
    body = map_text[map_text.index("Linker script and memory map"):]
    return sum(int(size, 16) for section, size, path in dll_contents.CONTRIBUTION.findall(body)
               if member in path and section.startswith(dll_contents.FILE_SECTIONS))


def load_results(path):
    """The "key value" lines of a Windows benchmark's output; a key with three values (a ratio's
    minimum, median and maximum) maps to the three."""
    values = {}
    with open(path) as file:
        for line in file:
            parts = line.split()
            if len(parts) == 2:
                values[parts[0]] = float(parts[1])
            elif len(parts) == 4:
                values[parts[0]] = tuple(float(part) for part in parts[1:])
    return values


SECTION = re.compile(r"<!-- section (\S+) -->\n(.*?)<!-- end section \1 -->\n?", re.S)
TARGET = re.compile(r"<!-- target: (.*?) -->")


def old_sections(path):
    """The plugged-in sections of the page as it was, by name."""
    return {name: body for name, body in SECTION.findall(previous_page(path))}


TIMES = "\n## Time of the two commands\n"


def previous_page(path):
    try:
        with open(path) as file:
            return file.read()
    except OSError:
        return ""


def verdict(met):
    return "met" if met else "**not met**"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native-json", required=True)
    parser.add_argument("--load-output", required=True, help="load_bench under 32-bit Wine")
    parser.add_argument("--load64-output", required=True, help="load_bench under 64-bit Wine")
    parser.add_argument("--line-output", required=True, help="line_bench under 32-bit Wine")
    parser.add_argument("--line64-output", required=True, help="line_bench under 64-bit Wine")
    parser.add_argument("--vorn-dll", required=True)
    parser.add_argument("--empty-dll", required=True)
    parser.add_argument("--vorn-map", required=True)
    parser.add_argument("--empty-map", required=True)
    parser.add_argument("--temp-filesystem", default="unknown")
    parser.add_argument("--wine-mode", default="32-bit Wine")
    parser.add_argument("--wine64-mode", default="64-bit Wine")
    parser.add_argument("--trace-output", required=True, help="trace_bench under 32-bit Wine")
    parser.add_argument("--trace64-output", required=True, help="trace_bench under 64-bit Wine")
    parser.add_argument("--section", action="append", default=[], metavar="NAME=FILE",
                        help="a section of another benchmark, written in this run")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    context, native = native_results(args.native_json)
    wine32, wine64 = args.wine_mode, args.wine64_mode
    emulated = "qemu" in wine32
    line32 = load_results(args.line_output)
    line64 = load_results(args.line64_output)
    load32 = load_results(args.load_output)
    load64 = load_results(args.load64_output)
    trace32 = load_results(args.trace_output)
    trace64 = load_results(args.trace64_output)
    paired = native["LoggerAgainstFloor/" + SHORT]
    paired_long = native["LoggerAgainstFloor/" + LONG]
    short_bytes = int(paired["line_bytes"])
    long_bytes = int(paired_long["line_bytes"])
    ours = native["FormatLineAndWrite/" + SHORT]["median"]
    spdlog_ratio = ours / native["SpdlogFileSink/" + SHORT]["median"]
    threads = native["EightWritersAgainstSpdlog/" + SHORT]
    threads_long = native["EightWritersAgainstSpdlog/" + LONG]
    vorn_size = os.path.getsize(args.vorn_dll)
    empty_size = os.path.getsize(args.empty_dll)
    with open(args.vorn_map) as file:
        vorn_map = file.read()
    with open(args.empty_map) as file:
        empty_map = file.read()
    unwanted = dll_contents.unwanted_names(vorn_map)

    given = {}
    for item in args.section:
        name, _, path = item.partition("=")
        with open(path) as file:
            given[name] = file.read().rstrip("\n") + "\n"
    kept = {name: body for name, body in old_sections(args.output).items() if name not in given}

    # Every target: (measure, path, result text, target text, met).
    targets = []

    def target(measure, path, result, limit_text, met):
        targets.append((measure, path, result, limit_text, met))

    for result in (paired, paired_long):
        values = spread(result, "ratio")
        target(f"line of {int(result['line_bytes'])} bytes against the `fwrite` floor", "native", triple(values),
               f"≤ {FLOOR_TARGET:.1f}×", values[1] <= FLOOR_TARGET)
    for line, path in ((line64, wine64), (line32, wine32)):
        for key in ("short", "long"):
            values = line[f"{key}_ratio_append"]
            target(f"line of {int(line[f'{key}_line_bytes'])} bytes against msvcrt's appending `fwrite` floor",
                   f"Windows runtime, {path}", triple(values), f"≤ {WINDOWS_FLOOR_TARGET:.1f}×",
                   values[1] <= WINDOWS_FLOOR_TARGET)
    target(f"line of {short_bytes} bytes: our file logger against spdlog", "native", f"{spdlog_ratio:.2f}×",
           f"≤ {SPDLOG_TARGET:.1f}×", spdlog_ratio <= SPDLOG_TARGET)
    for result in (threads, threads_long):
        values = spread(result, "ratio")
        target(f"eight threads, each its own file logger, against eight spdlog `basic_file_sink_st` "
               f"({short_bytes if result is threads else long_bytes}-byte line)", "native", triple(values),
               f"≤ {THREADS_TARGET:.2f}× (median)", values[1] <= THREADS_TARGET)
    for load, path in ((load64, wine64), (load32, wine32)):
        target("`LoadLibrary` + `FreeLibrary`: VORN.dll against an empty DLL", path, f"{load['ratio']:.2f}×",
               f"≤ {LOAD_TARGET:.1f}×", load["ratio"] <= LOAD_TARGET)
    for trace, path in ((trace64, wine64), (trace32, wine32)):
        ratio = trace["trace_over_write_floor"]
        target("traced call against one `WriteFile` of its line, one thread, paired turns", path,
               f"{ratio:.2f}× ({trace['paired_trace_ns']:.0f} against {trace['write_floor_ns']:.0f} ns)",
               f"≤ {TRACE_TARGET:.1f}×", ratio <= TRACE_TARGET)
        one = trace["trace_calls_per_second"]
        eight = trace["trace_8_threads_calls_per_second"]
        target("traced calls per second, 8 threads against one", path, f"{eight:,.0f} against {one:,.0f}",
               "at least one thread's", eight >= one)
    target("size: VORN.dll against the empty DLL", "32-bit build",
           f"{vorn_size} against {empty_size} bytes", "only what the logging library needs", not unwanted)
    for body in list(given.values()):
        for row in TARGET.findall(body):
            fields = [field.strip() for field in row.split("|")]
            if len(fields) == 5:
                target(fields[0], fields[1], fields[2], fields[3], fields[4] == "met")

    out = []
    write = out.append
    write("# Performance")
    write("")
    write(f"Measured {datetime.now(timezone.utc).strftime('%Y-%m-%d %H:%M UTC')} on a machine with "
          f"{os.cpu_count()} cores ({cpu_model()}), Linux {platform.release()}. Written by "
          "`bash scripts/bench.sh`; every figure on this page comes from one run of that command"
          + ", except" * bool(kept or TIMES in previous_page(args.output))
          + (" in sections marked as kept" if kept else "")
          + (" and" if kept and TIMES in previous_page(args.output) else "")
          + (" the [Time of the two commands](#time-of-the-two-commands), measured by hand"
             if TIMES in previous_page(args.output) else "") + ".")
    write("")
    write("Each figure names the path it came from:")
    write("")
    write("- **native**: the logging library built for Linux with clang, `-O3`, on glibc.")
    write(f"- **Windows runtime, {wine64}**: the same sources built for 64-bit Windows (MinGW-w64 x86-64, "
          "the same options) and run by 64-bit Wine, which runs x86-64 code at native speed: msvcrt's "
          "streams and the system's clocks and calls as the product meets them, without an emulator. The "
          "product itself stays a 32-bit DLL; this build exists only to measure its runtime.")
    write(f"- **{wine32}**: the product's own 32-bit build."
          + (" This machine runs 32-bit x86 code only under qemu's user-mode emulation, which makes every "
             "system call several times dearer than the code around it: ratios that hold system calls are "
             "distorted there, so the Windows runtime's targets are judged at native speed above and the "
             "emulated figures shown beside them." if emulated else ""))
    write("")
    write("## Targets")
    write("")
    write("| Measure | Path | Result: median (min–max) | Target | |")
    write("|---|---|---:|---:|---|")
    for measure, path, result, limit_text, met in targets:
        write(f"| {measure} | {path} | {result} | {limit_text} | {verdict(met)} |")
    write("")
    write("Ratios with a range are the median of the repetitions' own ratios and their smallest and largest; "
          "the others are the ratio of two medians.")
    write("")

    write("## Cost of one line (native)")
    write("")
    write(f"Every case writes lines with the tag \"Radio\" and the text \"opened\" ({short_bytes} bytes with "
          f"\"\\r\\n\" for this run's thread id of {short_bytes - 60} digits) and with a text of 26 characters more "
          f"({long_bytes} bytes), 1,048,576 lines per repetition, into a file of its own in one temporary folder "
          f"({args.temp_filesystem}), through a C stream with a 4096-byte buffer, with no flush per line. The "
          "logger opens its file for appending, as it always does; the floor writes the finished line, "
          "\"\\r\\n\" included, as one item. The shared line count is set to zero before the "
          "timed lines, so no restart falls among them: a restart, once per 1,048,577 lines, truncates the file "
          "and so frees the page cache of its old lines, which the floor does too when it removes its file "
          "after the timing. Google Benchmark repeats every case, in random order, and the median of "
          f"the repetitions is shown. Built with clang, `-O3`; {context.get('num_cpus', '?')} CPUs seen by the "
          "benchmark.")
    write("")
    write(f"| Case | {short_bytes} bytes: ns per line (median) | spread (CV) | {long_bytes} bytes: ns per line "
          "| spread (CV) |")
    write("|---|---:|---:|---:|---:|")
    for key, label in CASES:
        short, long = native[f"{key}/{SHORT}"], native[f"{key}/{LONG}"]
        write(f"| {label} | {short['median']:.1f} | {short.get('cv', 0):.1f} % | {long['median']:.1f} | "
              f"{long.get('cv', 0):.1f} % |")
    write("")
    write("spdlog (header-only build, its level names replaced by ours) uses the pattern "
          "`%Y-%m-%d %H:%M:%S.%e-%l-%4t-%20n-%v` with \"\\r\\n\" as line end and the tag as logger name; "
          "the benchmark checks before it runs that both loggers write the same bytes after the timestamp "
          "(spdlog fills the thread field with spaces, ours with zeros, which only differs below 1000).")
    write("")
    write("The ratio to the floor is taken from the logger and the floor writing in turns, 4096 lines each, "
          "within every repetition (`LoggerAgainstFloor`): a slow moment of the shared machine then falls on "
          "both, where the separate cases above can meet it in one and miss it in the other. The floor runs "
          "twice in these turns, truncating (\"wb\") and appending (\"ab\") as the logger opens its file.")
    write("")
    write("| Line | logger, ns | floor, ns | appending floor, ns | logger / floor: median (min–max) | "
          "logger / appending floor |")
    write("|---|---:|---:|---:|---:|---:|")
    for result in (paired, paired_long):
        write(f"| {int(result['line_bytes'])} bytes | {result['logger_ns']:.1f} | {result['floor_ns']:.1f} | "
              f"{result['floor_append_ns']:.1f} | {triple(spread(result, 'ratio'))} | "
              f"{triple(spread(result, 'ratio_append'))} |")
    write("")

    format_ns = native["FormatLine/" + SHORT]["median"]
    clocks_ns = native["Clocks"]["median"]
    count_ns = native["CountLine"]["median"]
    length_ns = native["LineLength/" + SHORT]["median"]
    floor_ns = paired["floor_ns"]
    ready_ns = paired["ready_line_ns"]
    fixed_ns = paired["fixed_time_ns"]
    logger_ns = paired["logger_ns"]
    gap_ns = logger_ns - floor_ns
    write("### What stands between the logger and the floor")
    write("")
    write(f"For the {short_bytes}-byte line the logger spends {gap_ns:.1f} ns per line more than the floor "
          "(in turns, above). Two more file loggers take the same turns with less of the line's work, so "
          "that each step below is what one part costs in the writing loop itself, where the parts overlap "
          "with the stream's work and with each other:")
    write("")
    write("| Turn | ns per line | against the floor | step |")
    write("|---|---:|---:|---:|")
    write(f"| floor: `fwrite` of the finished line | {floor_ns:.1f} | 1.00× | |")
    write(f"| `Write` of a finished line copied into the logger's buffer: the count, the length, one stream "
          f"write | {ready_ns:.1f} | {paired['ratio_ready_line']:.2f}× | +{ready_ns - floor_ns:.1f} |")
    write(f"| the line built by `FormatLineText` from a timestamp made once, then `Write` | {fixed_ns:.1f} | "
          f"{paired['ratio_fixed_time']:.2f}× | {fixed_ns - ready_ns:+.1f} |")
    write(f"| the logger: `FormatLine`, its clock readings and timestamp included, then `Write` | "
          f"{logger_ns:.1f} | {paired['ratio']:.2f}× | {logger_ns - fixed_ns:+.1f} |")
    write("")
    write("The same parts each alone, in the same run:")
    write("")
    write("| Part | ns per line (median) |")
    write("|---|---:|")
    write(f"| `FormatLine`: the whole line built, its two clock readings included | {format_ns:.1f} |")
    write(f"| of which the clock readings, `platform::CurrentTime` and `platform::TickCount` | {clocks_ns:.1f} |")
    write(f"| the line count's atomic add | {count_ns:.1f} |")
    write(f"| the length count of the finished line (`strlen`) | {length_ns:.1f} |")
    write("")
    write("What `Write` adds to the floor's stream write is one atomic add per line, the exact count of all "
          "file loggers that lets exactly one writer restart the file whatever the number of threads "
          f"({count_ns:.1f} ns alone), the length of the line ({length_ns:.1f} ns alone), and the copy of "
          "the line into the buffer that this turn makes in place of building it. The atomic add and the "
          "stream's lock and unlock, which the floor pays too, are locked instructions: each waits until the "
          "stores before it have left the processor's store buffer, so part of what building the line costs "
          "is paid at the next of them. Natively the tick count is the coarse monotonic clock, a vDSO call. "
          "The length is counted again because `Write` takes any line, and a holder may change the line in "
          "the buffer before writing it.")
    write("")

    write("## Cost of one line on the Windows runtime")
    write("")
    write("`bench/LineBench.cpp` runs the same turns in the Windows build: the logger and msvcrt's `fwrite` "
          "of the finished line, truncating (\"wb\") and appending (\"ab\"), 4096 lines a turn, "
          f"{int(line64['lines_per_repetition']):,} lines of each per repetition, {int(line64['repetitions'])} "
          "repetitions after a warm-up, into files in the same temporary folder (through Wine's drive Z:). "
          "Each repetition keeps the median of its turns' ratios (a burst of the shared machine's load then "
          "spoils a few turns, not the figure); the table shows the median, smallest and largest of the "
          "repetitions', and the median turn's ns per line.")
    write("")
    write("| Path | Line | logger, ns | floor, ns | appending floor, ns | logger / floor | "
          "logger / appending floor |")
    write("|---|---|---:|---:|---:|---:|---:|")
    for line, path in ((line64, wine64), (line32, wine32)):
        for key in ("short", "long"):
            write(f"| {path} | {int(line[f'{key}_line_bytes'])} bytes | {line[f'{key}_logger_ns']:.1f} | "
                  f"{line[f'{key}_floor_ns']:.1f} | {line[f'{key}_floor_append_ns']:.1f} | "
                  f"{triple(line[f'{key}_ratio'])} | {triple(line[f'{key}_ratio_append'])} |")
    write("")
    write("Where the logger's time goes beyond the appending floor: a second logger takes the same turns with "
          "its line built from a timestamp made once (`FormatLineText`, then `Write`: the line's text, the "
          "count, the length and the stream write), so that the rest is the clock readings and the timestamp.")
    write("")
    write("| Path | Line | appending floor, ns | + the line's text, count and length, ns | + clocks and timestamp: "
          "the logger, ns |")
    write("|---|---|---:|---:|---:|")
    for line, path in ((line64, wine64), (line32, wine32)):
        for key in ("short", "long"):
            append_ns = line[f"{key}_floor_append_ns"]
            fixed_ns = line[f"{key}_fixed_time_ns"]
            logger_ns = line[f"{key}_logger_ns"]
            write(f"| {path} | {int(line[f'{key}_line_bytes'])} bytes | {append_ns:.1f} | {fixed_ns:.1f} "
                  f"({fixed_ns - append_ns:+.1f}) | {logger_ns:.1f} ({logger_ns - fixed_ns:+.1f}) |")
    write("")
    flush64 = (line64["short_floor_append_ns"] - line64["short_floor_ns"]) * 4096 / line64["short_line_bytes"]
    write("The logger always opens its file for appending, so that writers in several processes add to its end "
          "(see [docs/behaviour.md](behaviour.md)); its targets are judged against the floor that opens its file "
          "the same way. msvcrt emulates appending: before each buffer it writes out, it moves the file "
          "position to the end, one more call into the system, which natively costs nothing extra (the "
          "kernel appends) and under Wine about "
          f"{flush64 / 1000:.1f} µs per 4096-byte buffer here ({wine64}). The truncating floor shows what "
          "the stream costs without it.")
    write("")
    write("The parts of a line, each alone (ns per call, median):")
    write("")
    write(f"| Part | {wine64} | {wine32} |")
    write("|---|---:|---:|")
    for key, label in (("format_line_ns", "`FormatLine`: the whole line, its clock readings included"),
                       ("current_time_ns", "`platform::CurrentTime`: `GetSystemTimePreciseAsFileTime`, looked "
                                           "up at the first reading"),
                       ("system_time_ns", "`GetSystemTimeAsFileTime`, which it took before (and takes where "
                                          "the precise call is missing)"),
                       ("tick_count_ns", "`platform::TickCount` (`GetTickCount`)"),
                       ("strlen_ns", f"msvcrt's `strlen` of the {short_bytes}-byte line"),
                       ("text_length_ns", "`TextLength` of the same line, a word at a time")):
        write(f"| {label} | {line64[key]:.1f} | {line32[key]:.1f} |")
    write("")
    write("Both clock readings give the same second (`CurrentTime.IsTheSecondTheRuntimeGives`, "
          "`tests/format`); the word-at-a-time length equals `strlen` for every start and length near word "
          "boundaries (`TextLength.EqualsStrlenForEveryAlignmentAndLengthNearWordBoundaries`).")
    write("")

    write("## Eight writers")
    write("")
    write(f"`EightWritersAgainstSpdlog` (native): eight threads, each writing {16384:,} lines a turn through a "
          "file logger of its own, take turns with eight threads each writing through a spdlog logger with a "
          "`basic_file_sink_st` of its own, same layout; each turn is timed from the threads' common start to "
          "the last one's end, 8 turns a repetition. Our loggers share the module's one exact line count; "
          "spdlog's share nothing.")
    write("")
    write("| Line | ours, ns per line (wall) | spdlog, ns per line (wall) | ours / spdlog: median (min–max) |")
    write("|---|---:|---:|---:|")
    for result, size in ((threads, short_bytes), (threads_long, long_bytes)):
        write(f"| {size} bytes | {result['ours_ns']:.1f} | {result['spdlog_ns']:.1f} | "
              f"{triple(spread(result, 'ratio'))} |")
    write("")
    shared_count = native["EightThreadsCounting/0"]["count_ns"]
    own_count = native["EightThreadsCounting/1"]["count_ns"]
    write(f"What the exact count costs under contention (`EightThreadsCounting`, eight threads adding at once, "
          f"wall time per counted line): {shared_count:.1f} ns on the one shared count, {own_count:.1f} ns on a "
          "count of each thread's own, which could not tell which line of all passes the limit. The shared "
          "count starts a cache line (`LineCountPlace.StartsACacheLine`, `tests/logging`) and the shared "
          "second's text fills one of its own: they used to share one, so that each add took the text that "
          "every line reads from the other threads as well.")
    write("")

    write("## Loading and unloading")
    write("")
    write("`bench/LoadBench.cpp` loads and frees, in turns within one process, VORN.dll, `Empty.dll` (an entry "
          "callback only, built with the same compiler, options and start-up code) and two variants of "
          "VORN.dll that show where its extra goes: the module with the empty DLL's entry callback (the image "
          "alone: exports, version resource, imports), and the module that derives and checks the log path "
          "at attach but makes no logger. Median µs per load and free:")
    write("")
    write(f"| Module | {wine64} | {wine32} |")
    write("|---|---:|---:|")
    for key, label in (("empty_us", "`Empty.dll`"), ("no_attach_us", "VORN.dll's image, no attach work"),
                       ("no_logger_us", "+ the log path derived and checked"),
                       ("vorn_us", "+ the logger made and registered: VORN.dll")):
        write(f"| {label} | {load64[key]:.1f} | {load32[key]:.1f} |")
    write(f"| VORN.dll / `Empty.dll` | {load64['ratio']:.3f}× | {load32['ratio']:.3f}× |")
    write(f"| rounds | {int(load64['rounds'])} | {int(load32['rounds'])} |")
    write("")
    shares = []
    for load, path in ((load64, wine64), (load32, wine32)):
        extra = load["vorn_us"] - load["empty_us"]
        if extra > 0:
            shares.append(f"{path}: {extra:.0f} µs more than the empty DLL, of which the image "
                          f"{load['no_attach_us'] - load['empty_us']:+.0f}, the log path "
                          f"{load['no_logger_us'] - load['no_attach_us']:+.0f} and the logger "
                          f"{load['vorn_us'] - load['no_logger_us']:+.0f}")
        else:
            shares.append(f"{path}: no more than the empty DLL")
    write("Where the extra goes, step by step down the table: " + "; ".join(shares) + ". The steps are "
          "differences of medians, each from its own loads, so on a loaded machine they carry its noise.")
    write("")

    write("## Cost of a traced call (trace build)")
    write("")
    write(f"`bench/TraceBench.cpp` calls `BT_QueryRadio` of each DLL in {int(trace64['batches'])} batches of "
          f"{int(trace64['calls'])} calls after a warm-up batch and shows the median of the batches (on 8 "
          "threads, of all their batches). The trace build writes one line per call into the program's log "
          "file; with a rules file, the call reaches three rules (one of them for `BT_QueryRadio`, counting it) "
          "and none affects it.")
    write("")
    write(f"| Case | {wine64}: ns per call | {wine32}: ns per call |")
    write("|---|---:|---:|")
    for key, label in (("product_ns", "product `VORN.dll`: returns 1"),
                       ("trace_ns", "trace build, no rules file"),
                       ("trace_unaffected_ns", "trace build, rules that do not affect the call"),
                       ("trace_8_threads_ns", "trace build, no rules file, 8 threads (each thread's calls)"),
                       ("trace_unaffected_8_threads_ns", "trace build, unaffecting rules, 8 threads")):
        write(f"| {label} | {trace64[key]:.1f} | {trace32[key]:.1f} |")
    write("")
    write("The traced call against its floor: one thread takes turns of one batch each, the traced calls and "
          "then as many `WriteFile` calls of a line of the traced line's length on a handle opened as the trace "
          "build opens its log (appending only), so that a slow moment of the shared machine falls on both; the "
          "ratio is the median of the turns' own ratios. Calls per second are the trace build's total over a "
          "whole run, on one thread and on eight calling at once.")
    write("")
    write(f"| | {wine64} | {wine32} |")
    write("|---|---:|---:|")
    write(f"| line, bytes with \"\\r\\n\" | {int(trace64['trace_line_bytes'])} | "
          f"{int(trace32['trace_line_bytes'])} |")
    for key, label, form in (("paired_trace_ns", "traced call, ns", "{:.1f}"),
                             ("write_floor_ns", "one `WriteFile` of the line, ns", "{:.1f}"),
                             ("trace_over_write_floor", "traced call / `WriteFile` (median of the turns)",
                              "{:.2f}×"),
                             ("trace_calls_per_second", "traced calls per second, one thread", "{:,.0f}"),
                             ("trace_8_threads_calls_per_second", "traced calls per second, 8 threads",
                              "{:,.0f}")):
        write(f"| {label} | {form.format(trace64[key])} | {form.format(trace32[key])} |")
    write("")
    write("The traced call (the paired turns' median) by its parts, the write as its own row, each other part "
          "measured alone in the same run; the rest is the remainder: the line's text, the caller's return "
          "address and the call itself. Measured alone, a part meets none of the others' delays, so on a "
          "loaded machine the parts can add up to more than the call (a negative rest).")
    write("")
    write(f"| Part | {wine64}: ns | share | {wine32}: ns | share |")
    write("|---|---:|---:|---:|---:|")
    parts = (("write_floor_ns", "the line's `WriteFile`"),
             ("precise_time_ns", "the line's time: `GetSystemTimePreciseAsFileTime`"),
             ("lookup_ns", "the caller's module, looked up in the kept address ranges"),
             ("lock_ns", "write turn: taken and given back when no other thread writes"))
    for key, label in parts + ((None, "rest: text, call"),):
        cells = []
        for trace in (trace64, trace32):
            whole = trace["paired_trace_ns"]
            value = trace[key] if key else whole - sum(trace[part] for part, _ in parts)
            cells.append(f"{value:.1f} | {value / whole:.0%}")
        write(f"| {label} | {' | '.join(cells)} |")
    write("")
    write(f"The lookup replaced a `VirtualQuery` of the caller's address on every call, which costs "
          f"{trace64['virtual_query_ns']:.1f} ns ({wine64}) and {trace32['virtual_query_ns']:.1f} ns ({wine32}) "
          "alone. One thread at a time holds the write turn and writes every pending line in one `WriteFile`; "
          "a thread that finds the turn taken leaves its line to that thread and waits until it is written.")
    write("")
    write(f"msvcrt's `_time64` costs {trace64['time64_ns']:.1f} ns per call ({wine64}) and "
          f"{trace32['time64_ns']:.1f} ns ({wine32}), against {trace64['current_time_ns']:.1f} and "
          f"{trace32['current_time_ns']:.1f} ns for `platform::CurrentTime`, which gives the same second. Each "
          "trace line is handed to the system as it is written: a host developer watching the file sees each "
          "call as it happens, and the lines of a host that crashes or is killed are in the file.")
    write("")

    for name, body in given.items():
        write(f"<!-- section {name} -->")
        write(body.rstrip("\n"))
        write(f"<!-- end section {name} -->")
        write("")
    for name, body in kept.items():
        write(f"<!-- section {name} -->")
        body = body.rstrip("\n")
        note = "*Kept from an earlier run of the page: not measured in this run.*"
        if note not in body:
            lines = body.split("\n", 1)
            body = lines[0] + "\n\n" + note + ("\n" + lines[1] if len(lines) > 1 else "")
        write(body)
        write(f"<!-- end section {name} -->")
        write("")

    write("## Size")
    write("")
    write(f"VORN.dll is {vorn_size} bytes, the empty DLL {empty_size} bytes (both stripped, 32-bit). Bytes by "
          "origin, from the link maps of unstripped builds with the same sources and options:")
    write("")
    write(dll_contents.report(vorn_map, empty_map))
    write("")
    write(f"The calendar time from the system's file time divides a 64-bit count of 100-ns intervals by "
          f"ten million, which links libgcc's `_udivdi3.o` ({library_member_bytes(vorn_map, '(_udivdi3.o)')} "
          "bytes of input sections), in place of msvcrt's `_time64`.")
    write("")

    write("## What it took")
    write("")
    write("- `FormatLineText` and `FormatTimestampText` build the line by hand instead of with `snprintf`; "
          "`tests/format` checks them against lines written out in full, and the fuzzer compares them with "
          "`snprintf`. Parsing the format was most of the cost of a line, and in the DLL `snprintf` linked "
          "MinGW's printf with its floating-point conversion, which about doubled the DLL's size.")
    write("- `FormatTimestampAt` converts to local time when the second changes and shares the text of "
          "that second between threads through a sequence lock (readers never wait); the milliseconds still "
          "come from each line's own tick count.")
    write("- `FileLogger::Write` hands the logger's own line to the stream in one write, \"\\r\\n\" put "
          "behind it in the line buffer for that write (two writes only for a line that fills the buffer to "
          "its last byte): every stream write takes the stream's lock. `FormatLine` passes the timestamp's "
          "length, which it knows, instead of counting it. `tests/logging` and `tests/format` check the "
          "lines byte for byte, the one at the buffer's end included.")
    write("- The Windows build takes the calendar time from `GetSystemTimePreciseAsFileTime`, looked up by "
          "name at the first reading (the module still loads on systems without it, which keep "
          "`GetSystemTimeAsFileTime`), instead of msvcrt's `_time64`: under Wine `GetSystemTimeAsFileTime` "
          "is a full call into the system, the precise reading is not. One reading per line, as before.")
    write("- The Windows build counts lengths a word at a time (`TextLength`): msvcrt's `strlen` reads a "
          "byte at a time. Natively glibc's `strlen` already reads whole words and stays.")
    write("- The line count takes one atomic add per line instead of a compare-and-swap loop: the line "
          "whose add completes a cycle of `maxLines` + 1 lines restarts the file and takes the cycle off the "
          "count, so lines that other threads count meanwhile keep theirs, and no add is ever retried. "
          "`tests/logging` checks the count past the limit while a restart is under way, and several threads "
          "whose first lines pass the limit (also under ThreadSanitizer). The count and the shared second's "
          "text no longer share a cache line (see [Eight writers](#eight-writers)).")
    write("- The thread field is made once in a small array and copied, like short tags and texts, with "
          "fixed-size copies instead of calls to `memcpy`; the milliseconds take their last two digits from "
          "the table of digit pairs. `tests/format` pins every field byte for byte.")
    write("- The native platform seam asks the kernel for the thread id once per thread and reads the "
          "coarse monotonic clock: a `gettid` system call and the precise clock cost "
          "more than the rest of the line, while their Windows counterparts read memory.")
    missed = [(measure, path) for measure, path, _, _, met in targets if not met]
    if missed or unwanted:
        write("")
        write("## Not met in this run")
        write("")
        for measure, path in missed:
            write(f"- {measure} ({path})")
        if unwanted:
            write("- VORN.dll links code it should not need: " + ", ".join(unwanted) + ".")
        write("")
        write("The machine is shared; the ranges in the targets table show how much the repetitions of this "
              "run varied." + (" Under qemu every system call costs several times its native price, which "
                               "the ratios of the emulated path carry." if emulated else ""))
    write("")

    # The times of the two commands are measured by hand from a fresh clone, not by this run: the
    # section stays as it stands, last on the page.
    previous = previous_page(args.output)
    if TIMES in previous:
        start = previous.index(TIMES) + 1
        end = previous.find("\n## ", start + 1)
        out.extend([previous[start:end if end >= 0 else len(previous)].rstrip("\n"), ""])

    with open(args.output, "w") as file:
        file.write("\n".join(out))


if __name__ == "__main__":
    main()
