#!/usr/bin/env bash
# The main job: builds VORN.dll for 32-bit Windows and shows what vorn-probe makes of it under Wine:
# its export table, version resource, the log path it derives for a host, and how each function
# answers. Exits with the probe's code (0 when everything is as expected). Safe to run again: setup
# installs only what is missing and the build redoes only what changed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset windows >/dev/null
# The kit only, and the helpers Wine needs to run the probe; scripts/test.sh builds the tests.
cmake --build --preset windows --target vorn_kit wine_tools
echo
exec build/windows/wine-run build/windows/bin/vorn-probe.exe
