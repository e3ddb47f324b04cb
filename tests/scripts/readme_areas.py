#!/usr/bin/python3
"""README's table of areas ("Tests, one area at a time") against the build's tests: the table names the
areas scripts/test.sh takes; every folder under tests/ that adds tests stands in the table; each test
carries the area of every row that names its folder or the test itself; and no test carries an area's
label that the table does not give it (other labels, such as fuzz or reproducible, aside).

Usage: readme_areas.py SOURCE_DIR BUILD_DIR CTEST
"""
import collections
import json
import re
import subprocess
import sys
from pathlib import Path


def table(readme):
    """{area: (folders, test names)} from the section's table, whose cells name them in backquotes."""
    section = readme.split("## Tests, one area at a time", 1)[1].split("\n## ", 1)[0]
    rows = {}
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 2 or not cells[0].startswith("`"):
            continue
        area = cells[0].strip("`")
        named = re.findall(r"`([^`]+)`", cells[1])
        rows[area] = ({name[len("tests/"):] for name in named if name.startswith("tests/")},
                      {name for name in named if not name.startswith("tests/")})
    return rows


def tests_by_folder(build, ctest):
    """{test name: (the folder under tests/ whose CMakeLists.txt added it, its labels)}."""
    listing = json.loads(subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                                        capture_output=True, text=True).stdout)
    graph = listing["backtraceGraph"]
    tests = {}
    for test in listing["tests"]:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        folder, node = None, test.get("backtrace")
        while node is not None and folder is None:
            found = re.search(r"/tests/([^/]+)/CMakeLists\.txt$", graph["files"][graph["nodes"][node]["file"]])
            folder = found[1] if found else None
            node = graph["nodes"][node].get("parent")
        tests[test["name"]] = (folder, set(labels))
    return tests


def main():
    source, build, ctest = sys.argv[1:4]
    rows = table((Path(source) / "README.md").read_text())
    areas = re.search(r"^areas=\((.*)\)$", (Path(source) / "scripts/test.sh").read_text(), flags=re.M)[1].split()
    problems = []
    if sorted(rows) != sorted(areas):
        problems.append(f"the table's areas are {sorted(rows)}, scripts/test.sh takes {sorted(areas)}")
    tests = tests_by_folder(build, ctest)
    if not tests:
        problems.append("the build has no tests")
    listed = {folder for folders, _ in rows.values() for folder in folders}
    for folder in sorted({folder for folder, _ in tests.values()} - listed, key=str):
        problems.append(f"tests/{folder} adds tests, and the table names it under no area")
    for area, (folders, names) in rows.items():
        for folder in folders - {folder for folder, _ in tests.values()}:
            problems.append(f"the table names tests/{folder} under {area}, which adds no test")
        for name in names - set(tests):
            problems.append(f"the table names the test {name} under {area}, which the build does not have")
    given = collections.defaultdict(set)  # test: the areas the table gives it
    for name, (folder, _) in tests.items():
        for area, (folders, names) in rows.items():
            if folder in folders or name in names:
                given[name].add(area)
    for name, (folder, labels) in sorted(tests.items()):
        area_labels = labels & set(areas)
        if area_labels != given[name]:
            problems.append(f"{name} (tests/{folder}) carries the areas {sorted(area_labels)}, the table gives it "
                            f"{sorted(given[name])}")
    if problems:
        print("README's table of areas and the build's tests differ:\n  " + "\n  ".join(problems))
        return 1
    print(f"README's table of areas holds for all {len(tests)} tests")
    return 0


if __name__ == "__main__":
    sys.exit(main())
