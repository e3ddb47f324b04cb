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

# True when some emulator is registered machine-wide for i386 programs: then the probe below runs
# through it, which says nothing about the kernel, and the emulator may be one too old for Wine.
global_i386_emulator() {
  grep -qs '^magic 7f454c46010101' /proc/sys/fs/binfmt_misc/* 2>/dev/null &&
    grep -ls '^magic 7f454c46010101' /proc/sys/fs/binfmt_misc/* | xargs grep -qsx 'enabled'
}

# VORN_WINE_EMULATE=1 takes the emulated path even where 32-bit code runs natively, to test it.
if [ -z "${VORN_WINE_EMULATE:-}" ] && ! global_i386_emulator && "$VORN_WINE_TOOLS/i386-probe" 2>/dev/null; then
  exec "$here/session.sh" "$@"
fi
command -v qemu-i386 >/dev/null || { echo "run.sh: this machine needs qemu-i386 (run scripts/setup.sh)" >&2; exit 2; }

# A private binfmt_misc needs Linux 6.7 or later.
if unshare --user --map-root-user --mount sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' \
  2>/dev/null; then
  export VORN_REGISTER_QEMU=1
  exec unshare --user --map-root-user --mount "$here/session.sh" "$@"
fi
if [ -n "${VORN_WINE_EMULATE:-}" ]; then
  echo "run.sh: skipped: this kernel cannot give the run a private binfmt_misc (Linux 6.7 or later needed)" >&2
  exit 77
fi
# Older kernels: root may register qemu machine-wide instead, which outlives the run.
if [ "$(id -u)" -eq 0 ]; then
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ ! -e "$binfmt/vorn-i386" ]; then
    echo "run.sh: registering $(command -v qemu-i386) machine-wide for i386 programs (binfmt_misc entry vorn-i386)" >&2
    VORN_REGISTER_QEMU=1 VORN_BINFMT_MOUNTED=1 "$here/session.sh" --register-only
  fi
  exec "$here/session.sh" "$@"
fi
echo "run.sh: cannot run 32-bit programs here: the kernel runs none natively, gives no private binfmt_misc" \
  "(Linux 6.7 or later) and this is not root, who could register qemu-i386 machine-wide" >&2
exit 2
