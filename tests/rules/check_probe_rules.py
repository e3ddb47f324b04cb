#!/usr/bin/python3
"""vorn-probe --rules on good and bad rules files: each rule and expectation as the trace build
understands it and exit code 0, or every error with its line and column and exit code 1; the guide's
table of expectation lines among them. vorn-probe --verify on a few trace logs: the verdicts, the exit
codes and the JUnit file, through the probe itself (the native verify_unit_test judges the full table).

Usage: check_probe_rules.py <wine-run> <vorn-probe.exe> <work folder> <host-guide.md.in>
"""
import re
import subprocess
import sys
import unittest
from pathlib import Path

runner = probe = work = guide = None

GUIDE_EXAMPLE = """# function     answer  options
BT_Init          0
BT_SPP_Connect   0      after=1 times=1      # the second connect fails, once
BT_SPP_SendData  0      every=3              # every third send fails
BT_SPP_*         -5     probability=0.1
BT_ListDevices   1      delay=2000           # answers after two seconds
BT_Exit          -      delay=500            # BT_Exit returns nothing; a delay is all it can get
seed 42                                      # the random choice of probability= rules repeats
"""

CASES = [
    ("the guide's example", GUIDE_EXAMPLE, 0, [
        "  rule 1 (line 2): BT_Init: answers 0",
        "  rule 2 (line 3): BT_SPP_Connect: answers 0, after=1, times=1",
        "  rule 3 (line 4): BT_SPP_SendData: answers 0, every=3",
        "  rule 4 (line 5): BT_SPP_RecvData BT_SPP_Connect BT_SPP_Disconnect BT_SPP_SendData: answers -5, "
        "probability=0.1",
        "  rule 5 (line 6): BT_ListDevices: answers 1, delay=2000",
        "  rule 6 (line 7): BT_Exit: answers as the function does, delay=500",
        "  seed     42",
        "",
        "Result: OK: 6 rules",
    ]),
    ("every error, in order", "BT_Foo 0\r\nBT_Init 0 colour=red\nBT_Exit 0\nBT_Init 1\n", 1, [
        '  line 1, column 1: unknown function "BT_Foo"',
        '  line 2, column 11: unknown option "colour"',
        '  line 3, column 9: "BT_Exit" returns nothing: its answer must be -',
        "",
        "Result: 3 errors: the trace build would not use this file",
    ]),
    ("an empty file", "", 0, ["  seed     1", "", "Result: OK: 0 rules"]),
]


def run(*arguments):
    result = subprocess.run([runner, probe, *arguments], capture_output=True, text=True, cwd=work)
    return result.returncode, result.stdout.replace("\r\n", "\n").splitlines()


class ProbeRules(unittest.TestCase):
    def test_files(self):
        for name, text, code, expected in CASES:
            with self.subTest(name):
                path = Path(work) / "checked.rules"
                path.write_bytes(text.encode())
                status, lines = run("--rules", str(path))
                self.assertEqual(status, code, lines)
                self.assertEqual(lines[0], "VORN probe")
                self.assertTrue(lines[1].startswith("  rules    ") and lines[1].endswith("checked.rules"), lines)
                self.assertEqual(lines[2:], expected)

    def test_a_missing_file_or_argument(self):
        status, lines = run("--rules", str(Path(work) / "missing.rules"))
        self.assertEqual((status, lines[-1]), (1, "Result: the file cannot be read (error 2)"))
        status, lines = run("--rules")
        self.assertEqual((status, lines[0]), (64, "vorn-probe: option --rules needs a value"))


def guide_expectations():
    """The lines of the guide's table of expectations, as a rules file holds them."""
    text = Path(guide).read_text()
    return [line.replace("\\|", "|") for line in re.findall(r"^\| `(expect [^`]*)` \|", text, flags=re.M)]


def log_line(thread, tag, milliseconds, text):
    return f"2026-12-15 02:33:48.123-INFO -{thread:04}-{tag:>20}-{milliseconds * 1000:10} us-{text}\r\n"


def call(function, milliseconds, rule=0):
    answer = f"answered 0 by rule {rule} (line 1)" if rule else "answered 1, the product's answer"
    return log_line(9, function, milliseconds, f"called from host.exe+0x1234-{answer}")


def trace_log(rules_path, *lines):
    return (log_line(9, "DllMain", 0, "process attach: VORN.dll 1.0.0.1, trace build") +
            log_line(9, "rules", 0, f"rules: 1 rule from {rules_path}, seed 1") + "".join(lines))


class ProbeExpectations(unittest.TestCase):
    def test_the_guides_table(self):
        lines = guide_expectations()
        self.assertGreaterEqual(len(lines), 9, lines)
        path = Path(work) / "guide.rules"
        path.write_bytes(("BT_SPP_Connect 0 times=1\n" + "\n".join(lines) + "\n").encode())
        status, output = run("--rules", str(path))
        self.assertEqual(status, 0, output)
        self.assertEqual([line for line in output if line.startswith("  expect ")], [
            "  expect   line 2: BT_SPP_Connect: exactly 2 calls",
            "  expect   line 3: BT_SPP_RecvData BT_SPP_Connect BT_SPP_Disconnect BT_SPP_SendData: at least 1 call in all",
            "  expect   line 4: BT_ListDevices: at most 3 calls",
            "  expect   line 5: BT_OPP_SendFile: no call",
            "  expect   line 6: every function: no call before the first BT_Init",
            "  expect   line 7: BT_SPP_RecvData BT_SPP_Connect BT_SPP_Disconnect BT_SPP_SendData: no call after the "
            "last BT_Exit",
            "  expect   line 8: BT_Exit: a call after the last BT_Init, and then the library unloaded",
            "  expect   line 9: after each call rule 1 affected, a call of BT_SPP_Connect or BT_SPP_Disconnect "
            "within 2000 ms, on any thread",
            "  expect   line 10: after each call rule 1 affected, a call of BT_SPP_Connect within 500 ms, on the same "
            "thread",
        ])
        self.assertEqual(output[-1], "Result: OK: 1 rule, 9 expectations")

    def test_verify(self):
        rules = Path(work) / "verify.rules"
        rules.write_bytes(b"BT_SPP_Connect 0 times=1\nexpect rule 1 then BT_SPP_Disconnect within 100\n"
                          b"expect BT_Exit before-unload\n")
        windows_rules = "Z:" + str(rules).replace("/", "\\")
        detach = log_line(9, "DllMain", 900, "process detach: FreeLibrary, BT_Exit was called")
        logs = {
            "met": (trace_log(windows_rules, call("BT_Init", 1), call("BT_SPP_Connect", 2, 1),
                              call("BT_SPP_Disconnect", 50), call("BT_Exit", 60), detach), 0,
                    "Result: OK: every expectation met (2 expectations over 1 load)"),
            "unmet": (trace_log(windows_rules, call("BT_Init", 1), call("BT_SPP_Connect", 2, 1),
                                call("BT_SPP_Disconnect", 500), detach), 1,
                      "Result: 2 unmet, 0 not judged (2 expectations over 1 load)"),
            "crashed": (trace_log(windows_rules, call("BT_Init", 1), call("BT_SPP_Connect", 2, 1)), 1,
                        "Result: 0 unmet, 2 not judged (2 expectations over 1 load)"),
        }
        for name, (text, code, result) in logs.items():
            with self.subTest(name):
                log = Path(work) / f"{name}.log"
                log.write_bytes(text.encode())
                junit = Path(work) / f"{name}.xml"
                # The rules file the log's load names.
                status, output = run("--verify", str(log), "--junit", str(junit))
                self.assertEqual((status, output[-1]), (code, result), output)
                self.assertIn(f'tests="2" failures="{2 if name == "unmet" else 0}"', junit.read_text())
        status, output = run("--verify", str(Path(work) / "unmet.log"))
        self.assertIn("  UNMET       line 2: after each call rule 1 affected, a call of BT_SPP_Disconnect within 100 "
                      "ms, on any thread", output)
        self.assertIn("              log line 4 is a call rule 1 affected, and no such call followed within 100 ms",
                      output)

    def test_verify_cannot_read(self):
        status, output = run("--verify", str(Path(work) / "missing.log"))
        self.assertEqual(status, 3, output)
        self.assertTrue(output[-1].startswith("Result: the log cannot be read (error 2"), output)
        log = Path(work) / "any.log"
        log.write_bytes(trace_log("Z:\\gone.rules", call("BT_Init", 1)).encode())
        status, output = run("--verify", str(log))
        self.assertEqual((status, output[-1]), (3, "Result: the rules file Z:\\gone.rules cannot be read (error 2: "
                                                   "File not found.)"), output)
        status, output = run("--verify", str(log), "--colour")
        self.assertEqual((status, output[0]), (64, "vorn-probe: --verify takes only --rules FILE, --junit FILE, "
                                                  "--name NAME, --host-exit CODE, --expect-exit CODE, "
                                                  "--time-limit SECONDS, --html FILE and --trace-json FILE, "
                                                  "not --colour"))


if __name__ == "__main__":
    runner, probe, work, guide = sys.argv[1:5]
    Path(work).mkdir(parents=True, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
