#!/usr/bin/python3
"""A host developer's CI test of a host that retries with a pause and reconnects, written from the
kit's guide (host_scenario/: link_host.c, its rules and its CMake project), against the installed kit:
one project, built once, its six tests run by one ctest. The correct host passes; each build of it with
one usual mistake fails within its test's limit, and its verdict names the mistake: exactly the
expectations below are UNMET, each showing the call that gives the host away, and the test's JUnit
file is named after the test and fails those expectations' cases. The guide shows the rules file as it
is, and its table of these mistakes names the same expectations.

Usage: host_scenario.py --build-dir DIR --source-dir DIR --work DIR --runner WINE_RUN
"""
import re
import shutil
import sys
import tempfile
from pathlib import Path

from check_kit import Failure, guide_blocks, installed_kit, run
from host_test_function import ctest, main, test_outputs

PROJECT = "tests/kit/host_scenario"
RULES = "link_host.rules"
# Each test: the expectations of the rules file (as written there) its verdict finds UNMET, each with
# what the lines under it must show of what the host did instead; and how the host ended wrongly, as
# the JUnit file's failed case for the host and what the output says.
EXPECTED = {
    "link_host": ({}, {}),
    "link_host_never_retries": ({"expect rule 1 next BT_SPP_Connect": r"- *BT_Exit-"}, {}),
    "link_host_retries_forever": ({"expect BT_SPP_Connect at-most 5": r"- *BT_SPP_Connect-.*answered 0 by rule 3"},
                                  {"time limit": r"the host link_host_retries_forever\.exe did not end within (\d+) s "
                                                 r"\(TIMEOUT\) and was ended after \1 s"}),
    "link_host_no_pause": ({"expect BT_SPP_Connect gap-at-least 100": r"- *BT_SPP_Connect-.*\n.*- *BT_SPP_Connect-"}, {}),
    "link_host_sends_again": ({"expect rule 2 next BT_SPP_Disconnect": r"- *BT_SPP_SendData-.*answered 1",
                               "expect rule 2 then BT_SPP_Connect within 2000 same-thread": r"- *BT_SPP_SendData-"},
                              {"host exit code": r"the host link_host_sends_again\.exe ended with 0, expected 2 "
                                                 r"\(EXIT_CODE\)"}),
    "link_host_forgets_exit": ({"expect BT_Exit before-unload": r"BT_Exit was not called"}, {}),
}
# What the correct host prints as it goes the way the rules lead it: the first connect fails, the second
# send fails, the reconnect fails every try, and it gives up.
CORRECT_HOST_PATH = r"^connect 1 failed\nsend 2 failed\nconnect 1 failed\nconnect 2 failed\nconnect 3 failed\ngave up on the link$"
# The test of each mistake in the guide's table of a retrying host's usual mistakes.
MISTAKES = {"never retries a failed connect": "link_host_never_retries", "retries forever": "link_host_retries_forever",
            "no pause between retries": "link_host_no_pause",
            "sends again instead of reconnecting": "link_host_sends_again",
            "forgets `BT_Exit`": "link_host_forgets_exit"}
# A verdict of the report, for the rules file's line; the lines indented under it say why.
VERDICT = re.compile(r"^  (met|UNMET|not judged) +line (\d+): ")


def verdicts(output):
    """Each expectation's verdict in the report, by its line in the rules file, with the lines under it."""
    found, current = {}, None
    for line in output.splitlines():
        match = VERDICT.match(line)
        if match:
            current = found[int(match[2])] = [match[1], ""]
        elif current and line.startswith("   "):
            current[1] += line + "\n"
        else:
            current = None
    return found


def expectation_lines(rules):
    """The line number of each expectation in the rules file, by its text without the comment."""
    lines = {}
    for number, line in enumerate(rules.read_text().splitlines(), 1):
        text = " ".join(line.split("#")[0].split())
        if text.startswith("expect "):
            lines[text] = number
    return lines


def check_guide(kit, rules):
    """The guide shows the rules file as it is, and names for each mistake the expectations its test
    finds UNMET."""
    guide = (kit / "share/doc/VORN/README.md").read_text()
    if not any(language == "text" and body == rules for language, _, body in guide_blocks(guide)):
        raise Failure(f"the guide does not show {RULES} as it is:\n{rules}")
    rows = dict(re.findall(r"^\| ([^|]+?) \| (`expect [^|]*`) \|", guide, flags=re.M))
    shown = {MISTAKES.get(mistake, mistake): sorted(re.findall(r"`(expect [^`]*)`", unmet))
             for mistake, unmet in rows.items()}
    expected = {name: sorted(unmet) for name, (unmet, _) in EXPECTED.items() if unmet}
    if shown != expected:
        raise Failure(f"the guide's table of mistakes shows {shown}, the tests find {expected}")


def check(args):
    kit = installed_kit(args)
    check_guide(kit, (Path(args.source_dir) / PROJECT / RULES).read_text())
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        project = Path(work) / "link host"
        shutil.copytree(Path(args.source_dir) / PROJECT, project)
        build = project / "build"
        run(["cmake", "-G", "Ninja", "-S", ".", "-B", "build", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_TOOLCHAIN_FILE={kit}/share/VORN/toolchains/mingw-i686.cmake",
             f"-DVORN_DIR={kit}/lib/cmake/VORN", f"-DCMAKE_CROSSCOMPILING_EMULATOR={args.runner}"], cwd=project)
        run(["cmake", "--build", "build"], cwd=project)
        lines = expectation_lines(project / RULES)

        result = ctest(build, "-j4", "--output-on-failure")
        summary = result.stdout.replace("\r\n", "\n")
        if re.search(r"\*+Timeout", summary):
            raise Failure(f"CTest ended a test at its own limit, before the test's verdict:\n{summary}")
        outputs = test_outputs(build)
        if sorted(outputs) != sorted(EXPECTED):
            raise Failure(f"CTest ran the tests {sorted(outputs)}, expected {sorted(EXPECTED)}:\n{summary}")
        if not re.search(CORRECT_HOST_PATH, outputs["link_host"][1], flags=re.M):
            raise Failure(f"link_host did not go the way the rules lead it, /{CORRECT_HOST_PATH}/:\n{outputs['link_host'][1]}")
        for name, (unmet, ended) in EXPECTED.items():
            try:
                check_test(build, name, outputs[name], {lines[text]: shown for text, shown in unmet.items()}, ended)
            except Failure as failure:
                raise Failure(f"the test {name}: {failure}")


def check_test(build, name, result, unmet, ended):
    passed, output = result
    if passed != (not unmet and not ended):
        raise Failure(f"it {'passed' if passed else 'failed'}:\n{output}")
    judged = verdicts(output)
    found = sorted(line for line, (verdict, _) in judged.items() if verdict == "UNMET")
    if found != sorted(unmet):
        raise Failure(f"its verdict finds the rules' lines {found} UNMET, expected {sorted(unmet)}:\n{output}")
    for line, shown in unmet.items():
        if not re.search(shown, judged[line][1]):
            raise Failure(f"its UNMET line {line} does not show /{shown}/:\n{output}")
    for expression in ended.values():
        if not re.search(expression, output):
            raise Failure(f"it does not say /{expression}/:\n{output}")

    path = build / f"vorn-host-tests/{name}/{name}.junit.xml"
    junit = path.read_text() if path.is_file() else ""
    if f'<testsuites name="{name}" ' not in junit:
        raise Failure(f"its JUnit file is not named after it:\n{junit}")
    failed = sorted(re.findall(rf'<testcase classname="{re.escape(name)}(?:\.load 1)?" name="(?:line (\d+): [^"]*|([^"]*))">'
                               r'\s*<failure', junit))
    expected = sorted([(str(line), "") for line in unmet] + [("", case) for case in ended])
    if failed != expected:
        raise Failure(f"its JUnit file fails the cases {failed}, expected {expected} (rules line, host case):\n{junit}")


if __name__ == "__main__":
    sys.exit(main(check, "host-scenario"))
