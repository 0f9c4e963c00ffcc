#!/usr/bin/env bash
# Installs the Debian packages Vantaro needs to build, run and test.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

BUILD_PKGS=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev libarchive-dev libsodium-dev libbrotli-dev brotli
  nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm
)
# util-linux (essential, so always there on Debian): vrz takes the history's lock with flock and
# gives its CLI run a parent-death signal with setpriv.
RUN_PKGS=(
  xvfb xauth x11-utils fonts-noto-cjk fonts-noto-color-emoji dbus-x11 at-spi2-core
  imagemagick util-linux
)
TEST_PKGS=(
  webkit2gtk-driver python3 python3-gi python3-dbus python3-xlib
  openbox wmctrl xdotool gir1.2-gtk-3.0 psmisc procps
  gir1.2-webkit2-4.1 gir1.2-ayatanaappindicator3-0.1 dbus-daemon
  desktop-file-utils lintian weston
)
# The .deb: CPack's dependency scan runs dpkg-shlibdeps, and finds the binaries with file.
PACKAGE_PKGS=(dpkg-dev file)

want=("${BUILD_PKGS[@]}")
case "${1:-all}" in
  build) ;;
  run) want+=("${RUN_PKGS[@]}") ;;
  package) want+=("${PACKAGE_PKGS[@]}") ;;
  all|test) want+=("${RUN_PKGS[@]}" "${TEST_PKGS[@]}" "${PACKAGE_PKGS[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  # nodejs/npm may come from elsewhere on the machine; accept what is on PATH.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
