#!/usr/bin/env bash
# The Windows suite's time: `ctest --preset windows` in build/windows on the native path, where this
# machine runs 32-bit code, and on the emulated path (VORN_WINE_EMULATE=1), each with its slowest tests;
# prints its section of docs/performance.md.
#   bench/sections/suite_time.sh RESULTS_FOLDER   (run by scripts/bench.sh)
set -euo pipefail
results=$(realpath "$1")
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" >/dev/null

# The runner's own choice (scripts/wine/run.sh): natively where the kernel runs the i386 probe.
paths=(emulated)
if [ -z "${VORN_WINE_EMULATE:-}" ] && build/windows/wine-tools/i386-probe 2>/dev/null; then
  paths=(native emulated)
fi
: >"$results/suite-time.txt"
for path in "${paths[@]}"; do
  load=$(cut -d ' ' -f 1 /proc/loadavg)
  started=$(date +%s%N)
  status=0
  if [ "$path" = emulated ]; then
    VORN_WINE_EMULATE=1 ctest --preset windows --output-junit "$results/suite-$path.xml" >&2 || status=$?
  else
    env -u VORN_WINE_EMULATE ctest --preset windows --output-junit "$results/suite-$path.xml" >&2 || status=$?
  fi
  echo "$path $((($(date +%s%N) - started) / 1000000)) $load $status" >>"$results/suite-time.txt"
done
/usr/bin/python3 bench/suite_time_report.py "$results/suite-time.txt" "$(nproc)"
