#!/usr/bin/python3
"""Times the HTML report of many calls in headless Chromium and prints its section of
docs/performance.md, with how long vorn-probe took to judge the log and write the page and the trace
events: how long the page takes to open (read, parse its data, index it, draw), and how
long one step of zoom, one drag step and one hover take at the whole load's view and zoomed in, each
the median of its repetitions. Each step runs the page's own handlers, in the page, synchronously: the
time is that of the script and the drawing it does, as a person's wheel, drag or pointer would cause.

Usage: report_in_browser.py PAGE.html CALLS PROBE_SECONDS LOG_BYTES PAGE_BYTES EVENTS_BYTES
"""
import asyncio
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "report"))
import browser  # noqa: E402

REPETITIONS = 21
STEP_TARGET_MS = 50  # a step of zoom, drag or hover no slower than a twentieth of a second

# Dispatches a person's input on load 1's canvas REPETITIONS times and returns each one's milliseconds.
STEP = """(kind => {
  const canvas = document.querySelector('#load-1 canvas');
  const box = canvas.getBoundingClientRect();
  const x = box.left + box.width / 2, y = box.top + 40;
  const times = [];
  for (let i = 0; i < %d; ++i) {
    const start = performance.now();
    if (kind === 'zoom') {
      canvas.dispatchEvent(new WheelEvent('wheel', {clientX: x, clientY: y, deltaY: i %% 2 ? 100 : -100, cancelable: true}));
    } else if (kind === 'drag') {
      canvas.dispatchEvent(new MouseEvent('mousedown', {clientX: x, clientY: y}));
      canvas.dispatchEvent(new MouseEvent('mousemove', {clientX: x + (i %% 2 ? -40 : 40), clientY: y}));
      canvas.dispatchEvent(new MouseEvent('mouseup', {clientX: x + (i %% 2 ? -40 : 40), clientY: y}));
    } else {
      canvas.dispatchEvent(new MouseEvent('mousemove', {clientX: x + (i %% 7), clientY: y}));
    }
    times.push(performance.now() - start);
  }
  return times;
})('%s')"""


async def measure(page):
    async with browser.Browser(1280, 900) as chromium:
        start = time.monotonic()
        await chromium.open(page)
        opened = time.monotonic() - start
        if chromium.exceptions():
            raise RuntimeError(f"the page threw: {chromium.exceptions()}")
        results = {}
        for view in ("whole load", "zoomed in"):
            if view == "zoomed in":  # a thousandth of the load, where calls stand apart
                await chromium.evaluate(
                    "(() => { const f = document.querySelector('#load-1 .view-from'),"
                    " t = document.querySelector('#load-1 .view-to'); const span = Number(t.value) / 1000;"
                    " f.value = span * 500; t.value = span * 501; t.dispatchEvent(new Event('change')); })()")
            for kind in ("zoom", "drag", "hover"):
                times = await chromium.evaluate(STEP % (REPETITIONS, kind))
                results[(view, kind)] = statistics.median(times)
        return opened, results


def main():
    page, calls, probe_seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    log_bytes, page_bytes, events_bytes = (int(size) for size in sys.argv[4:7])
    opened, results = asyncio.run(measure(page))
    chromium = browser.version()
    slowest = max(results.values())
    met = "met" if slowest <= STEP_TARGET_MS else "not met"
    print("## The HTML report at a million calls\n")
    print(f"`bench/sections/report.sh`: a log of one load with {calls:,} calls on eight threads, three a "
          f"millisecond ({log_bytes / 1e6:.0f} MB, written by the trace log's own library), judged by "
          f"`vorn-probe --verify --html --trace-json` under {os.environ.get('VORN_BENCH_WINE_MODE', '32-bit Wine')} "
          f"in {probe_seconds:.1f} s (the page {page_bytes / 1e6:.0f} MB, the trace events "
          f"{events_bytes / 1e6:.0f} MB, both written in pieces as they are made); the page opened in headless "
          f"{chromium} at 1280×900 (`bench/report_in_browser.py`), each step the median of {REPETITIONS}.\n")
    print("| step | whole load (hundreds of calls a pixel) | zoomed to a thousandth |")
    print("| --- | --- | --- |")
    print(f"| open the page: read, parse, index, first drawing | {opened:.1f} s | |")
    for kind, name in (("zoom", "one wheel step: redraw"), ("drag", "one drag step: redraw"),
                       ("hover", "hover: find the calls under the pointer")):
        print(f"| {name} | {results[('whole load', kind)]:.1f} ms | {results[('zoomed in', kind)]:.1f} ms |")
    print(f"\n<!-- target: HTML report, slowest step at a million calls | headless Chromium | {slowest:.1f} ms | "
          f"≤ {STEP_TARGET_MS} ms | {met} -->")


if __name__ == "__main__":
    main()
