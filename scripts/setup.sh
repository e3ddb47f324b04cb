#!/usr/bin/env bash
# Installs what building and testing VORN needs on Debian 12 (amd64), and only what is missing.
# Safe to run again: a machine that has everything is left untouched.
#   setup.sh           what the build and the main job need
#   setup.sh --tests   that, and what only some tests need (the kit's Ada host: GNAT for 32-bit Windows;
#                      the report's browser test: Debian's Chromium, a font, and Python's websockets for its
#                      DevTools protocol)
set -euo pipefail

log() { printf 'setup: %s\n' "$*" >&2; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

# Native packages for the cross build, the PE checks, the native tests and the benchmarks.
packages=(
  cmake ninja-build g++-mingw-w64-i686 g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
  clang lld llvm libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev libspdlog-dev
  python3 python3-pefile file pkgconf make osslsigncode openssl
)
# The 32-bit Windows runtime: Debian's Wine with its 32-bit half; the 64-bit half brings a native wineserver.
wine_packages=(wine wine64 wine32:i386)
case "${1:-}" in
  --tests) packages+=(gnat-mingw-w64-i686-win32 chromium fonts-dejavu-core python3-websockets) ;;
  "") ;;
  *) printf 'usage: setup.sh [--tests]\n' >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

qemu_ok() {
  command -v qemu-i386 >/dev/null 2>&1 || return 1
  local version
  version=$(qemu-i386 --version | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p')
  [ -n "$version" ] && [ "$version" -ge 10 ]
}

missing=()
for p in "${packages[@]}" "${wine_packages[@]}"; do installed "$p" || missing+=("$p"); done
qemu_ok || missing+=("qemu-user (version 10 or later, from bookworm-backports)")

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
log "missing: ${missing[*]}"
[ "$(id -u)" -eq 0 ] || die "run as root to install the missing packages, or install them by hand"
command -v apt-get >/dev/null || die "apt-get not found: this script knows Debian 12 only"

export DEBIAN_FRONTEND=noninteractive
updated=
apt_update() { [ -n "$updated" ] || { apt-get update -qq; updated=1; }; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  log "enabling the i386 architecture (32-bit Wine)"
  dpkg --add-architecture i386
fi

# qemu 10 lives in bookworm-backports. Take the backports suite from the Debian source the machine
# already uses, so no mirror is named here.
backports_list=/etc/apt/sources.list.d/vorn-bookworm-backports.sources
if ! qemu_ok && ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-bookworm}")
  [ "$codename" = bookworm ] || die "this script knows Debian 12 (bookworm) only, not '$codename'"
  # The first deb822 stanza of type deb whose suites name bookworm (or stable), fields in any order.
  uri=$(awk -v RS= '
      {
        deb = 0; uri = ""; suite = 0
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          split(lines[i], field, /[ \t]+/)
          if (field[1] == "Types:") for (j = 2; j in field; j++) if (field[j] == "deb") deb = 1
          if (field[1] == "URIs:") uri = field[2]
          if (field[1] == "Suites:") for (j = 2; j in field; j++) if (field[j] == "bookworm" || field[j] == "stable") suite = 1
        }
        if (deb && suite && uri != "") { print uri; exit }
      }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && ($3 == "bookworm" || $3 == "stable") { print $2; exit }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || die "no Debian 'bookworm' apt source found to derive bookworm-backports from"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  log "adding bookworm-backports from the configured Debian source"
  {
    echo "Types: deb"
    echo "URIs: $uri"
    echo "Suites: bookworm-backports"
    echo "Components: main"
    [ -f "$keyring" ] && echo "Signed-By: $keyring"
  } > "$backports_list"
fi

apt_update
to_install=()
for p in "${packages[@]}" "${wine_packages[@]}"; do installed "$p" || to_install+=("$p"); done
if [ ${#to_install[@]} -gt 0 ]; then
  log "installing ${to_install[*]}"
  apt-get install -y -qq --no-install-recommends "${to_install[@]}" >/dev/null
fi
if ! qemu_ok; then
  log "installing qemu-user from bookworm-backports"
  apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null
fi

qemu_ok || die "qemu-i386 10 or later is still missing after the install"
for p in "${packages[@]}" "${wine_packages[@]}"; do installed "$p" || die "package $p failed to install"; done
log "done"
