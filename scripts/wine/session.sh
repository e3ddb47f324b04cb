#!/usr/bin/env bash
# The inside of run.sh: registers qemu where asked, makes sure the prefix exists and its server is up,
# then runs the program.
set -euo pipefail

if [ -n "${VORN_REGISTER_QEMU:-}" ]; then
  binfmt=/proc/sys/fs/binfmt_misc
  [ -n "${VORN_BINFMT_MOUNTED:-}" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  # i386 ELF executables and shared objects: class 1, little-endian, type 2 or 3, machine 3.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":vorn-i386:M::$magic:$mask:$(command -v qemu-i386):F" > "$binfmt/register"
  [ "${1:-}" != --register-only ] || exit 0
fi

# Lets Wine tell faults apart under qemu (see trapfix.c). $LIB is expanded by each dynamic loader, so
# 32-bit processes get the fix and 64-bit ones an empty twin.
export LD_PRELOAD="$VORN_WINE_TOOLS/\$LIB/vorn-trapfix.so"

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -e "$WINEPREFIX/.vorn-ready" ]; then
    echo "run.sh: creating the Wine prefix $WINEPREFIX (once)" >&2
    rm -rf "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
    wineserver -w 9>&-
    touch "$WINEPREFIX/.vorn-ready"
  fi
  # Keep one server alive between runs; it ends by itself a minute after its last client. When a new
  # one starts, its background services start here too, detached: started by a test program they
  # would hold the test's output open until the server ends, and the test runner would wait for that.
  # None of them may inherit the lock (descriptor 9), or it would stay taken while they live.
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

exec wine "$@"
