#!/usr/bin/env bash
# Makes the guide's picture of an HTML report, kit/report-timeline.png, again: a real run of the test
# host on the trace build (three threads, an unmet expectation) judged by vorn-probe --verify --html,
# its page shot by headless Chromium. Needs what `scripts/setup.sh --tests` installs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
cmake --preset windows >/dev/null
cmake --build --preset windows -j4 --target vorn_test_host vorn_trace vorn_probe
build="$PWD/build/windows"
/usr/bin/python3 tests/report/make_picture.py "$build/wine-run" "$build/tests/vorn_test_host.exe" \
  "$build/bin/trace/VORN.dll" "$build/bin/vorn-probe.exe" "$build/report-picture" kit/report-timeline.png
