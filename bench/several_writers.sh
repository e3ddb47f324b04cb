#!/usr/bin/env bash
# Several writers appending to one log file at once, under 32-bit Wine: the figures of "Several
# writers on one file" in docs/behaviour.md. Builds the Windows preset's several_writers.exe
# (bench/SeveralWriters.cpp) and runs each of its modes several times; every run prints the bytes
# written, the bytes the file kept and the share lost.
#   bash bench/several_writers.sh [runs]      (default 7)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=${1:-7}
bash scripts/setup.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target wine_tools several_writers >/dev/null
for mode in logger stream writefile shared; do
  for ((run = 1; run <= runs; run++)); do
    build/windows/wine-run build/windows/bench/several_writers.exe "$mode" | tr -d '\r'
  done
done
