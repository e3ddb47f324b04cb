#!/usr/bin/python3
"""vorn-probe --verify given hostile command lines and logs that name devices: each row the exit code and
the line the probe must print, and the log unchanged. Through the probe itself under Wine, as its file
handling is the subject; what it judges is the native hostile_verify_test's.

Usage: check_probe_verify.py <wine-run> <vorn-probe.exe> <work folder> <make_trace_log.exe> [test_method]

The logs are written by make_trace_log, through the trace log's own library: no line is spelled here.
"""
import shutil
import subprocess
import sys
import unittest
from xml.etree import ElementTree
from pathlib import Path

runner = probe = work = make_log = None


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def write_log(path, rules_path):
    """A trace log of one whole load that keeps the rules below, its rules file named as rules_path."""
    script = ["attach\t7", f"rules\t7\t1\t{rules_path}", "call\t7\t9\tBT_Init\t1\t0", "call\t7\t9\tBT_Exit\t2\t0",
              "detach\t7\t900\tfreelibrary"]
    subprocess.run([runner, make_log, str(path)], input=("\n".join(script) + "\n").encode("cp1252"), check=True,
                   cwd=work)


def run(*arguments):
    # Standard input stays open: a probe that reads the console waits for it rather than ending.
    result = subprocess.run([runner, probe, *arguments], capture_output=True, stdin=subprocess.PIPE, text=True,
                            cwd=work, timeout=120)
    return result.returncode, result.stdout.replace("\r\n", "\n").splitlines()


class HostileVerify(unittest.TestCase):
    def setUp(self):
        self.rules = Path(work) / "hostile.rules"
        self.rules.write_bytes(b"BT_SPP_Connect 0 times=1\nexpect BT_Exit before-unload\n")
        self.log = Path(work) / "hostile.log"
        write_log(self.log, windows_path(self.rules))
        (Path(work) / "a folder").mkdir(exist_ok=True)

    def test_rows(self):
        log, rules = str(self.log), str(self.rules)
        met = "Result: OK: every expectation met (1 expectation over 1 load)"
        rows = [
            ("the log as it is", [log], 0, met),
            ("--junit at the log itself", [log, "--junit", log.upper().replace("Z:", "z:") if log.startswith("Z:")
                                           else windows_path(self.log).upper()], 64,
             "vorn-probe: --junit and --verify name one file, "),
            ("--html at the JUnit file", [log, "--junit", "out.xml", "--html", "./out.xml"], 64,
             "vorn-probe: --html and --junit name one file, ./out.xml"),
            ("--trace-json at the rules file", [log, "--rules", rules, "--trace-json", rules], 64,
             "vorn-probe: --trace-json and --rules name one file, "),
            ("--junit at a folder", [log, "--junit", "a folder"], 3, "The JUnit file a folder cannot be written "),
            ("--junit twice", [log, "--junit", "a.xml", "--junit", "b.xml"], 64,
             "vorn-probe: option --junit is given twice"),
            ("--junit without its value", [log, "--junit"], 64, "vorn-probe: option --junit needs a value"),
            ("--junit followed by another option", [log, "--junit", "--html"], 64,
             "vorn-probe: option --junit needs a value"),
            ("--verify followed by another option", ["--rules", rules], 64, "vorn-probe: option --verify needs a value"),
            ("the log a device", ["NUL"], 3, "Result: the log cannot be read (not a file on disk)"),
            ("the log a device by its old name with an extension", ["nul.log"], 3,
             "Result: the log cannot be read (not a file on disk)"),
        ]
        for name, arguments, code, said in rows:
            with self.subTest(name):
                before = self.log.read_bytes()
                status, output = run("--verify", *arguments)
                self.assertEqual(status, code, output)
                self.assertTrue(any(line.startswith(said) for line in output), output)
                self.assertEqual(self.log.read_bytes(), before)

    def test_rules_paths_the_log_names(self):
        """A path the log names is read, never run, and only when it is a file on disk."""
        rows = [
            ("a device", "NUL", 3, "Result: the rules file NUL cannot be read (not a file on disk)"),
            ("the console", "CON", 3, "Result: the rules file CON cannot be read ("),
            # Paths that start with two separators can reach another machine: not opened on a log's word.
            ("a device path", "\\\\.\\NUL", 2, "Result: 0 unmet, 0 not judged (0 expectations over 1 load); 1 load cannot be judged"),
            ("a pipe no one serves", "\\\\.\\pipe\\vorn-hostile-none", 2,
             "Result: 0 unmet, 0 not judged (0 expectations over 1 load); 1 load cannot be judged"),
            ("a share", "\\\\server\\share\\hostile.rules", 2,
             "Result: 0 unmet, 0 not judged (0 expectations over 1 load); 1 load cannot be judged"),
            ("a path with ..", windows_path(Path(work) / "a folder") + "\\..\\hostile.rules", 0,
             "Result: OK: every expectation met"),
        ]
        for name, path, code, said in rows:
            with self.subTest(name):
                log = Path(work) / "names.log"
                write_log(log, path)
                status, output = run("--verify", str(log))
                self.assertEqual(status, code, output)
                self.assertTrue(output[-1].startswith(said), output)
                if code == 2:
                    self.assertTrue(any("a path beyond this machine's own disks" in line for line in output), output)

    def test_a_hostile_name_in_the_junit_file(self):
        """A test name that tries to end the XML's CDATA and markup, with a JavaScript line separator and a
        letter outside ASCII, given as a Windows command line gives it: the JUnit file stays well-formed and
        holds the name whole."""
        name = "x</script><title>\u2028]]>&\"'\u00e4"
        status, output = run("--verify", str(self.log), "--name", name, "--junit", "n.xml")
        self.assertEqual(status, 0, output)
        self.assertEqual(ElementTree.parse(Path(work) / "n.xml").getroot().get("name"), name)

    def test_reports_larger_than_memory(self):
        """A small log of 2,000 loads judged by 2,600 expectations: five million verdicts, whose reports
        outgrow a 32-bit process. Judged, or a clear error with its Result line and a JUnit file that says
        it; never a crash."""
        rules = Path(work) / "many.rules"
        rules.write_bytes(b"BT_SPP_Connect 0 times=1\n" + b"expect BT_Init at-most 1\n" * 2600)
        script = []
        for process in range(1, 2001):
            script += [f"attach\t{process}", f"rules\t{process}\t1\t{windows_path(rules)}",
                       f"call\t{process}\t9\tBT_Init\t1\t0", f"detach\t{process}\t900\tfreelibrary"]
        log = Path(work) / "many.log"
        subprocess.run([runner, make_log, str(log)], input=("\n".join(script) + "\n").encode(), check=True, cwd=work)
        junit = Path(work) / "many.xml"
        status, output = run("--verify", str(log), "--junit", str(junit))
        said = {0: "Result: OK: every expectation met (5200000 expectations over 2000 loads)",
                3: "Result: the reports of 2000 loads are too large for this process's memory: judge fewer loads or "
                   "expectations"}
        self.assertIn(status, said, output[-3:])
        self.assertEqual(output[-1], said[status])
        suites = ElementTree.parse(junit).getroot()
        self.assertEqual(suites.get("errors"), "1" if status == 3 else "0")


if __name__ == "__main__":
    runner, probe, work, make_log = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    Path(work).mkdir(parents=True)
    # One test method when named (the build runs each on its own), else all of them.
    unittest.main(argv=sys.argv[:1] + [f"HostileVerify.{name}" for name in sys.argv[5:6]], verbosity=2)
