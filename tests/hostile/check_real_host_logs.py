#!/usr/bin/python3
"""Logs a real host writes on the trace build (the kit's example reconnect.c with its reconnect.rules),
then cut, damaged, mixed or forged: vorn-probe --verify must give each the exit code of its row, and
"every expectation met" only to the logs as the host wrote them.

Usage: check_real_host_logs.py <wine-run> <vorn-probe.exe> <work folder> <reconnect.exe> <trace VORN.dll>
                               <reconnect.rules>
"""
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

runner = probe = work = host = trace_dll = rules = None


def run_host(folder):
    """The host run in folder on the trace build with its rules beside it; its log's bytes."""
    subprocess.run([runner, str(folder / Path(host).name)], cwd=folder, check=True, capture_output=True,
                   timeout=120)
    return (folder / (Path(host).name + "-VORN.log")).read_bytes()


def lines(log):
    return log.split(b"\r\n")[:-1]


def joined(parts):
    return b"".join(part + b"\r\n" for part in parts)


class RealHostLogs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = Path(work) / "host"
        folder.mkdir(parents=True)
        shutil.copy(host, folder)
        shutil.copy(trace_dll, folder / "VORN.dll")
        shutil.copy(rules, folder / (Path(host).name + "-VORN.rules"))
        cls.folder = folder
        cls.once = run_host(folder)
        cls.twice = run_host(folder)  # the same log, a second process's load after the first

    def verify(self, log, *options):
        path = self.folder / "judged.log"
        path.write_bytes(log)
        result = subprocess.run([runner, probe, "--verify", str(path), *options], capture_output=True,
                                cwd=self.folder, timeout=120)
        # The probe quotes a damaged log's bytes as they are.
        return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()

    def test_rows(self):
        once, twice = lines(self.once), lines(self.twice)
        self.assertGreater(len(once), 5, self.once)
        self.assertEqual(len(twice), 2 * len(once), self.twice)
        crlf_rules = self.folder / "crlf.rules"
        crlf_rules.write_bytes(Path(rules).read_bytes().replace(b"\n", b"\r\n"))
        rows = [
            ("as the host wrote it", self.once, [], 0),
            ("two processes' loads, one after the other", self.twice, [], 0),
            ("the first load again after the second, as a process id used again", self.twice + self.once, [], 0),
            ("cut exactly at the end of the line before the detach line", joined(once[:-1]), [], 2),
            ("cut exactly at a line end mid-load, then the next process's load", joined(once[:4] + twice[len(once):]),
             [], 2),
            ("the rules line missing", joined(once[:1] + once[2:]), [], 2),
            ("the rules line repeated", joined(once[:2] + once[1:]), [], 2),
            ("the detach line moved before the last calls", joined(once[:3] + once[-1:] + once[3:-1]), [], 2),
            ("in UTF-16", b"\xff\xfe" + self.once.decode("cp1252").encode("utf-16-le"), [], 2),
            ("line ends LF only", self.once.replace(b"\r\n", b"\n"), [], 2),
            ("one line end LF only", self.once.replace(b"\r\n", b"\n", 3).replace(b"\n", b"\r\n", 2), [], 2),
            ("--rules differing in line ends only", self.once, ["--rules", str(crlf_rules)], 2),
        ]
        for name, log, options, code in rows:
            with self.subTest(name):
                status, output = self.verify(log, *options)
                self.assertEqual(status, code, output)
                self.assertEqual(output[-1].startswith("Result: OK: every expectation met"), code == 0, output)


if __name__ == "__main__":
    runner, probe, work, host, trace_dll, rules = sys.argv[1:7]
    shutil.rmtree(work, ignore_errors=True)
    Path(work).mkdir(parents=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
