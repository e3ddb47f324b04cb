#!/usr/bin/python3
"""vorn_add_host_test from the installed kit, on the hosts of host_test_function/ (one project, built
once, its tests run by one ctest; the project never calls enable_testing()):

  arguments        argv_host gets every argument exactly as add_test passes it, and ends with 3,
                   which EXIT_CODE 3 asks for: it passes; run again with an earlier run's log and a
                   stray file left in its folder, it passes again, and the stray file is gone
  exit_code_unmet  argv_host ends with 4 where EXIT_CODE is 3: it fails, naming both codes
  forever          a host that never ends, TIMEOUT 5: it fails within CTest's limit for it (not by it),
                   saying the host was ended after 5 s, with the verdict of its log as it stood (one
                   expectation UNMET, one not judged) and a JUnit file named after the test whose
                   time limit case failed
  slow_start       a host that would end at once, behind an emulator that starts it 6 s late, TIMEOUT 3:
                   the emulator's start counts, so it fails, ended at its limit
  cpp_runtime      a C++ host linked the default way, which imports libstdc++-6.dll: it passes
  absent_dll       a host importing a DLL that is nowhere: it fails, naming the DLL

Usage: host_test_function.py --build-dir DIR --source-dir DIR --work DIR --runner WINE_RUN
"""
import argparse
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from check_kit import Failure, installed_kit, run

# What argv_host must write for the arguments test's COMMAND in hosts/CMakeLists.txt.
ARGUMENTS_RECEIVED = ["3", "c;d", "c;d", "c\\;d", "", "e f", "]=]", "C:\\temp"]
FOREVER_LIMIT = 5
# Each test: whether it passes, and what its output must say.
EXPECTED = {
    "arguments": (True, []),
    "exit_code_unmet": (False, [r"the host argv_host\.exe ended with 4, expected 3 \(EXIT_CODE\)"]),
    "forever": (False, [rf"the host forever_host\.exe did not end within {FOREVER_LIMIT} s \(TIMEOUT\) and was ended "
                        rf"after {FOREVER_LIMIT} s, its log judged as it stood",
                        r"UNMET +line \d+: BT_SPP_Connect: no call", r"not judged +line \d+: BT_Exit: .*"]),
    "slow_start": (False, [r"the host argv_host\.exe did not end within 3 s \(TIMEOUT\) and was ended after 3 s"]),
    "cpp_runtime": (True, []),
    "absent_dll": (False, [r"the host absent_dll_host\.exe cannot start: a DLL the host needs is missing "
                           r"\(vorn-absent\.dll\)"]),
}


def test_outputs(build):
    """Each test's output and whether it passed, from CTest's log of its last run."""
    log = (build / "Testing/Temporary/LastTest.log").read_text(errors="replace").replace("\r\n", "\n")
    results = {}
    for name, output, verdict in re.findall(
            r"^\d+/\d+ Test: (\S+)\n.*?\nOutput:\n-+\n(.*?)<end of output>\n.*?\nTest (Passed|Failed)\.",
            log, flags=re.M | re.S):
        results[name] = (verdict == "Passed", output)
    return results


def ctest(build, *options):
    return subprocess.run(["ctest", "--test-dir", str(build), *options], capture_output=True, text=True,
                          errors="replace")


def check(args):
    kit = installed_kit(args)
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        project = Path(work) / "host tests"
        shutil.copytree(Path(args.source_dir) / "tests/kit/host_test_function", project)
        build = project / "build"
        run(["cmake", "-G", "Ninja", "-S", ".", "-B", "build", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_TOOLCHAIN_FILE={kit}/share/VORN/toolchains/mingw-i686.cmake",
             f"-DVORN_DIR={kit}/lib/cmake/VORN", f"-DCMAKE_CROSSCOMPILING_EMULATOR={args.runner}"], cwd=project)
        run(["cmake", "--build", "build"], cwd=project)

        # The C++ host must need the runtime DLLs, or its test shows nothing.
        imports = run(["i686-w64-mingw32-objdump", "-p", str(build / "hosts/cpp_host.exe")], cwd=project)
        if "libstdc++-6.dll" not in imports:
            raise Failure(f"cpp_host.exe does not import libstdc++-6.dll:\n{imports}")

        # Every test has a limit of its own, never CTest's default.
        listing = json.loads(ctest(build, "--show-only=json-v1").stdout)
        limits = {test["name"]: {p["name"]: p["value"] for p in test.get("properties", [])}.get("TIMEOUT")
                  for test in listing["tests"]}
        if sorted(limits) != sorted(EXPECTED):
            raise Failure(f"ctest finds the tests {sorted(limits)}, expected {sorted(EXPECTED)}")
        # As the guide has it: TIMEOUT (default 60) and 120 s for the copies and the verify step.
        if limits["forever"] != FOREVER_LIMIT + 120 or limits["arguments"] != 60 + 120:
            raise Failure(f"the tests' CTest limits are {limits}: each must be its host's limit and 120 s")

        result = ctest(build, "-j4", "--output-on-failure")
        summary = result.stdout.replace("\r\n", "\n")
        outputs = test_outputs(build)
        for name, (passes, said) in EXPECTED.items():
            if name not in outputs:
                raise Failure(f"CTest ran no test {name}:\n{summary}")
            passed, output = outputs[name]
            if passed != passes:
                raise Failure(f"the test {name} {'failed' if passes else 'passed'}:\n{output}")
            for expression in said:
                if not re.search(expression, output):
                    raise Failure(f"the test {name} does not say /{expression}/:\n{output}")
        if re.search(r"forever \.+\*+Timeout", summary):
            raise Failure(f"CTest ended the forever test at its own limit, before the test's verdict:\n{summary}")
        forever_junit = build / "hosts/vorn-host-tests/forever/forever.junit.xml"
        junit = forever_junit.read_text() if forever_junit.is_file() else ""
        if ('<testsuites name="forever" ' not in junit or
                not re.search(rf'name="time limit">\s*<failure message="the host was ended after {FOREVER_LIMIT} s"', junit)):
            raise Failure(f"the forever test's JUnit file is not named after it or has no failed time limit:\n{junit}")

        folder = build / "hosts/vorn-host-tests/arguments"
        received = (folder / "argv.txt").read_text().splitlines()
        if received != [f"<{argument}>" for argument in ARGUMENTS_RECEIVED]:
            raise Failure(f"argv_host received {received}, expected {ARGUMENTS_RECEIVED}, each between < and >")

        # A run after an earlier one judges its own log only: an unended load left in the folder (the
        # forever host's, which cannot be judged whole) and a stray file must be gone first.
        shutil.copy(build / "hosts/vorn-host-tests/forever/forever_host.exe-VORN.log",
                    folder / "argv_host.exe-VORN.log")
        (folder / "stray.txt").write_text("left by an earlier run\n")
        again = ctest(build, "-R", "^arguments$", "--output-on-failure")
        if again.returncode != 0:
            raise Failure(f"the arguments test failed with an earlier run's files in its folder:\n{again.stdout}")
        if (folder / "stray.txt").exists():
            raise Failure("the arguments test left an earlier run's file in its folder")


def main(check=check, name="host-test-function"):
    """Runs check with the options every driver of a kit project takes; prints FAIL and why, or OK."""
    parser = argparse.ArgumentParser()
    for option in ("--build-dir", "--source-dir", "--work", "--runner"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    Path(args.work).mkdir(parents=True, exist_ok=True)
    try:
        check(args)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    print(f"{name}: OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
