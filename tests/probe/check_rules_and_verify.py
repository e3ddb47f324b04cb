#!/usr/bin/python3
"""vorn-probe --rules on good and bad rules files: each rule and expectation as the trace build
understands it and exit code 0, or every error with its line and column and exit code 1; the guide's
table of expectation lines among them. vorn-probe --verify on a few trace logs: the verdicts, the exit
codes and the JUnit file, through the probe itself (the native verify_unit_test judges the full table).

Usage: check_rules_and_verify.py <wine-run> <vorn-probe.exe> <work folder> <host-guide.md.in> <make_trace_log.exe>

The logs are written by make_trace_log, through the trace log's own library: no line is spelled here.
"""
import re
import subprocess
import sys
import unittest
from pathlib import Path

runner = probe = work = guide = make_log = None

CASES = [
    ("the guide's example", None, 0, [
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
    ("every error, in order", "BT_Foo 0\r\nBT_Init 0 times=0\nBT_Exit 0\nBT_Init 1\n", 1, [
        '  line 1, column 1: unknown function "BT_Foo"',
        '  line 2, column 17: times= takes a whole number from 1 to 4294967295',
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
                text = guide_rules_example() if text is None else text
                path = Path(work) / "checked.rules"
                path.write_bytes(text.encode())
                status, lines = run("--rules", str(path))
                self.assertEqual(status, code, lines)
                self.assertEqual(lines[0], "VORN probe")
                self.assertTrue(lines[1].startswith("  rules    ") and lines[1].endswith("checked.rules"), lines)
                self.assertEqual(lines[2:], expected)

    def test_the_guides_synopsis(self):
        """Each form of the guide's synopsis is a form of the probe's own."""
        def forms(lines, program):
            """The synopsis' forms without the program's name, a line that starts with a space continuing
            the form above it."""
            joined = []
            for line in lines:
                if line.startswith(" ") and not line.lstrip().startswith(program) and joined:
                    joined[-1] += " " + line.strip()
                else:
                    joined.append(line.split(program + " ", 1)[1])
            return joined

        synopses = [body.splitlines() for body in guide_blocks() if body.startswith("vorn-probe.exe [")]
        self.assertEqual(len(synopses), 1, synopses)
        status, lines = run("--help")
        usage = lines[:next(i for i, line in enumerate(lines) if i > 0 and not line.startswith(" "))]
        self.assertEqual((status, forms(synopses[0], "vorn-probe.exe")), (0, forms(usage, "vorn-probe")))

    def test_a_missing_file_or_argument(self):
        status, lines = run("--rules", str(Path(work) / "missing.rules"))
        self.assertEqual((status, lines[-1]), (1, "Result: the file cannot be read (error 2)"))
        status, lines = run("--rules")
        self.assertEqual((status, lines[0]), (64, "vorn-probe: option --rules needs a value"))


def guide_blocks():
    """The bodies of the guide's fenced text blocks."""
    return re.findall(r"^```text\n(.*?)^```$", Path(guide).read_text(), flags=re.M | re.S)


def guide_rules_example():
    """The guide's example of a rules file: its block that starts with the column heads."""
    examples = [body for body in guide_blocks() if body.startswith("# function     answer  options\n")]
    if len(examples) != 1:
        raise AssertionError(f"the guide has {len(examples)} rules examples, expected one")
    return examples[0]


def guide_expectations():
    """The guide's expectation lines as a rules file holds them: its block of expect lines, which must be
    the lines of its table, where \\| stands for |."""
    text = Path(guide).read_text()
    table = [line.replace("\\|", "|") for line in re.findall(r"^\| `(expect [^`]*)` \|", text, flags=re.M)]
    blocks = [body.splitlines() for body in guide_blocks() if body.startswith("expect ")
              and all(line.startswith("expect ") for line in body.splitlines())]
    if blocks != [table]:
        raise AssertionError(f"the guide's block of expect lines is not its table's lines: {blocks} {table}")
    return table


def call(function, milliseconds, rule=0, process=7):
    return f"call\t{process}\t9\t{function}\t{milliseconds}\t{rule}"


def write_log(path, rules_path, *lines, rule_count=1, process=7):
    """A trace log at path, its load's rules those of the file at rules_path (a Windows path, written in
    code page 1252 as the trace build writes it)."""
    script = [f"attach\t{process}", f"rules\t{process}\t{rule_count}\t{rules_path}", *lines]
    subprocess.run([runner, make_log, str(path)], input=("\n".join(script) + "\n").encode("cp1252"), check=True,
                   cwd=work)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class ProbeExpectations(unittest.TestCase):
    def test_the_guides_table(self):
        """The guide's expectation lines, after its rule, give the --rules report the guide shows."""
        lines = guide_expectations()
        reports = [body.splitlines() for body in guide_blocks()
                   if body.startswith("VORN probe\n") and "\n  expect   line " in body]
        self.assertEqual(len(reports), 1, reports)
        shown = reports[0]
        path = Path(work) / "guide.rules"
        path.write_bytes(("BT_SPP_Connect 0 times=1\n" + "\n".join(lines) + "\n").encode())
        status, output = run("--rules", str(path))
        self.assertEqual(status, 0, output)
        # The rules file's path aside, which the guide shows at a host's place.
        self.assertEqual(output[:1] + output[2:], shown[:1] + shown[2:])
        self.assertEqual(len([line for line in output if line.startswith("  expect ")]), len(lines))

    def test_the_guide_shows_every_kind(self):
        """Every word an expect line can have, as the probe's own messages list them, has an example in
        the guide."""
        path = Path(work) / "words.rules"
        path.write_bytes(b"BT_Init 0\nexpect BT_Init zzz\nexpect rule 1 zzz\n")
        status, output = run("--rules", str(path))
        self.assertEqual(status, 1, output)
        listed = next(line for line in output if 'unknown expectation "zzz": ' in line).split(": ")[-1]
        words = {synopsis.split()[0] for synopsis in re.split(r", | or ", listed)}
        named = next(line for line in output if "expected \"" in line)
        rule_words = set(re.findall(r'"([a-z-]+)"', named.split(" and ")[0]))
        self.assertGreaterEqual(len(words), 9, output)
        self.assertGreaterEqual(len(rule_words), 2, output)
        shown = {line.split()[3] if line.split()[1] == "rule" else line.split()[2] for line in guide_expectations()}
        self.assertEqual(words | rule_words, shown)

    def test_the_guide_shows_every_option(self):
        """Every option a rule can have, as the probe's own message lists them, is in the guide's list of
        options, and no other."""
        path = Path(work) / "options.rules"
        path.write_bytes(b"BT_Init 0 zzz=1\n")
        status, output = run("--rules", str(path))
        self.assertEqual(status, 1, output)
        listed = next(line for line in output if 'unknown option "zzz": ' in line).split(": ")[-1]
        words = set(re.split(r", | or ", listed))
        self.assertGreaterEqual(len(words), 5, output)
        shown = set(re.findall(r"^  - `([a-z]+=[A-Z]+)`", Path(guide).read_text(), flags=re.M))
        self.assertEqual(words, shown)

    def test_verify(self):
        rules = Path(work) / "verify.rules"
        rules.write_bytes(b"BT_SPP_Connect 0 times=1\nexpect rule 1 then BT_SPP_Disconnect within 100\n"
                          b"expect BT_Exit before-unload\n")
        detach = "detach\t7\t900\tfreelibrary"
        logs = {
            "met": ([call("BT_Init", 1), call("BT_SPP_Connect", 2, 1), call("BT_SPP_Disconnect", 50),
                     call("BT_Exit", 60), detach], 0, "Result: OK: every expectation met (2 expectations over 1 load)"),
            "unmet": ([call("BT_Init", 1), call("BT_SPP_Connect", 2, 1), call("BT_SPP_Disconnect", 500), detach], 1,
                      "Result: 2 unmet, 0 not judged (2 expectations over 1 load)"),
            "crashed": ([call("BT_Init", 1), call("BT_SPP_Connect", 2, 1)], 2,
                        "Result: 0 unmet, 2 not judged (2 expectations over 1 load)"),
        }
        for name, (lines, code, result) in logs.items():
            with self.subTest(name):
                log = Path(work) / f"{name}.log"
                write_log(log, windows_path(rules), *lines)
                junit = Path(work) / f"{name}.xml"
                # The rules file the log's load names.
                status, output = run("--verify", str(log), "--junit", str(junit))
                self.assertEqual((status, output[-1]), (code, result), output)
                self.assertIn(f'tests="2" failures="{2 if name == "unmet" else 0}" errors="{2 if name == "crashed" else 0}"',
                              junit.read_text(encoding="utf-8"))
                # Without --name, the report's name is the command's.
                self.assertIn('<testsuites name="vorn-probe --verify"', junit.read_text(encoding="utf-8"))
        status, output = run("--verify", str(Path(work) / "unmet.log"))
        self.assertIn("  UNMET       line 2: after each call rule 1 affected, a call of BT_SPP_Disconnect within 100 "
                      "ms, on any thread", output)
        self.assertIn("              log line 4 is a call rule 1 affected, and no such call followed within 100 ms; "
                      "its thread called nothing in that time", output)

    def test_verify_finds_a_rules_file_whatever_letters_its_path_holds(self):
        """The log names the rules file in its code page (1252 here); the probe converts the path."""
        folder = Path(work) / "r\u00e8gles \u00e4"
        folder.mkdir(exist_ok=True)
        rules = folder / "h\u00f4te.rules"
        rules.write_bytes(b"expect BT_Init exactly 1\n")
        log = Path(work) / "letters.log"
        write_log(log, windows_path(rules), call("BT_Init", 1), "detach\t7\t2\texit", rule_count=0)
        self.assertIn("r\u00e8gles \u00e4".encode("cp1252"), log.read_bytes())
        status, output = run("--verify", str(log))
        self.assertEqual((status, output[-1]), (0, "Result: OK: every expectation met (1 expectation over 1 load)"),
                         output)

    def test_verify_names_the_report_and_the_host(self):
        """--name, --host-exit, --expect-exit and --time-limit as the host test passes them: the JUnit file's
        names and test cases, and the exit code."""
        rules = Path(work) / "named.rules"
        rules.write_bytes(b"expect BT_Init exactly 1\n")
        log = Path(work) / "named.log"
        write_log(log, windows_path(rules), call("BT_Init", 1), "detach\t7\t2\texit", rule_count=0)
        junit = Path(work) / "named.xml"
        for options, code, case in (
                (["--host-exit", "0"], 0, '<testcase classname="h\u00e4st &lt;1&gt;" name="host exit code"/>'),
                (["--host-exit", "2", "--expect-exit", "2"], 0, 'name="host exit code"/>'),
                (["--host-exit", "3"], 1, '<failure message="the host exited with 3, not 0">'),
                (["--time-limit", "60"], 1, '<failure message="the host was ended after 60 s">')):
            with self.subTest(options):
                status, output = run("--verify", str(log), "--junit", str(junit), "--name", "h\u00e4st <1>", *options)
                self.assertEqual(status, code, output)
                text = junit.read_text(encoding="utf-8")
                self.assertIn('<testsuites name="h\u00e4st &lt;1&gt;"', text)
                self.assertIn(case, text)
                self.assertIn(f'<property name="rules" value="{windows_path(rules)}"/>', text)
        for options, said in ((["--host-exit", "x"], "vorn-probe: --host-exit takes an exit code, not x"),
                              (["--time-limit", "0"], "vorn-probe: --time-limit takes whole seconds from 1, not 0"),
                              (["--name"], "vorn-probe: option --name needs a value")):
            status, output = run("--verify", str(log), *options)
            self.assertEqual((status, output[0]), (64, said))

    def test_verify_cannot_read(self):
        status, output = run("--verify", str(Path(work) / "missing.log"))
        self.assertEqual(status, 3, output)
        self.assertTrue(output[-1].startswith("Result: the log cannot be read (error 2"), output)
        log = Path(work) / "any.log"
        write_log(log, "Z:\\gone.rules", call("BT_Init", 1), "detach\t7\t2\texit", rule_count=0)
        junit = Path(work) / "any.xml"
        junit.write_text("an earlier run's file")
        status, output = run("--verify", str(log), "--junit", str(junit))
        self.assertEqual((status, output[-1]), (3, "Result: the rules file Z:\\gone.rules cannot be read (error 2: "
                                                   "File not found.)"), output)
        # Written on every run: here an error report.
        self.assertIn('<error message="cannot be judged">the rules file Z:\\gone.rules cannot be read',
                      junit.read_text(encoding="utf-8"))
        status, output = run("--verify", str(log), "--colour")
        self.assertEqual((status, output[0]), (64, "vorn-probe: --verify takes only --rules FILE, --junit FILE, "
                                                  "--name NAME, --host-exit CODE, --expect-exit CODE, "
                                                  "--time-limit SECONDS, --html FILE and --trace-json FILE, "
                                                  "not --colour"))


if __name__ == "__main__":
    runner, probe, work, guide, make_log = sys.argv[1:6]
    Path(work).mkdir(parents=True, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
