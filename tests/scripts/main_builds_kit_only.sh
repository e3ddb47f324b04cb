#!/usr/bin/env bash
# The main job builds the kit and what runs its probe, and no test or benchmark: the targets that
# scripts/main.sh names, built from nothing, take no command of tests/, bench/ or GoogleTest.
#   main_builds_kit_only.sh <source folder> <build folder> <ninja>
set -euo pipefail
source=$1 build=$2 ninja=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

targets=$(sed -n 's/^cmake --build --preset windows --target \(.*\)$/\1/p' "$source/scripts/main.sh")
[ -n "$targets" ] || fail "scripts/main.sh builds no named targets, so it builds everything"
# shellcheck disable=SC2086 # one word per target
commands=$("$ninja" -C "$build" -t commands $targets | sed "s|$build/||g; s|$source/||g")
echo "scripts/main.sh builds: $targets ($(wc -l <<<"$commands") commands from nothing)"

strays=$(grep -E '(^|[ "=])(tests|bench|googletest)/' <<<"$commands" || true)
[ -z "$strays" ] || fail "commands for tests or benchmarks:"$'\n'"$(head -n 5 <<<"$strays")"
for output in bin/VORN.dll lib/libVORN.dll.a lib/VORN.lib bin/trace/VORN.dll bin/vorn-probe.exe \
  wine-tools/i386-probe; do
  grep -q "[ =,]$output\( \|$\)" <<<"$commands" || fail "no command writes $output"
done
echo "ok"
