#!/usr/bin/env bash
# The trace build while its rules file keeps changing: runs rules_change_bench under 32-bit Wine for
# VORN_BENCH_RULES_SECONDS (default 60) a phase and prints its section of docs/performance.md.
#   bench/sections/rules_change.sh RESULTS_FOLDER   (run by scripts/bench.sh, which builds it first)
set -euo pipefail
results=$1
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
windows=${VORN_BENCH_WINDOWS_DIR:-build/bench-windows}
"$windows/wine-run" "$windows/bench/rules_change_bench.exe" "${VORN_BENCH_RULES_SECONDS:-60}" | tr -d '\r' \
  >"$results/rules-change.txt"
/usr/bin/python3 bench/rules_change_report.py "$results/rules-change.txt" "${VORN_BENCH_WINE_MODE:-32-bit Wine}"
