#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine and passes its exit code on:
#   VORN_WINEPREFIX=<prefix> VORN_WINE_TOOLS=<dir> run.sh program.exe [arguments...]
# The prefix is created on first use. Where this machine cannot run 32-bit x86 code itself, the run
# happens inside a private user and mount namespace in which qemu-i386 is registered for i386 ELF
# files, so the machine's own binfmt_misc table stays untouched.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${VORN_WINEPREFIX:?set VORN_WINEPREFIX to the Wine prefix to use}"
: "${VORN_WINE_TOOLS:?set VORN_WINE_TOOLS to the folder with the i386 probe and the preload library}"
[ $# -ge 1 ] || { echo "usage: run.sh program.exe [arguments...]" >&2; exit 2; }

export WINEPREFIX=$VORN_WINEPREFIX WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

command -v wine >/dev/null || { echo "run.sh: wine is not installed (run scripts/setup.sh)" >&2; exit 2; }
[ -x "$VORN_WINE_TOOLS/i386-probe" ] && [ -f "$VORN_WINE_TOOLS/lib/i386-linux-gnu/vorn-trapfix.so" ] ||
  { echo "run.sh: $VORN_WINE_TOOLS lacks the Wine helpers (build the wine_tools target)" >&2; exit 2; }

# VORN_WINE_EMULATE=1 takes the emulated path even where 32-bit code runs natively, to test it.
if [ -z "${VORN_WINE_EMULATE:-}" ] && "$VORN_WINE_TOOLS/i386-probe" 2>/dev/null; then
  exec "$here/session.sh" "$@"
fi
command -v qemu-i386 >/dev/null || { echo "run.sh: this machine needs qemu-i386 (run scripts/setup.sh)" >&2; exit 2; }
export VORN_REGISTER_QEMU=1
exec unshare --user --map-root-user --mount "$here/session.sh" "$@"
