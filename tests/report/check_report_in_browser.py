"""The report of a real run, as a person sees it in a browser, and its trace-event file.

A host on the trace build calls from several threads with a rules file that scripts answers and expects
fewer connects than it makes; vorn-probe --verify writes the HTML report and the trace-event file of its
log. A headless Chromium opens the page: a lane per thread, the unmet expectation's call marked in the
timeline, its log line on hover, and no request beyond the page itself. The trace events are checked
against the log read here on its own.

Usage: check_report_in_browser.py <wine-run> <host.exe> <trace VORN.dll> <vorn-probe.exe> <work folder>
"""

import asyncio
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

THREADS = 3
CALLS = 100  # each thread's: twenty of each of the host's five functions, too close to tell apart at first
# Rule 1 fails the first two connects; the expectation allows two connects, and the host makes twelve.
RULES = """BT_SPP_Connect 0 times=2
expect BT_SPP_Connect at-most 2
expect BT_* after-init
"""

# A call line: "<timestamp>-<level>-<thread>-<function>-<microseconds> us-called from ...-answered ...".
# Lines may carry the writing process and the line's number in the load: "... us-pid 4242 #17-called ...".
CALL_LINE = re.compile(r"^.{23}-\w+\s*-(\d+)-\s*(BT_\w+)-\s*(\d+) us-(?:pid \d+ #\d+-)?called from .*"
                       r"-answered (\S+?)(?: by rule (\d+).*|, the product's answer)$")
LOAD_LINE = re.compile(r"^.{23}-\w+\s*-(\d+)-\s*DllMain-\s*(\d+) us-(?:pid (\d+) #\d+-)?process (attach|detach)")
UNMET_RED = [208, 0, 0]  # the page's colour for a call that shows an unmet expectation

runner = host = trace_dll = probe = work = None


def host_folder(host, trace_dll, folder, rules):
    """A fresh folder with a copy of the host, the trace build as its VORN.dll and the rules file
    beside it; the host's path there."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    host_copy = os.path.join(folder, os.path.basename(host))
    shutil.copy(host, host_copy)
    shutil.copy(trace_dll, os.path.join(folder, "VORN.dll"))
    with open(host_copy + "-VORN.rules", "w") as file:
        file.write(rules)
    return host_copy


def run_host(runner, host_copy, *arguments):
    """The host on the trace build, with the rules file beside it (no VORN_RULES); its standard output."""
    ran = subprocess.run([runner, host_copy, "VORN.dll", *arguments], capture_output=True, text=True,
                         cwd=os.path.dirname(host_copy),
                         env={k: v for k, v in os.environ.items() if k != "VORN_RULES"})
    if ran.returncode != 0:
        raise RuntimeError(f"the host ended with {ran.returncode}: {ran.stdout}{ran.stderr}")
    return ran.stdout


def real_run(runner, host, trace_dll, probe, folder, threads=THREADS, calls=CALLS, rules=RULES):
    """Runs the host on the trace build in a fresh folder and writes the pictures of its log; returns
    the paths of the log, the page and the trace events, the threads the host named, and the probe's
    run."""
    host_copy = host_folder(host, trace_dll, folder, rules)
    output = run_host(runner, host_copy, "threads", str(threads), str(calls))
    named = [int(line.split()[1]) for line in output.splitlines() if line.startswith("thread ")]
    log = host_copy + "-VORN.log"
    page, events = os.path.join(folder, "report.html"), os.path.join(folder, "trace.json")
    verified = subprocess.run([runner, probe, "--verify", log, "--html", page, "--trace-json", events],
                              capture_output=True, text=True, cwd=folder)
    return log, page, events, named, verified


def read_calls(log):
    """The log's call lines: (line number, thread, function, microseconds, answer, rule)."""
    calls = []
    with open(log, encoding="utf-8", errors="replace") as file:
        for number, line in enumerate(file.read().splitlines(), 1):
            match = CALL_LINE.match(line)
            if match:
                thread, function, us, answer, rule = match.groups()
                calls.append((number, int(thread), function, int(us), answer, int(rule or 0)))
    return calls


def two_loads(runner, host, trace_dll, probe, folder):
    """Two runs of the host in one folder, so two loads in its log: the first calls BT_Init and BT_Exit,
    the second only BT_Init; the rules expect BT_Exit before each unload. Returns the log, the page and
    the probe's run."""
    host_copy = host_folder(host, trace_dll, folder, "expect BT_Exit before-unload\n")
    for calls in ("IE", "I"):
        run_host(runner, host_copy, "session", calls, "free")
    log, page = host_copy + "-VORN.log", os.path.join(folder, "report.html")
    verified = subprocess.run([runner, probe, "--verify", log, "--html", page], capture_output=True, text=True,
                              cwd=folder)
    return log, page, verified


async def click(chromium, selector):
    """A click on the middle of the element, scrolled into view."""
    box = await chromium.evaluate(
        f"(e => {{ e.scrollIntoView({{block: 'center'}}); const r = e.getBoundingClientRect();"
        f" return [r.left + r.width / 2, r.top + r.height / 2]; }})(document.querySelector('{selector}'))")
    await chromium.mouse("mousePressed", box[0], box[1], "left")
    await chromium.mouse("mouseReleased", box[0], box[1], "left")


async def position(chromium, thread, us, load=1):
    """Where a call is drawn, from what the page shows: the view's range in its inputs, the lane's
    label, the canvas."""
    return await chromium.evaluate(
        f"""(() => {{
          const load = document.querySelector('#load-{load}');
          const from = Number(load.querySelector('.view-from').value);
          const to = Number(load.querySelector('.view-to').value);
          const canvas = load.querySelector('canvas').getBoundingClientRect();
          const lane = load.querySelector('.lane-label[data-thread="{thread}"]').getBoundingClientRect();
          return [Math.floor(canvas.left + ({us} - from) / (to - from) * canvas.width) + 0.5,
                  lane.top + lane.height / 2];
        }})()""")


async def view(chromium, load=1):
    """The time range a load's timeline shows, as its inputs say."""
    return await chromium.evaluate(
        f"[Number(document.querySelector('#load-{load} .view-from').value),"
        f" Number(document.querySelector('#load-{load} .view-to').value)]")


async def text(chromium, selector):
    """The text a person sees in an element; None when it is hidden."""
    return await chromium.evaluate(f"(e => e.hidden ? null : e.innerText)(document.querySelector('{selector}'))")


async def pixel(chromium, x, y, load=1):
    """The colour drawn at a point of a load's canvas, in page coordinates; black where nothing is."""
    return await chromium.evaluate(
        f"""(() => {{
          const canvas = document.querySelector('#load-{load} canvas');
          const box = canvas.getBoundingClientRect();
          const ratio = canvas.width / box.width;
          const data = canvas.getContext('2d').getImageData(Math.floor(({x} - box.left) * ratio),
                                                             Math.floor(({y} - box.top) * ratio), 1, 1).data;
          return data[3] ? [data[0], data[1], data[2]] : [0, 0, 0];
        }})()""")


class ReportOfARealRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log, cls.page, cls.events, cls.named, cls.verified = real_run(runner, host, trace_dll, probe, work)
        with open(cls.log, encoding="utf-8", errors="replace") as file:
            cls.lines = file.read().splitlines()
        cls.calls = read_calls(cls.log)
        connects = [call for call in cls.calls if call[2] == "BT_SPP_Connect"]
        cls.one_too_many = connects[2]  # the call the at-most expectation names

    def test_the_run_is_what_the_report_is_checked_on(self):
        self.assertEqual(self.verified.returncode, 1, self.verified.stdout)  # an expectation unmet
        self.assertIn("UNMET", self.verified.stdout)
        self.assertEqual(len(self.named), THREADS)
        self.assertEqual(len(self.calls), THREADS * CALLS)
        self.assertEqual(sum(1 for call in self.calls if call[5] == 1), 2)  # two scripted answers

    def test_trace_events_hold_every_call_on_its_thread_at_its_time(self):
        with open(self.events, encoding="utf-8") as file:
            trace = json.load(file)
        events = trace["traceEvents"]
        complete = [e for e in events if e["ph"] == "X"]
        self.assertEqual(sorted((e["args"]["log line"], e["tid"], e["name"], e["ts"], e["args"]["answer"],
                                 e["args"]["rule"]) for e in complete),
                         [(n, t, f, us, a, r) for n, t, f, us, a, r in self.calls])
        for event in complete:
            self.assertEqual(event["args"]["text"], self.lines[event["args"]["log line"] - 1])
            self.assertEqual(event["dur"], 0)
        pids = {e["pid"] for e in events}
        self.assertEqual(len(pids), 1)
        named_threads = {e["tid"]: e["args"]["name"] for e in events
                         if e["ph"] == "M" and e["name"] == "thread_name"}
        self.assertEqual(sorted(named_threads), sorted(self.named))
        self.assertTrue(any(e["ph"] == "M" and e["name"] == "process_name" for e in events))
        scripted = [(e["args"]["log line"], e["tid"], e["ts"]) for e in events if e.get("cat") == "scripted"]
        self.assertEqual(scripted, [(n, t, us) for n, t, f, us, a, r in self.calls if r])
        unmet = [e for e in events if e.get("cat") == "unmet"]
        number, thread, function, us, answer, rule = self.one_too_many
        self.assertEqual([(e["ph"], e["s"], e["tid"], e["ts"], e["args"]["log line"]) for e in unmet],
                         [("i", "t", thread, us, number)])
        for event in events:  # the fields every event of the format has
            self.assertIn(event["ph"], ("X", "i", "M"))
            self.assertIsInstance(event["pid"], int)
            self.assertIsInstance(event["tid"], int)
            if event["ph"] != "M":
                self.assertIsInstance(event["ts"], int)
            if event["ph"] == "i":
                self.assertIn(event["s"], ("t", "p"))

    def test_a_picture_that_cannot_be_written_ends_the_probe_with_3(self):
        for option in ("--html", "--trace-json"):
            missing = os.path.join(work, "no such folder", "picture")
            ran = subprocess.run([runner, probe, "--verify", self.log, option, missing], capture_output=True,
                                 text=True, cwd=work)
            self.assertEqual(ran.returncode, 3, ran.stdout)
            self.assertRegex(ran.stdout, r"The file .*picture cannot be written \(")

    def test_the_page_has_no_address_outside_itself(self):
        with open(self.page, encoding="utf-8") as file:
            text = file.read()
        self.assertIsNone(re.search(r"(?i)\b(https?|wss?|ftp|file):|\bsrc\s*=|\bhref\s*=|url\(|@import", text))

    def test_what_a_person_sees_in_a_browser(self):
        asyncio.run(self.look_at_the_page())

    async def look_at_the_page(self):
        number, thread, function, us, answer, rule = self.one_too_many
        async with browser.Browser() as chromium:
            await chromium.open(self.page)
            self.assertEqual(chromium.exceptions(), [])

            # A lane per thread of the run, named by its id.
            lanes = await chromium.evaluate(
                "Array.from(document.querySelectorAll('#load-1 .lane-label .thread'), l => l.textContent)")
            self.assertEqual(sorted(lanes), sorted(f"thread {t}" for t in self.named))

            # The unmet expectation, its reason and its log line.
            unmet = await chromium.evaluate(
                "Array.from(document.querySelectorAll('.expectation.unmet'), e => e.innerText)")
            self.assertEqual(len(unmet), 1, unmet)
            self.assertIn("UNMET", unmet[0])
            self.assertIn(f"log line {number}: {self.lines[number - 1]}", unmet[0])

            # Clicking its log line brings the call into view; there it is marked.
            whole = await view(chromium)
            await click(chromium, ".expectation.unmet .evidence")
            focused = await view(chromium)
            self.assertTrue(focused[0] <= us <= focused[1] and focused[1] - focused[0] < whole[1] - whole[0],
                            (whole, focused, us))
            x, y = await position(chromium, thread, us)
            self.assertEqual(await pixel(chromium, x, y), UNMET_RED)

            # Zoomed in this far, a call alone at its microsecond on its thread is a box of its answer's
            # colour: one near the marked call, but a few pixels away, is drawn and not as marked.
            same_time = {}
            for call in self.calls:
                same_time[(call[1], call[3])] = same_time.get((call[1], call[3]), 0) + 1
            width = await chromium.evaluate("document.querySelector('#load-1 canvas').clientWidth")
            for other in sorted(self.calls, key=lambda call: abs(call[3] - us)):
                other_x, other_y = await position(chromium, other[1], other[3])
                left = await chromium.evaluate("document.querySelector('#load-1 canvas').getBoundingClientRect().left")
                if abs(other_x - x) > 10 and 0 < other_x - left < width and same_time[(other[1], other[3])] == 1:
                    box = [0xe0, 0x8a, 0x00] if other[5] else [0x3b, 0x6f, 0xd8]
                    self.assertEqual(await pixel(chromium, other_x, other_y), box, other)
                    break
            else:
                self.fail("no call alone at its time near the marked one")

            # Hovering the call shows its log line with its number; a click keeps it below the timeline.
            await chromium.mouse("mouseMoved", x, y)
            tooltip = await text(chromium, "#load-1 .tooltip")
            self.assertIn(f"log line {number}: {self.lines[number - 1]}", tooltip)
            self.assertIn(f"{function} on thread {thread}", tooltip)
            self.assertIn("unmet: line 2: BT_SPP_Connect", tooltip)
            await chromium.mouse("mousePressed", x, y, "left")
            await chromium.mouse("mouseReleased", x, y, "left")
            self.assertIn(f"log line {number}: {self.lines[number - 1]}",
                          await text(chromium, "#load-1 .selected"))

            # The wheel zooms in around the pointer; a drag moves the view by as much as the pointer.
            await chromium.page("Input.dispatchMouseEvent", type="mouseWheel", x=x, y=y, deltaX=0, deltaY=-500)
            zoomed = await view(chromium)
            self.assertLess(zoomed[1] - zoomed[0], (focused[1] - focused[0]) / 2)
            self.assertTrue(zoomed[0] <= us <= zoomed[1], (zoomed, us))
            await chromium.mouse("mousePressed", x, y, "left")
            await chromium.mouse("mouseMoved", x + 100, y, "left")
            await chromium.mouse("mouseReleased", x + 100, y, "left")
            moved = await view(chromium)
            width = await chromium.evaluate("document.querySelector('#load-1 canvas').clientWidth")
            self.assertAlmostEqual(zoomed[0] - moved[0], 100 * (zoomed[1] - zoomed[0]) / width,
                                   delta=(zoomed[1] - zoomed[0]) / 1000)

            # The from and to fields set the range: typed around the marked call, it is drawn where they say.
            await chromium.evaluate(
                f"""(() => {{
                  const set = (input, value) => {{ input.value = value; input.dispatchEvent(new Event('change')); }};
                  set(document.querySelector('#load-1 .view-from'), {us - 40});
                  set(document.querySelector('#load-1 .view-to'), {us + 60});
                }})()""")
            self.assertEqual(await view(chromium), [us - 40, us + 60])
            x, y = await position(chromium, thread, us)
            self.assertEqual(await pixel(chromium, x, y), UNMET_RED)

            # In the whole load, calls closer than a pixel are one bar that says how many it holds.
            await click(chromium, "#load-1 button.whole")
            pixels = {}
            for call in self.calls:
                x, y = await position(chromium, call[1], call[3])
                pixels.setdefault((call[1], x), []).append(call)
            (lane, x), crowd = max(pixels.items(), key=lambda item: len(item[1]))
            self.assertGreater(len(crowd), 1)
            _, y = await position(chromium, lane, crowd[0][3])
            await chromium.mouse("mouseMoved", x, y)
            counted = re.search(r"(\d+) calls here", await text(chromium, "#load-1 .tooltip"))
            self.assertIsNotNone(counted)
            self.assertGreaterEqual(int(counted.group(1)), len(crowd))

            # Nothing but the page itself was asked for, and the page may not connect anywhere.
            self.assertEqual(chromium.requests(), ["file://" + os.path.abspath(self.page)])
            violated = await chromium.evaluate(
                "new Promise(done => { document.addEventListener('securitypolicyviolation',"
                " e => done(e.effectiveDirective)); fetch('http://127.0.0.1:9/').catch(() => {}); })")
            self.assertEqual(violated, "connect-src")
            self.assertEqual(chromium.requests(), ["file://" + os.path.abspath(self.page)])


def process(pid):
    """What a load's heading says of its process: the log's lines name it, or the page says nothing."""
    return f", process {pid}" if pid else ""


class ReportOfTwoLoads(unittest.TestCase):
    """A section per load, each with its own verdicts; a detach line that shows an unmet expectation
    is marked as its calls are."""

    def test_each_load_with_its_verdicts(self):
        log, page, verified = two_loads(runner, host, trace_dll, probe, os.path.join(work, "two-loads"))
        self.assertEqual(verified.returncode, 1, verified.stdout)
        with open(log, encoding="utf-8", errors="replace") as file:
            lines = file.read().splitlines()
        loads = [(number, int(m.group(2)), m.group(4), m.group(3)) for number, m in
                 ((n, LOAD_LINE.match(line)) for n, line in enumerate(lines, 1)) if m]
        self.assertEqual([load[2] for load in loads], ["attach", "detach", "attach", "detach"])
        init = [n for n, line in enumerate(lines, 1) if CALL_LINE.match(line) and "BT_Init" in line][1]
        asyncio.run(self.look(page, lines, loads, init))

    async def look(self, page, lines, loads, init):
        async with browser.Browser() as chromium:
            await chromium.open(page)
            self.assertEqual(chromium.exceptions(), [])
            headings = await chromium.evaluate("Array.from(document.querySelectorAll('section.load h2'), h => h.textContent)")
            self.assertEqual(headings, [f"Load 1 (log line {loads[0][0]})" + process(loads[0][3]),
                                        f"Load 2 (log line {loads[2][0]})" + process(loads[2][3])])
            self.assertEqual(await chromium.evaluate("document.querySelectorAll('#load-1 .expectation.met').length"), 1)
            evidence = await chromium.evaluate(
                "Array.from(document.querySelectorAll('#load-2 .expectation.unmet .evidence'), e => e.textContent)")
            self.assertEqual(evidence, [f"log line {init}: {lines[init - 1]}",
                                        f"log line {loads[3][0]}: {lines[loads[3][0] - 1]}"])
            # Each load's detach where its time says: grey where it shows nothing, red where it shows the unmet.
            for load, detach, colour in ((1, loads[1], [0x77, 0x77, 0x77]), (2, loads[3], UNMET_RED)):
                from_, to = await view(chromium, load)
                x, y = await chromium.evaluate(
                    f"""(() => {{
                      const canvas = document.querySelector('#load-{load} canvas').getBoundingClientRect();
                      const lane = document.querySelector('#load-{load} .lane-label').getBoundingClientRect();
                      return [canvas.left + Math.round(({detach[1]} - {from_}) / ({to} - {from_}) * canvas.width),
                              lane.top + lane.height / 2];
                    }})()""")
                self.assertEqual(await pixel(chromium, x + 0.5, y, load), colour, load)


if __name__ == "__main__":
    runner, host, trace_dll, probe, work = sys.argv[1:6]
    unittest.main(argv=sys.argv[:1], verbosity=2)
