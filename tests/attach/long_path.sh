#!/usr/bin/env bash
# Runs the test host from a folder so deep that its Windows path is longer than the log path can hold
# (Wine's CreateProcess refuses such paths, so the host is started from here), with the test build that
# writes a line at attach: a logger for a truncated path would leave a file somewhere under the work
# folder, so the load must leave none there at all.
#   long_path.sh <wine-run> <host.exe> <line-writing VORN.dll> <work folder> <path length>
set -euo pipefail
wine_run=$1 host=$2 dll=$3 work=$4 length=$5

rm -rf "$work"
folder=$work
# Wine shows the Unix root as drive Z:, so the host's Windows path is "Z:" + this path + "/host.exe".
while [ $(( ${#folder} + 2 + 9 )) -lt "$length" ]; do
  missing=$(( length - ${#folder} - 2 - 9 - 1 ))
  [ "$missing" -gt 200 ] && missing=200
  [ "$missing" -lt 1 ] && missing=1
  folder=$folder/$(printf 'd%.0s' $(seq "$missing"))
done
mkdir -p "$folder"
cp "$host" "$folder/host.exe"
cp "$dll" "$folder/VORN.dll"
actual=$(( ${#folder} + 2 + 9 ))
[ "$actual" -eq "$length" ] || { echo "could not make a host path of $length characters ($actual)"; exit 1; }
cd "$folder"
status=0
output=$("$wine_run" ./host.exe VORN.dll basic-line) || status=$?
echo "$output"
[ "$status" -eq 0 ] || exit "$status"
case $output in
  *"logger: "*) echo "FAIL: a logger was registered"; exit 1 ;;
esac
left=$(find "$work" -type f ! -path "$folder/host.exe" ! -path "$folder/VORN.dll")
[ -z "$left" ] || { echo "FAIL: the load left files behind:"; echo "$left"; exit 1; }
cd /
rm -rf "$work"
