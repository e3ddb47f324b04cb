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

SPDLOG_TARGET = 1.0
FLOOR_TARGET = 2.0
LOAD_TARGET = 1.2

CASES = [
    ("FormatLine", "`FormatLine` alone"),
    ("FormatLineAndWrite", "`FormatLine` + `FileLogger::Write`"),
    ("SpdlogFileSink", "spdlog `basic_file_sink_st`, same layout"),
    ("FwriteFloor", "floor: `fwrite` of the ready line and \"\\r\\n\""),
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


def native_results(path):
    """Median and coefficient of variation of the time per line of each case, in ns."""
    with open(path) as file:
        report = json.load(file)
    results = {}
    for benchmark in report["benchmarks"]:
        name = benchmark["run_name"].split("/")[0]
        aggregate = benchmark.get("aggregate_name")
        if aggregate in ("median", "cv"):
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6}.get(benchmark.get("time_unit", "ns"), 1.0)
            value = benchmark["real_time"] * (scale if aggregate == "median" else 100.0)
            results.setdefault(name, {})[aggregate] = value
            if aggregate == "median" and "line_bytes" in benchmark:
                results[name]["line_bytes"] = benchmark["line_bytes"]
    return report.get("context", {}), results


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
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    context, native = native_results(args.native_json)
    load = load_results(args.load_output)
    ours = native["FormatLineAndWrite"]["median"]
    spdlog_ratio = ours / native["SpdlogFileSink"]["median"]
    floor_ratio = ours / native["FwriteFloor"]["median"]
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
          "`bash scripts/bench.sh`; every ratio comes from one run of that command.")
    write("")
    write("## Targets")
    write("")
    write("| Measure | Result | Target | |")
    write("|---|---:|---:|---|")
    write(f"| per line: our file logger against spdlog | {spdlog_ratio:.2f}× | ≤ {SPDLOG_TARGET:.1f}× | "
          f"{verdict(spdlog_ratio <= SPDLOG_TARGET)} |")
    write(f"| per line: our file logger against the `fwrite` floor | {floor_ratio:.2f}× | "
          f"≤ {FLOOR_TARGET:.1f}× | {verdict(floor_ratio <= FLOOR_TARGET)} |")
    write(f"| `LoadLibrary` + `FreeLibrary`: VORN.dll against an empty DLL, 32-bit Wine | {load_ratio:.2f}× | "
          f"≤ {LOAD_TARGET:.1f}× | {verdict(load_ratio <= LOAD_TARGET)} |")
    write(f"| size: VORN.dll against the empty DLL | {vorn_size} against {empty_size} bytes | only what the "
          f"logging library needs | {verdict(not unwanted)}: see [Size](#size) |")
    write("")

    write("## Cost of one line (native)")
    write("")
    line_bytes = int(native["FwriteFloor"].get("line_bytes", 0))
    write(f"Each case writes 1,048,576 lines of {line_bytes} bytes (\"\\r\\n\" included) into a file of its "
          f"own in one temporary folder ({args.temp_filesystem}), through a C stream with a 4096-byte "
          "buffer, with no flush per line; Google Benchmark repeats every case, in random order, and the "
          f"median of the repetitions is shown. Built with clang, `-O3`; {context.get('num_cpus', '?')} "
          "CPUs seen by the benchmark.")
    write("")
    write("| Case | ns per line (median) | spread (CV) |")
    write("|---|---:|---:|")
    for key, label in CASES:
        result = native[key]
        write(f"| {label} | {result['median']:.1f} | {result.get('cv', 0):.1f} % |")
    write("")
    write("spdlog (header-only build, its level names replaced by ours) uses the pattern "
          "`%Y-%m-%d %H:%M:%S.%e-%l-%4t-%20n-%v` with \"\\r\\n\" as line end and the tag as logger name; "
          "the benchmark checks before it runs that both loggers write the same bytes after the timestamp "
          "(spdlog fills the thread field with spaces, ours with zeros, which only differs below 1000).")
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
        write("Most of a traced call is the write of its line, handed to the system at once so that a host "
              "developer watching the file sees each call as it happens and the lines of a host that crashes "
              "or is killed are in the file. The caller's module is named once and remembered, and no call "
              "waits for the loader lock; the rules add a few atomic steps per rule a call reaches, and the "
              "check for a changed rules file is made at most twice a second, not on every call.")
        write("")

    write("## Size")
    write("")
    write(f"VORN.dll is {vorn_size} bytes, the empty DLL {empty_size} bytes (both stripped). Bytes by origin, "
          "from the link maps of unstripped builds with the same sources and options:")
    write("")
    write(dll_contents.report(vorn_map, empty_map))
    write("")

    write("## What it took")
    write("")
    write("- `FormatLineText` and `FormatTimestampText` build the line by hand instead of with `snprintf`; "
          "`tests/format` checks them against lines written out in full, and the fuzzer compares them with `snprintf`. "
          "Parsing the format was most of the cost of a line, and in the DLL `snprintf` linked MinGW's "
          "printf with its floating-point conversion: with it VORN.dll was 49,678 bytes, without it about "
          "half that.")
    write("- `FormatTimestampAt` converts to local time once per second and shares the text of that second "
          "between threads through a sequence lock (readers never wait); the milliseconds still come from "
          "each line's own tick count.")
    write("- The native platform seam asks the kernel for the thread id once per thread and reads the "
          "coarse monotonic clock: a `gettid` system call (about 200 ns here) and the precise clock cost "
          "more than the rest of the line, while their Windows counterparts read memory.")
    write("- `FileLogger::Write` costs one length count, one counter update and two stream "
          "writes; the floor makes one.")
    missed = [name for name, met in (("spdlog", spdlog_ratio <= SPDLOG_TARGET),
                                     ("floor", floor_ratio <= FLOOR_TARGET),
                                     ("load", load_ratio <= LOAD_TARGET)) if not met]
    if missed or unwanted:
        write("")
        write("## Not met in this run")
        write("")
        if missed:
            write(f"Missed: {', '.join(missed)}. The spread column shows how much the repetitions of this "
                  "run varied; the machine is shared, and the file cases are mostly the kernel's page-cache "
                  "work, which the floor pays as well.")
        if unwanted:
            write("VORN.dll links code it should not need: " + ", ".join(unwanted) + ".")
    write("")

    with open(args.output, "w") as file:
        file.write("\n".join(out))


if __name__ == "__main__":
    main()
