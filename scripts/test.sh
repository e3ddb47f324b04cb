#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Windows build under 32-bit
# Wine, and the logging library natively under AddressSanitizer/UBSan and ThreadSanitizer. Every suite
# runs even when an earlier one fails; one summary line each at the end, the wall time and the five
# slowest tests, and a non-zero exit when any failed.
#   bash scripts/test.sh [AREA...]
# With areas (logging, product, trace, rules, verify, probe, kit: the test folders' labels), only their
# tests run, in each suite that has some.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

areas=(logging product trace rules verify probe kit)
for area in "$@"; do
  [[ " ${areas[*]} " == *" $area "* ]] || { echo "test.sh: no area '$area' (areas: ${areas[*]})" >&2; exit 64; }
done
started=$(date +%s)
label_options=()
if [ $# -gt 0 ]; then
  label_options=(-L "^($(IFS='|'; echo "$*"))\$")
fi

bash scripts/setup.sh --tests
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

source scripts/ctest_output.sh

summaries=()
failed=0 passed_tests=0 failed_tests=0 skipped_tests=0
for preset in windows native-asan native-tsan; do
  echo "== $preset =="
  log=$logs/$preset.log
  status=0
  { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; } || status=$?
  if [ "$status" -ne 0 ]; then
    summaries+=("$preset: build failed (exit $status)")
    failed=1
    continue
  fi
  if [ $# -gt 0 ] && ! ctest --preset "$preset" -N "${label_options[@]}" | grep -q '^Total Tests: [1-9]'; then
    summaries+=("$preset: no $* tests")
    continue
  fi
  ctest --preset "$preset" -j "$jobs" "${label_options[@]}" 2>&1 | tee "$log" || status=$?
  # ctest's last count line, "N% tests passed, F tests failed out of T", and the names in its last
  # lists of failed and skipped tests (a failing test's output may hold the lists of a ctest it ran).
  total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  failing=$(listed 'The following tests FAILED:' "$log")
  count=$(grep -c . <<<"$failing" || true)
  skipped=$(listed 'The following tests did not run:' "$log" | grep -c . || true)
  if [ -z "$total" ]; then
    summaries+=("$preset: no test ran (ctest exit $status)")
    failed=1
  elif [ "$count" -gt 0 ]; then
    summaries+=("$preset: $total tests, $count failed: $(echo $failing)")
    failed=1
  elif [ "$status" -ne 0 ]; then
    summaries+=("$preset: $total tests, ctest exit $status")
    failed=1
  else
    summaries+=("$preset: $total tests, 0 failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")")
  fi
  passed_tests=$((passed_tests + ${total:-0} - count - skipped))
  failed_tests=$((failed_tests + count))
  skipped_tests=$((skipped_tests + skipped))
done

echo
echo "== summary =="
printf '%s\n' "${summaries[@]}"
echo "total: $passed_tests passed, $failed_tests failed, $skipped_tests skipped"
elapsed=$(($(date +%s) - started))
echo "wall time: $((elapsed / 60)) min $((elapsed % 60)) s"
echo "slowest tests:"
slowest 5 "$logs"/*.log
exit "$failed"
