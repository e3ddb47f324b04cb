#!/usr/bin/python3
"""The section of docs/performance.md on the Windows suite's time, from what bench/sections/suite_time.sh
recorded: one line per path ("PATH MILLISECONDS LOAD CTEST_STATUS") and, beside it, the JUnit file of
that run (suite-PATH.xml); each target also as a row of the page's targets table.
   suite_time_report.py SUITE_TIME_FILE CORES"""
import platform
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from write_report import cpu_model, verdict

# Wall time of `ctest --preset windows` on each path, and the longest test on the emulated one.
SUITE_TARGETS = {"emulated": 180, "native": 90}
TEST_TARGET = 60
SLOWEST = 10


def runs(path):
    """{path: (seconds, load average at the start, ctest's exit status, {test: (seconds, failed)})}"""
    found = {}
    for line in Path(path).read_text().splitlines():
        name, milliseconds, load, status = line.split()
        tests = {}
        for case in ElementTree.parse(Path(path).parent / f"suite-{name}.xml").getroot().iter("testcase"):
            failed = case.get("status") != "run" or case.find("failure") is not None
            tests[case.get("name")] = (float(case.get("time")), failed)
        found[name] = (int(milliseconds) / 1000, float(load), int(status), tests)
    return found


def minutes(seconds):
    whole = round(seconds)
    if whole < 60:
        return f"{whole} s"
    return f"{whole // 60} min" + (f" {whole % 60} s" if whole % 60 else "")


def section(path, cores):
    found = runs(path)
    out = []
    write = out.append
    write("## Time of the Windows suite")
    write("")
    write("`ctest --preset windows` (8 tests at a time) in `build/windows`, built beforehand, run by "
          "`bench/sections/suite_time.sh`: on the native path where this machine runs 32-bit code itself, and "
          f"on the emulated path (`VORN_WINE_EMULATE=1`, every Windows program under qemu). {cores} cores "
          f"({cpu_model()}), Linux {platform.release()}; the load average when each run started is in the table "
          "(the machine may be shared).")
    write("")
    write("| Path | wall time | tests | failed | load average at the start |")
    write("|---|---:|---:|---:|---:|")
    for name, (seconds, load, status, tests) in found.items():
        failed = sorted(test for test, (_, did_fail) in tests.items() if did_fail)
        write(f"| {name} | {minutes(seconds)} | {len(tests)} | {len(failed)}{': ' + ', '.join(failed) if failed else ''}"
              f"{'' if status == 0 or failed else f' (ctest exit {status})'} | {load:.1f} |")
    if "native" not in found:
        write("")
        write("This machine runs no 32-bit code itself: the native path could not be measured here.")
    write("")
    names = list(found)
    write(f"The {SLOWEST} slowest tests, in seconds:")
    write("")
    write("| Test | " + " | ".join(names) + " |")
    write("|---|" + "---:|" * len(names) + "")
    ranking = found["emulated" if "emulated" in found else names[0]][3]
    for test in sorted(ranking, key=lambda test: -ranking[test][0])[:SLOWEST]:
        cells = [f"{found[name][3][test][0]:.1f}" if test in found[name][3] else "" for name in names]
        write(f"| `{test}` | " + " | ".join(cells) + " |")
    rows = []
    for name, (seconds, load, status, tests) in found.items():
        clean = status == 0 and not any(did_fail for _, did_fail in tests.values())
        rows.append(("Windows suite (`ctest --preset windows`), wall time, every test passed", f"{name} path",
                     f"{minutes(seconds)}{'' if clean else ', not all passed'}", f"≤ {minutes(SUITE_TARGETS[name])}",
                     clean and seconds <= SUITE_TARGETS[name]))
    if "emulated" in found:
        tests = found["emulated"][3]
        longest = max(tests, key=lambda test: tests[test][0])
        rows.append(("longest test of the Windows suite", "emulated path", f"`{longest}`, {tests[longest][0]:.0f} s",
                     f"≤ {TEST_TARGET} s", tests[longest][0] <= TEST_TARGET))
    write("")
    write("| Measure | path | result | target | |")
    write("|---|---|---|---|---|")
    for measure, where, result, limit, met in rows:
        write(f"| {measure} | {where} | {result} | {limit} | {verdict(met)} |")
    for measure, where, result, limit, met in rows:
        write(f"<!-- target: {measure} | {where} | {result} | {limit} | {'met' if met else 'not met'} -->")
    return out


def main():
    print("\n".join(section(sys.argv[1], sys.argv[2])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
