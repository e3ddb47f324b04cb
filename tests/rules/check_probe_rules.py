#!/usr/bin/python3
"""vorn-probe --rules on good and bad rules files: each rule as the trace build understands it and
exit code 0, or every error with its line and column and exit code 1.

Usage: check_probe_rules.py <wine-run> <vorn-probe.exe> <work folder>
"""
import subprocess
import sys
import unittest
from pathlib import Path

runner = probe = work = None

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


if __name__ == "__main__":
    runner, probe, work = sys.argv[1:4]
    Path(work).mkdir(parents=True, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
