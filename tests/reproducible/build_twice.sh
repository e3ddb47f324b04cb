#!/usr/bin/env bash
# Two clean builds of the kit, from copies of the source in two differently named folders and at two
# different times, must write the same bytes: VORN.dll, both import libraries, the probe, and the ZIP
# that cpack writes, file by file. In the unpacked ZIP, SHA256SUMS must list every other file and pass
# `sha256sum -c`, and no output may hold a folder it was built in. The named files must also equal
# those of REFERENCE_BUILD (the build running this test, made with the tests), when it has them: the
# bytes a user gets from `bash scripts/main.sh` are the kit's. Both builds run with SOURCE_DATE_EPOCH
# set, as a distribution's build would, and every entry of the ZIP must carry that time (the tests of
# the kit check the 1980 time of a build without it).
#
# Usage: build_twice.sh SOURCE_DIR JOBS PYTHON [REFERENCE_BUILD]
set -euo pipefail

source_dir=$1
jobs=$2
python=$3
reference=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# An even second: a ZIP stores times in steps of two seconds.
export SOURCE_DATE_EPOCH=1765000000

named=(bin/VORN.dll lib/VORN.lib lib/libVORN.dll.a bin/vorn-probe.exe)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The files a checkout holds: tracked and new ones, without the build folders.
copy_source() {
  mkdir -p "$1"
  if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do if [ -e "$file" ]; then printf '%s\0' "$file"; fi; done |
      xargs -0 cp -a --parents -t "$1")
  else
    tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
  fi
}

# Configures, builds and packs the kit in a fresh copy of the source at $1, as a user would.
build_kit() {
  local log=$1.log
  copy_source "$1"
  echo "== building in $1 at $(date -u +%H:%M:%S)"
  if ! (cd "$1" && cmake --preset windows -DVORN_KIT_ONLY=ON && cmake --build --preset windows -j "$jobs" &&
        cd build/windows && cpack) >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "FAIL: the build in $1 failed"
    exit 1
  fi
}

# Different names and depths, so that any path or path length that leaks into an output shows. The two
# builds run side by side, each with half the jobs, the second started two seconds after the first, so
# that anything that records the time reads another second in each (SOURCE_DATE_EPOCH aside).
first=$work/a/VORN
second=$work/second-checkout/src/vorn-copy
jobs=$(( (jobs + 1) / 2 ))
build_kit "$first" &
first_pid=$!
sleep 2
build_kit "$second" &
second_pid=$!
built=0
wait "$first_pid" || built=$?
wait "$second_pid" || built=$?
[ "$built" -eq 0 ] || exit 1
first_build=$first/build/windows
second_build=$second/build/windows

compare() {  # label file file
  if ! cmp -s "$2" "$3"; then
    fail "$1 differs in $(cmp -l "$2" "$3" 2>/dev/null | wc -l) bytes$(
      [ "$(stat -c %s "$2")" = "$(stat -c %s "$3")" ] || echo " (sizes $(stat -c %s "$2") and $(stat -c %s "$3"))")"
  fi
}

for file in "${named[@]}"; do
  [ -f "$first_build/$file" ] || { fail "no $file in the build"; continue; }
  compare "$file" "$first_build/$file" "$second_build/$file"
done

zips=("$first_build"/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { fail "cpack wrote not exactly one ZIP: ${zips[*]}"; exit 1; }
zip_name=$(basename "${zips[0]}")
compare "$zip_name" "$first_build/$zip_name" "$second_build/$zip_name"

# Every entry carries the time SOURCE_DATE_EPOCH gives.
if ! "$python" - "$first_build/$zip_name" <<'CHECK'; then
import os, sys, time, zipfile
expected = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
wrong = [(info.filename, info.date_time) for info in zipfile.ZipFile(sys.argv[1]).infolist()
         if info.date_time != expected]
for name, date_time in wrong:
    print(f"{name}: {date_time}, expected {expected} from SOURCE_DATE_EPOCH")
sys.exit(1 if wrong else 0)
CHECK
  fail "the ZIP's entries do not carry the time of SOURCE_DATE_EPOCH"
fi

# Every file inside the two ZIPs, so that a difference is named.
for n in first second; do
  build=${n}_build
  mkdir -p "$work/unpacked-$n"
  (cd "$work/unpacked-$n" && cmake -E tar xf "${!build}/$zip_name")
  (cd "$work/unpacked-$n" && find . -type f | LC_ALL=C sort) >"$work/files-$n"
done
if ! diff -u "$work/files-first" "$work/files-second"; then
  fail "the two ZIPs hold different files"
fi
while IFS= read -r file; do
  if [ -f "$work/unpacked-second/$file" ]; then
    compare "ZIP entry ${file#./}" "$work/unpacked-first/$file" "$work/unpacked-second/$file"
  fi
done <"$work/files-first"

# The kit's root folder holds SHA256SUMS, which lists every other file, sorted, and checks.
sums=$(cd "$work/unpacked-first" && find . -name SHA256SUMS -type f)
if [ "$(printf '%s\n' "$sums" | grep -c .)" -ne 1 ]; then
  fail "the ZIP holds not exactly one SHA256SUMS: ${sums:-none}"
else
  kit=$work/unpacked-first/$(dirname "$sums")
  listed=$(cut -c 67- "$kit/SHA256SUMS")
  present=$(cd "$kit" && find . -type f ! -path ./SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$listed" != "$present" ]; then
    fail "SHA256SUMS does not list exactly the kit's other files, sorted:"$'\n'"$(diff <(echo "$listed") <(echo "$present") || true)"
  fi
  if grep -qvE '^[0-9a-f]{64}  ' "$kit/SHA256SUMS"; then
    fail "SHA256SUMS has a line not in the format of sha256sum"
  fi
  if ! (cd "$kit" && sha256sum --strict -c SHA256SUMS); then
    fail "sha256sum -c SHA256SUMS fails in the unpacked kit"
  fi
  # The installed DLL is the one built.
  if ! cmp -s "$kit/bin/VORN.dll" "$first_build/bin/VORN.dll"; then
    fail "the ZIP's bin/VORN.dll is not the one built"
  fi
fi

# No folder of either build in any output.
for n in first second; do
  build=${n}_build
  for file in "${named[@]}"; do
    if grep -qaF "$work" "${!build}/$file"; then
      fail "$file of the $n build holds a build path"
    fi
  done
  leaks=$(grep -rlaF "$work" "$work/unpacked-$n" || true)
  [ -z "$leaks" ] || fail "files in the $n ZIP hold a build path: $leaks"
done

if [ -n "$reference" ]; then
  for file in "${named[@]}"; do
    if [ -f "$reference/$file" ]; then
      compare "$file of $reference" "$reference/$file" "$first_build/$file"
    fi
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures problems"
  exit 1
fi
echo "Both builds wrote the same bytes: ${named[*]} and $zip_name ($(grep -c . <"$work/files-first") files)"
