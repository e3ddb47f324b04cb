"""The guide's picture of a report: a real run's page in headless Chromium, the pointer on the call that
shows the unmet expectation. scripts/report_picture.sh builds what it needs and runs it.

Usage: make_picture.py <wine-run> <host.exe> <trace VORN.dll> <vorn-probe.exe> <work folder> <picture.png>
"""

import asyncio
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import check_report_in_browser as check  # noqa: E402


async def picture(page, calls, path):
    connects = [call for call in calls if call[2] == "BT_SPP_Connect"]
    number, thread, function, us, answer, rule = connects[2]  # the one too many
    async with browser.Browser(1200, 900) as chromium:
        await chromium.open(page)
        await chromium.evaluate("document.querySelector('.rules').open = true")
        # The calls' span, typed into the range inputs as a person would.
        first, last = min(call[3] for call in calls), max(call[3] for call in calls)
        margin = (last - first) / 20 + 1
        await chromium.evaluate(
            f"""(() => {{
              const set = (input, value) => {{ input.value = value; input.dispatchEvent(new Event('change')); }};
              set(document.querySelector('#load-1 .view-to'), {last + margin});
              set(document.querySelector('#load-1 .view-from'), {max(first - margin, 0)});
            }})()""")
        x, y = await check.position(chromium, thread, us)
        await chromium.mouse("mouseMoved", x, y)
        height = await chromium.evaluate("document.documentElement.scrollHeight")
        await chromium.screenshot(path, min(height + 16, 900))


def main():
    runner, host, trace_dll, probe, work, path = sys.argv[1:7]
    log, page, events, named, verified = check.real_run(runner, host, trace_dll, probe, work)
    if verified.returncode != 1:
        sys.exit(f"the run's expectations should show one unmet:\n{verified.stdout}")
    asyncio.run(picture(page, check.read_calls(log), path))
    print(f"written: {path}")


if __name__ == "__main__":
    main()
