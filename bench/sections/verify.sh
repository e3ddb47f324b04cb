#!/usr/bin/env bash
# vorn-probe --verify's judging of a million-call load, natively: builds and runs bench/VerifyBench.cpp
# and prints its section of docs/performance.md.
#   bench/sections/verify.sh RESULTS_FOLDER   (run by scripts/bench.sh)
set -euo pipefail
results=$1
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
native=${VORN_BENCH_NATIVE_DIR:-build/bench-native}
cmake --build "$native" --target verify_bench >&2
"$native/bench/verify_bench" 1000000 3 >"$results/verify.txt"
/usr/bin/python3 - "$results/verify.txt" <<'PYTHON'
import sys
values = dict(line.split() for line in open(sys.argv[1]) if line.strip())
calls = int(values["calls"])
target = 5.0
slowest = max(float(values["followed_seconds"]), float(values["waiting_seconds"]))
print("## Judging a trace log (vorn-probe --verify, natively)")
print()
print(f"`bench/VerifyBench.cpp` writes one load of {calls:,} calls with the trace log's own library, every call "
      "affected by the rule a reaction expectation names, and times the whole of `verify::Verify` on it (the "
      "log read as a stream, judged, reported; the best of 3 runs). Followed: each affected call is followed "
      "on its thread by the next one. Waiting: none is followed, so every affected call waits at once until "
      "the load ends.")
print()
print("| log | size | seconds |")
print("|---|---:|---:|")
for name in ("followed", "waiting"):
    print(f"| {name} | {int(values[name + '_bytes']) / 1e6:.0f} MB | {float(values[name + '_seconds']):.2f} |")
print()
met = "met" if slowest <= target else "not met"
print(f"<!-- target: a million-call load judged | --verify, native | {slowest:.2f} s | at most {target:.0f} s | {met} -->")
PYTHON
