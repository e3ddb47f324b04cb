#!/usr/bin/env bash
# Runs the test host from a folder so deep that its Windows path is longer than the log path can hold
# (Wine's CreateProcess refuses such paths, so the host is started from here):
#   long_path.sh <wine-run> <host.exe> <VORN.dll> <work folder> <path length>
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
"$wine_run" ./host.exe VORN.dll basic
rm -rf "$work"
