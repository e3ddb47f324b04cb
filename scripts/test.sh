#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Windows build under 32-bit
# Wine, and the logging library natively under AddressSanitizer/UBSan and ThreadSanitizer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh --tests
jobs=$(nproc)

for preset in windows native-asan native-tsan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
