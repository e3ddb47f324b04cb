#!/usr/bin/python3
"""The NAME of vorn_add_host_test, checked when the project is configured: each hostile name stops
cmake with the reason; each good one passes the check (and stops later, since a script has no kit
targets). Every row runs the kit's VORNHostTest.cmake under `cmake -P`; one row configures a project
with `cmake -S`, as a host developer's configure would stop.

Usage: host_test_names.py --host-test kit/VORNHostTest.cmake --work DIR
"""
import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

SEPARATOR = "holds a path separator"
PARENT = "it is \".\" or holds \"..\""
NOT_ASCII = "outside printable ASCII"
FORBIDDEN = "holds one of < > : \" | ? *"
TRAILING = "ends with a dot or a space"
DEVICE = "is a Windows device name"
# Each name and the reason configure gives, or None for a name the check lets through.
NAMES = [
    ("../../x", SEPARATOR), ("a/b", SEPARATOR), ("a\\b", SEPARATOR),
    ("..", PARENT), ("x..y", PARENT), (".", PARENT),
    ("a\u00e4", NOT_ASCII), ("tab\there", NOT_ASCII), ("line\nbreak", NOT_ASCII), ("\u4e2d", NOT_ASCII),
    ("a:b", FORBIDDEN), ("a*b", FORBIDDEN), ("a?b", FORBIDDEN), ("a\"b", FORBIDDEN), ("a<b", FORBIDDEN),
    ("a>b", FORBIDDEN), ("a|b", FORBIDDEN),
    ("a;b", "at which CMake splits a name"), ("ends.", TRAILING), ("ends ", TRAILING),
    ("CON", DEVICE), ("nul.txt", DEVICE), ("com1", DEVICE), ("LPT9", DEVICE),
    ("", "it is empty"),
    ("reconnect_handles_a_failed_connect", None), ("with space", None), ("a.b-c+d", None), ("CONSOLE", None),
    ("com10", None),
]
NO_TRACE = "this kit has no trace build"


def bracket(text):
    equals = "="
    while f"]{equals}]" in text:
        equals += "="
    return f"[{equals}[{text}]{equals}]"


def call(name):
    return f"vorn_add_host_test(NAME {bracket(name)} COMMAND host.exe RULES host.rules)\n"


def verdict(output, expected):
    """What is wrong with cmake's output for a name whose reason should be `expected`, or None."""
    output = " ".join(output.split())  # CMake wraps its messages
    said_name = "cannot name the test" in output
    if expected is None:
        if said_name or NO_TRACE not in output:
            return "the name was refused, or the check was never reached"
        return None
    if not said_name or expected not in output:
        return f"configure did not stop saying \"{expected}\""
    return None


def check(args):
    problems = []
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        work = Path(work)
        for number, (name, expected) in enumerate(NAMES):
            script = work / f"name-{number}.cmake"
            script.write_text(f"include({bracket(args.host_test)})\n" + call(name), encoding="utf-8")
            result = subprocess.run(["cmake", "-P", str(script)], capture_output=True, text=True, errors="replace")
            wrong = verdict(result.stdout + result.stderr, expected)
            if wrong or (expected is not None and result.returncode == 0):
                problems.append(f"NAME {name!r}: {wrong or 'cmake succeeded'}\n{result.stderr}")

        project = work / "project"
        project.mkdir()
        (project / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.21)\nproject(names NONE)\n"
            f"include({bracket(args.host_test)})\n" + call("../../outside"))
        result = subprocess.run(["cmake", "-S", str(project), "-B", str(project / "build")], capture_output=True,
                                text=True)
        if result.returncode == 0 or verdict(result.stderr, SEPARATOR):
            problems.append(f"configuring a project with NAME ../../outside did not stop:\n{result.stderr}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host-test", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    args.host_test = str(Path(args.host_test).resolve())
    Path(args.work).mkdir(parents=True, exist_ok=True)
    problems = check(args)
    for problem in problems:
        print(f"FAIL: {problem}")
    print(f"{len(NAMES) + 1 - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
