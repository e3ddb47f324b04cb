#!/usr/bin/env bash
# Installs what is missing, builds, runs every benchmark and writes the report docs/performance.md:
# the logging library natively; the Windows build's line, load and traced call under 32-bit Wine; and
# the same sources built for 64-bit Windows under 64-bit Wine, which runs at native speed on an x86-64
# machine where 32-bit code may run only emulated (qemu distorts system calls several times over).
#   bash scripts/bench.sh
# Build folders: build/bench-native, build/bench-windows and build/bench-windows64, or
# VORN_BENCH_NATIVE_DIR, VORN_BENCH_WINDOWS_DIR and VORN_BENCH_WINDOWS64_DIR. VORN_BENCH_REPETITIONS
# (default 15) and VORN_BENCH_LOAD_ROUNDS (default 1000) trade time for steadier numbers;
# VORN_BENCH_RULES_SECONDS (default 60) is each phase of the rules file benchmark (bench/sections).
# Sections of other benchmarks: every executable bench/sections/*.sh is run with the output folder
# as its argument and prints a Markdown section (see bench/write_report.py).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

# The 64-bit half, for the bench only: the cross compiler and 64-bit Wine, installed when missing.
bench_packages=(g++-mingw-w64-x86-64-posix wine64)
missing=()
for p in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}" >&2
  [ "$(id -u)" -eq 0 ] || { echo "bench: run as root to install ${missing[*]}, or install them by hand" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
fi
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || true)
[ -n "$wine64" ] || { echo "bench: 64-bit Wine (wine64) not found" >&2; exit 1; }

native=${VORN_BENCH_NATIVE_DIR:-build/bench-native}
windows=${VORN_BENCH_WINDOWS_DIR:-build/bench-windows}
windows64=${VORN_BENCH_WINDOWS64_DIR:-build/bench-windows64}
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
cmake --build "$windows" -j "$jobs" --target wine_tools line_bench load_bench trace_bench rules_change_bench vorn_mapped empty_mapped
cmake -S . -B "$windows64" -G Ninja -DCMAKE_TOOLCHAIN_FILE=bench/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVORN_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$windows64" -j "$jobs" --target line_bench load_bench trace_bench

# The raw outputs stay in build/bench-results, for a look at what the page was written from.
results=build/bench-results
rm -rf "$results"
mkdir -p "$results"
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
# The Windows programs write their files into the same temporary folder as the native benchmark,
# through Wine's drive Z:, the root of the Linux file system.
wine_files="Z:$(realpath "$files" | tr / '\\')"

run64() {
  WINEPREFIX="$(realpath "$windows64")/wine-prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$wine64" "$@"
}

echo "== per-line cost, native =="
TMPDIR=$files "$native/bench/logging_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
  --benchmark_out="$results/native.json" --benchmark_out_format=json

echo "== per-line cost, 64-bit Wine =="
run64 "$windows64/bench/line_bench.exe" "$wine_files" "$repetitions" | tr -d '\r' | tee "$results/line64.txt"
echo "== per-line cost, 32-bit Wine =="
"$windows/wine-run" "$windows/bench/line_bench.exe" "$wine_files" "$repetitions" | tr -d '\r' | tee "$results/line32.txt"

echo "== load and unload, 64-bit Wine =="
run64 "$windows64/bench/load_bench.exe" "$rounds" | tr -d '\r' | tee "$results/load64.txt"
echo "== load and unload, 32-bit Wine =="
"$windows/wine-run" "$windows/bench/load_bench.exe" "$rounds" | tr -d '\r' | tee "$results/load.txt"

echo "== exported call: product against the trace build, 64-bit Wine =="
run64 "$windows64/bench/trace_bench.exe" | tr -d '\r' | tee "$results/trace64.txt"
echo "== exported call: product against the trace build, 32-bit Wine =="
"$windows/wine-run" "$windows/bench/trace_bench.exe" | tr -d '\r' | tee "$results/trace.txt"

# The Wine runner runs 32-bit code natively where the kernel can, else under qemu: say which.
if [ -z "${VORN_WINE_EMULATE:-}" ] && "$windows/wine-tools/i386-probe" 2>/dev/null; then
  wine_mode="32-bit Wine running natively"
else
  wine_mode="32-bit Wine under qemu user-mode emulation"
fi
if [ "$(uname -m)" = x86_64 ]; then
  wine64_mode="64-bit Wine running natively"
else
  wine64_mode="64-bit Wine on $(uname -m)"
fi

sections=()
# The section scripts find the builds here.
export VORN_BENCH_NATIVE_DIR=$native VORN_BENCH_WINDOWS_DIR=$windows VORN_BENCH_WINDOWS64_DIR=$windows64 \
  VORN_BENCH_WINE_MODE=$wine_mode
for script in bench/sections/*.sh; do
  [ -x "$script" ] || continue
  name=$(basename "$script" .sh)
  echo "== section $name =="
  if "$script" "$results" >"$results/section-$name.md"; then
    sections+=(--section "$name=$results/section-$name.md")
  else
    echo "bench: $script failed; its section is kept from the page as it was" >&2
  fi
done

mkdir -p docs
"$python" bench/write_report.py \
  --native-json "$results/native.json" --load-output "$results/load.txt" --load64-output "$results/load64.txt" \
  --line-output "$results/line32.txt" --line64-output "$results/line64.txt" \
  --vorn-dll "$windows/bench/VORN.dll" --empty-dll "$windows/bench/Empty.dll" \
  --vorn-map "$windows/bench/maps/vorn_mapped.map" --empty-map "$windows/bench/maps/empty_mapped.map" \
  --temp-filesystem "$(findmnt -n -o FSTYPE -T "$files" || echo unknown) file system" \
  --wine-mode "$wine_mode" --wine64-mode "$wine64_mode" \
  --trace-output "$results/trace.txt" --trace64-output "$results/trace64.txt" \
  "${sections[@]}" --output docs/performance.md
echo "== written: docs/performance.md =="
