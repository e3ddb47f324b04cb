#!/usr/bin/env bash
# The HTML report of a million calls: made natively by report_bench, timed in headless Chromium (which
# `scripts/setup.sh --tests` installs); prints its section of docs/performance.md.
#   bench/sections/report.sh RESULTS_FOLDER   (run by scripts/bench.sh, which configures the native build)
set -euo pipefail
results=$1
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
native=${VORN_BENCH_NATIVE_DIR:-build/bench-native}
cmake --build "$native" --target report_bench >&2
"$native/bench/report_bench" "$results/report-million.html" "${VORN_BENCH_REPORT_CALLS:-1000000}" >"$results/report.txt"
calls=$(sed -n 's/^calls //p' "$results/report.txt")
seconds=$(sed -n 's/^seconds //p' "$results/report.txt")
bytes=$(sed -n 's/^bytes //p' "$results/report.txt")
/usr/bin/python3 bench/report_in_browser.py "$results/report-million.html" "$calls" "$seconds" "$bytes"
