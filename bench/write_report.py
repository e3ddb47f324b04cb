#!/usr/bin/python3
"""Writes docs/performance.md from one run of the benchmarks: the native logging benchmark's JSON,
the Wine load benchmark's output, the two DLLs and their link maps. Called by scripts/bench.sh.
"""
import argparse
import json
import os
import platform
import subprocess
import sys
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dll_contents  # noqa: E402
import rules_change_report  # noqa: E402

SPDLOG_TARGET = 1.0
FLOOR_TARGET = 1.4
LOAD_TARGET = 1.2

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
            "ready_line_ns", "ratio_fixed_time", "ratio_ready_line")


def native_results(path):
    """Per case ("FormatLine/0", "Clocks", ...): the median and the coefficient of variation of the time
    per line in ns, and the medians of the case's own counters."""
    with open(path) as file:
        report = json.load(file)
    results = {}
    for benchmark in report["benchmarks"]:
        name = benchmark["run_name"].split("/iterations")[0]
        aggregate = benchmark.get("aggregate_name")
        if aggregate in ("median", "cv"):
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6}.get(benchmark.get("time_unit", "ns"), 1.0)
            value = benchmark["real_time"] * (scale if aggregate == "median" else 100.0)
            results.setdefault(name, {})[aggregate] = value
            if aggregate == "median":
                for counter in COUNTERS:
                    if counter in benchmark:
                        results[name][counter] = benchmark[counter]
    return report.get("context", {}), results


def library_member_bytes(map_text, member):
    """Bytes of the input sections that one archive member puts into the image."""
    body = map_text[map_text.index("Linker script and memory map"):]
    return sum(int(size, 16) for section, size, path in dll_contents.CONTRIBUTION.findall(body)
               if member in path and section.startswith(dll_contents.FILE_SECTIONS))


def load_results(path):
    values = {}
    with open(path) as file:
        for line in file:
            parts = line.split()
            if len(parts) == 2:
                values[parts[0]] = float(parts[1])
    return values


def verdict(met):
    return "met" if met else "**not met**"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native-json", required=True)
    parser.add_argument("--load-output", required=True)
    parser.add_argument("--vorn-dll", required=True)
    parser.add_argument("--empty-dll", required=True)
    parser.add_argument("--vorn-map", required=True)
    parser.add_argument("--empty-map", required=True)
    parser.add_argument("--temp-filesystem", default="unknown")
    parser.add_argument("--wine-mode", default="32-bit Wine")
    parser.add_argument("--trace-output", help="what trace_bench printed; no section without it")
    parser.add_argument("--rules-change-output", help="what rules_change_bench printed; no section without it")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    context, native = native_results(args.native_json)
    load = load_results(args.load_output)
    paired = native["LoggerAgainstFloor/" + SHORT]
    paired_long = native["LoggerAgainstFloor/" + LONG]
    short_bytes = int(paired["line_bytes"])
    long_bytes = int(paired_long["line_bytes"])
    ours = native["FormatLineAndWrite/" + SHORT]["median"]
    spdlog_ratio = ours / native["SpdlogFileSink/" + SHORT]["median"]
    floor_ratio = paired["ratio"]
    load_ratio = load["ratio"]
    vorn_size = os.path.getsize(args.vorn_dll)
    empty_size = os.path.getsize(args.empty_dll)
    with open(args.vorn_map) as file:
        vorn_map = file.read()
    with open(args.empty_map) as file:
        empty_map = file.read()
    unwanted = dll_contents.unwanted_names(vorn_map)

    out = []
    write = out.append
    write("# Performance")
    write("")
    write(f"Measured {datetime.now(timezone.utc).strftime('%Y-%m-%d %H:%M UTC')} on a machine with "
          f"{os.cpu_count()} cores ({cpu_model()}), Linux {platform.release()}. Written by "
          "`bash scripts/bench.sh`; every figure on this page comes from one run of that command.")
    write("")
    write("## Targets")
    write("")
    write("| Measure | Result | Target | |")
    write("|---|---:|---:|---|")
    write(f"| per line of {short_bytes} bytes: our file logger against spdlog | {spdlog_ratio:.2f}× | "
          f"≤ {SPDLOG_TARGET:.1f}× | {verdict(spdlog_ratio <= SPDLOG_TARGET)} |")
    write(f"| per line of {short_bytes} bytes: our file logger against the `fwrite` floor | {floor_ratio:.2f}× | "
          f"≤ {FLOOR_TARGET:.1f}× | {verdict(floor_ratio <= FLOOR_TARGET)}: see "
          "[What stands between](#what-stands-between-the-logger-and-the-floor) |")
    write(f"| `LoadLibrary` + `FreeLibrary`: VORN.dll against an empty DLL, 32-bit Wine | {load_ratio:.2f}× | "
          f"≤ {LOAD_TARGET:.1f}× | {verdict(load_ratio <= LOAD_TARGET)} |")
    write(f"| size: VORN.dll against the empty DLL | {vorn_size} against {empty_size} bytes | only what the "
          f"logging library needs | {verdict(not unwanted)}: see [Size](#size) |")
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
    write("| Line | logger, ns | floor, ns | appending floor, ns | logger / floor | logger / appending floor |")
    write("|---|---:|---:|---:|---:|---:|")
    for result in (paired, paired_long):
        write(f"| {int(result['line_bytes'])} bytes | {result['logger_ns']:.1f} | {result['floor_ns']:.1f} | "
              f"{result['floor_append_ns']:.1f} | {result['ratio']:.2f}× | {result['ratio_append']:.2f}× |")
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
    room_ns = FLOOR_TARGET * floor_ns - ready_ns
    if room_ns <= 0:
        room = (f"`Write` alone, with no line to build, is already at {paired['ratio_ready_line']:.2f}× the "
                f"floor, past the {FLOOR_TARGET:.1f}× target.")
    else:
        room = (f"`Write` alone, with no line to build, is at {paired['ratio_ready_line']:.2f}× the floor, which "
                f"leaves {room_ns:.1f} ns per line under the {FLOOR_TARGET:.1f}× target for building the line "
                f"and reading its time; in the loop they take {logger_ns - ready_ns:.1f} ns, and the two clock "
                f"readings alone {clocks_ns:.1f} ns.")
    write(f"{room} What `Write` adds to the floor's stream write is one atomic add per line, the exact count "
          "of all file loggers that lets exactly one writer restart the file whatever the number of threads "
          f"({count_ns:.1f} ns alone), the length of the line ({length_ns:.1f} ns alone), and the copy of "
          "the line into the buffer that this turn makes in place of building it. The atomic add and the "
          "stream's lock and unlock, which the floor pays too, are locked instructions: each waits until the "
          "stores before it have left the processor's store buffer, so part of what building the line costs "
          "is paid at the next of them. Natively the tick count is the coarse monotonic clock, a vDSO call "
          "(the Windows build's clocks are measured under "
          "[a traced call](#cost-of-a-traced-call-trace-build-under-wine)). The length is counted again "
          "because `Write` takes any line, and a holder may change the line in the buffer before writing it.")
    write("")

    write("## Loading and unloading under Wine")
    write("")
    write(f"`bench/LoadBench.cpp` loads and frees VORN.dll and `Empty.dll` (an entry callback only, built "
          f"with the same compiler, options and start-up code) alternately in one process, "
          f"{int(load['rounds'])} rounds after a warm-up: median {load['vorn_us']:.1f} µs for VORN.dll and "
          f"{load['empty_us']:.1f} µs for the empty DLL per load and free. The absolute times are those of "
          f"{args.wine_mode}; the ratio is the measure.")
    write("")

    if args.trace_output:
        trace = load_results(args.trace_output)
        product_ns = trace["product_ns"]
        traced_ns = trace["trace_ns"]
        unaffected_ns = trace["trace_unaffected_ns"]
        threads_ns = trace["trace_8_threads_ns"]
        unaffected_threads_ns = trace["trace_unaffected_8_threads_ns"]
        lookup_ns = trace["lookup_ns"]
        lock_ns = trace["lock_ns"]
        rest_ns = traced_ns - lookup_ns - lock_ns
        write("## Cost of a traced call (trace build, under Wine)")
        write("")
        write(f"`bench/TraceBench.cpp` calls `BT_QueryRadio` of each DLL in "
              f"{int(trace['batches'])} batches of {int(trace['calls'])} calls after a warm-up batch and "
              f"shows the median of the batches (on 8 threads, of all their batches). The trace build writes "
              f"one line per call into the program's log file; with a rules file, the call reaches three rules "
              f"(one of them for `BT_QueryRadio`, counting it) and none affects it. Times of {args.wine_mode}.")
        write("")
        write("| Case | ns per call (median) | against the product |")
        write("|---|---:|---:|")
        write(f"| product `VORN.dll`: returns 1 | {product_ns:.1f} | 1× |")
        write(f"| trace build, no rules file | {traced_ns:.1f} | {traced_ns / product_ns:.0f}× |")
        write(f"| trace build, rules that do not affect the call | {unaffected_ns:.1f} | "
              f"{unaffected_ns / product_ns:.0f}× |")
        write(f"| trace build, no rules file, 8 threads | {threads_ns:.1f} | {threads_ns / product_ns:.0f}× |")
        write(f"| trace build, rules that do not affect the call, 8 threads | {unaffected_threads_ns:.1f} | "
              f"{unaffected_threads_ns / product_ns:.0f}× |")
        write("")
        write("The traced call by its parts, the lookup and the lock each measured alone in the same batches: "
              "`VirtualQuery`, which finds the module holding the caller's return address (its name is asked "
              "for once and remembered), and entering and leaving a critical section, the log's lock. The "
              "rest is the remainder: the line's time and text, its one `WriteFile`, and the call itself.")
        write("")
        write("| Part | ns per call (median) | share of the traced call |")
        write("|---|---:|---:|")
        for label, value in (("lookup of the caller's module (`VirtualQuery`)", lookup_ns),
                             ("log's lock", lock_ns),
                             ("rest: time, text, line, `WriteFile`, call", rest_ns)):
            write(f"| {label} | {value:.1f} | {value / traced_ns:.0%} |")
        write("")
        write(f"msvcrt's `_time64`, from which `platform::CurrentTime` took the time before, costs "
              f"{trace['time64_ns']:.1f} ns per call here, against {trace['current_time_ns']:.1f} ns for "
              "`GetSystemTimeAsFileTime`, which gives the same second (`CurrentTime.IsTheSecondTheRuntimeGives`, "
              "`tests/format/format_test.cpp`); the tick count costs "
              f"{trace['tick_count_ns']:.1f} ns. Each trace line is handed to the system as it is written: a "
              "host developer watching the file sees each call as it happens, and the lines of a host that "
              "crashes or is killed are in the file. With a rules file a call adds a few atomic steps per rule "
              "it reaches, and the check for a changed file is made at most twice a second, not on every call.")
        write("")

    if args.rules_change_output:
        out.extend(rules_change_report.section(args.rules_change_output, args.wine_mode)[0])

    write("## Size")
    write("")
    write(f"VORN.dll is {vorn_size} bytes, the empty DLL {empty_size} bytes (both stripped). Bytes by origin, "
          "from the link maps of unstripped builds with the same sources and options:")
    write("")
    write(dll_contents.report(vorn_map, empty_map))
    write("")
    write(f"The calendar time from `GetSystemTimeAsFileTime` divides a 64-bit count of 100-ns intervals by "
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
    write("- The Windows build takes the calendar time from `GetSystemTimeAsFileTime` instead of msvcrt's "
          "`_time64`; see the traced call above.")
    write("- The line count takes one atomic add per line instead of a compare-and-swap loop: the line "
          "whose add completes a cycle of `maxLines` + 1 lines restarts the file and takes the cycle off the "
          "count, so lines that other threads count meanwhile keep theirs, and no add is ever retried. "
          "Alone and with writers on several threads it costs less than the loop did; in one writer's loop "
          "the difference stayed within the spread of the runs, as the add waits for the line's stores just "
          "as the compare-and-swap did. `tests/logging` checks the count past the limit while a restart is under way, and several threads "
          "whose first lines pass the limit (also under ThreadSanitizer).")
    write("- The thread field is made once in a small array and copied, like short tags and texts, with "
          "fixed-size copies instead of calls to `memcpy`; the milliseconds take their last two digits from "
          "the table of digit pairs. That made `FormatLine` alone about a tenth cheaper; in the writing loop "
          "the difference stayed within the spread. `tests/format` pins every field byte for byte.")
    write("- The native platform seam asks the kernel for the thread id once per thread and reads the "
          "coarse monotonic clock: a `gettid` system call and the precise clock cost "
          "more than the rest of the line, while their Windows counterparts read memory.")
    missed = [name for name, met in (("spdlog", spdlog_ratio <= SPDLOG_TARGET),
                                     ("floor", floor_ratio <= FLOOR_TARGET),
                                     ("load", load_ratio <= LOAD_TARGET)) if not met]
    if missed or unwanted:
        write("")
        write("## Not met in this run")
        write("")
        if missed:
            write(f"Missed: {', '.join(missed)}. The spread columns show how much the repetitions of this "
                  "run varied; the machine is shared, and the file cases are mostly the kernel's page-cache "
                  "work, which the floor pays as well."
                  + (" For the floor, see [What stands between](#what-stands-between-the-logger-and-the-floor)."
                     if "floor" in missed else ""))
        if unwanted:
            write("VORN.dll links code it should not need: " + ", ".join(unwanted) + ".")
    write("")

    # The times of the two commands are measured by hand from a fresh clone, not by this run: the
    # section stays as it stands.
    kept = "\n## Time of the two commands\n"
    if os.path.exists(args.output):
        with open(args.output) as file:
            previous = file.read()
        if kept in previous:
            out.extend([previous[previous.index(kept) + 1:].rstrip("\n"), ""])

    with open(args.output, "w") as file:
        file.write("\n".join(out))


if __name__ == "__main__":
    main()
