#!/usr/bin/env bash
# The HTML report of a million calls: a log of one load with a million calls on eight threads, written
# by the trace log's own library (make_trace_log), judged and pictured by vorn-probe --verify --html
# --trace-json under 32-bit Wine, and the page timed in headless Chromium (which `scripts/setup.sh
# --tests` installs); prints its section of docs/performance.md.
#   bench/sections/report.sh RESULTS_FOLDER   (run by scripts/bench.sh, which configures the Windows build)
set -euo pipefail
results=$(realpath "$1")
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
windows=${VORN_BENCH_WINDOWS_DIR:-build/bench-windows}
calls=${VORN_BENCH_REPORT_CALLS:-1000000}
cmake --build "$windows" --target vorn_probe vorn_make_trace_log >&2
# Wine's drive Z: is the root of the Linux file system.
windows_path() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }

rules=$results/report.rules
printf 'BT_SPP_Connect 0 times=1000\nexpect BT_SPP_Connect at-most 2\n' >"$rules"
# Three calls a millisecond, the threads in turn; the first thousand connects scripted by rule 1.
/usr/bin/python3 - "$calls" "$(windows_path "$rules")" >"$results/report.script" <<'PY'
import sys
calls, rules = int(sys.argv[1]), sys.argv[2]
functions = ["BT_Init", "BT_QueryRadio", "BT_SPP_Connect", "BT_SPP_SendData", "BT_SPP_Disconnect"]
out = [f"attach\t42", f"rules\t42\t1\t{rules}"]
connects = 0
for i in range(calls):
    function = functions[i % 5]
    connects += function == "BT_SPP_Connect"
    rule = 1 if function == "BT_SPP_Connect" and connects <= 1000 else 0
    out.append(f"call\t42\t{200 + 4 * (i % 8)}\t{function}\t{i // 3}\t{rule}")
out.append(f"detach\t42\t{calls // 3 + 1}\tfreelibrary")
print("\n".join(out))
PY
log=$results/report-million.log
"$windows/wine-run" "$windows/tests/trace_lines/vorn_make_trace_log.exe" "$(windows_path "$results")\\report-million.log" \
  <"$results/report.script"
start=$(date +%s%N)
status=0
"$windows/wine-run" "$windows/bin/vorn-probe.exe" --verify "$(windows_path "$log")" \
  --html "$(windows_path "$results")\\report-million.html" --trace-json "$(windows_path "$results")\\report-million.json" \
  >"$results/report-verify.txt" || status=$?
seconds=$(awk -v ns="$(($(date +%s%N) - start))" 'BEGIN { printf "%.3f", ns / 1e9 }')
[ "$status" -eq 1 ] || { echo "report.sh: vorn-probe --verify ended with $status, not 1 (one unmet)" >&2; exit 1; }
/usr/bin/python3 bench/report_in_browser.py "$results/report-million.html" "$calls" "$seconds" \
  "$(stat -c %s "$log")" "$(stat -c %s "$results/report-million.html")" "$(stat -c %s "$results/report-million.json")"
# Six hundred megabytes that say nothing more than the section.
rm -f "$log" "$results/report-million.html" "$results/report-million.json" "$results/report.script"
