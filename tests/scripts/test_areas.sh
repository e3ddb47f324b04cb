#!/usr/bin/env bash
# One area's tests at a time: every test of the build carries the label of one area (the label its
# folder gives, tests/*/CMakeLists.txt), the areas scripts/test.sh accepts; test.sh refuses a name
# that is none, before it builds anything; and what it reads from ctest's output: the failed tests'
# names and the slowest tests, slowest first, named with their suite.
#   test_areas.sh <source folder> <build folder> <ctest>
set -euo pipefail
source=$1 build=$2 ctest=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

areas=$(sed -n 's/^areas=(\(.*\))$/\1/p' "$source/scripts/test.sh")
[ -n "$areas" ] || fail "scripts/test.sh names no areas"
unlabelled=$("$ctest" --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
areas = set(sys.argv[1].split())
for test in json.load(sys.stdin)["tests"]:
    labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
    if not areas & set(labels):
        print(test["name"], labels)' "$areas")
[ -z "$unlabelled" ] || fail "tests without an area's label ($areas):"$'\n'"$unlabelled"

status=0
output=$(bash "$source/scripts/test.sh" rules no-such-area 2>&1) || status=$?
[ "$status" -eq 64 ] && grep -q "no area 'no-such-area'" <<<"$output" ||
  fail "test.sh with an unknown area exited with $status:"$'\n'"$output"

source "$source/scripts/ctest_output.sh"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
cat >"$logs/windows.log" <<'LOG'
 1/4 Test  #3: fast_one .........................   Passed    0.50 sec
 2/4 Test  #1: slow_one .........................   Passed   61.25 sec
 3/4 Test #12: kit_guide_block_3 ................***Failed   12.00 sec
 4/4 Test  #2: middle ...........................   Passed    9.75 sec

The following tests FAILED:
	 12 - kit_guide_block_3 (Failed)
LOG
cat >"$logs/native-asan.log" <<'LOG'
1/1 Test #2: line_format_fuzz .................   Passed   21.41 sec
LOG
expected='     61.25 s  windows  slow_one
     21.41 s  native-asan  line_format_fuzz
     12.00 s  windows  kit_guide_block_3'
got=$(slowest 3 "$logs/windows.log" "$logs/native-asan.log")
[ "$got" = "$expected" ] || fail "the slowest three are"$'\n'"$got"$'\n'"expected"$'\n'"$expected"
got=$(listed 'The following tests FAILED:' "$logs/windows.log")
[ "$got" = kit_guide_block_3 ] || fail "the failed tests are '$got', expected kit_guide_block_3"
echo "every test has an area's label; test.sh refuses other names; the slowest and failed tests read"
