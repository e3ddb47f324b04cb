#!/usr/bin/env bash
# Installs what is missing, builds, runs every benchmark (the logging library natively, the load of
# VORN.dll and the cost of a traced call under 32-bit Wine) and writes the report docs/performance.md.
#   bash scripts/bench.sh
# Build folders: build/bench-native and build/bench-windows, or VORN_BENCH_NATIVE_DIR and
# VORN_BENCH_WINDOWS_DIR. VORN_BENCH_REPETITIONS (default 15) and VORN_BENCH_LOAD_ROUNDS (default 1000)
# trade time for steadier numbers; VORN_BENCH_RULES_SECONDS (default 60) is each phase of the rules
# file benchmark.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

native=${VORN_BENCH_NATIVE_DIR:-build/bench-native}
windows=${VORN_BENCH_WINDOWS_DIR:-build/bench-windows}
repetitions=${VORN_BENCH_REPETITIONS:-15}
rounds=${VORN_BENCH_LOAD_ROUNDS:-1000}
python=/usr/bin/python3
jobs=$(nproc)

echo "== building =="
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVORN_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$native" -j "$jobs" --target logging_bench
cmake -S . -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVORN_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$windows" -j "$jobs" --target wine_tools load_bench trace_bench rules_change_bench vorn_mapped empty_mapped

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

echo "== per-line cost, native =="
"$native/bench/logging_bench" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$results/native.json" --benchmark_out_format=json

echo "== load and unload under Wine =="
"$windows/wine-run" "$windows/bench/load_bench.exe" "$rounds" | tr -d '\r' | tee "$results/load.txt"

echo "== exported call: product against the trace build, under Wine =="
"$windows/wine-run" "$windows/bench/trace_bench.exe" | tr -d '\r' | tee "$results/trace.txt"

echo "== the trace build while its rules file changes, under Wine =="
"$windows/wine-run" "$windows/bench/rules_change_bench.exe" "${VORN_BENCH_RULES_SECONDS:-60}" | tr -d '\r' \
  | tee "$results/rules-change.txt"

# The Wine runner runs 32-bit code natively where the kernel can, else under qemu: say which.
if [ -z "${VORN_WINE_EMULATE:-}" ] && "$windows/wine-tools/i386-probe" 2>/dev/null; then
  wine_mode="32-bit Wine running natively"
else
  wine_mode="32-bit Wine under qemu user-mode emulation"
fi

mkdir -p docs
"$python" bench/write_report.py \
  --native-json "$results/native.json" --load-output "$results/load.txt" \
  --vorn-dll "$windows/bench/VORN.dll" --empty-dll "$windows/bench/Empty.dll" \
  --vorn-map "$windows/bench/maps/vorn_mapped.map" --empty-map "$windows/bench/maps/empty_mapped.map" \
  --temp-filesystem "$(findmnt -n -o FSTYPE -T "${TMPDIR:-/tmp}" || echo unknown) file system" \
  --wine-mode "$wine_mode" --trace-output "$results/trace.txt" --rules-change-output "$results/rules-change.txt" \
  --output docs/performance.md
echo "== written: docs/performance.md =="
