#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# it only calls apt when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev libpulse-dev pulseaudio pulseaudio-utils
  libcurl4-openssl-dev libssl-dev libicu-dev nlohmann-json3-dev libbrotli-dev brotli
  libdbusmenu-glib-dev libnotify-dev libsecret-1-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth dbus-x11 xdotool webkit2gtk-driver espeak-ng sox imagemagick fonts-dejavu-core
  openbox xcompmgr x11-utils xterm gnome-keyring libsecret-tools libglib2.0-bin
  chromium
  clang libclang-rt-14-dev  # the sanitizer builds and the fuzz targets
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js usually comes with the machine; take Debian's only when it is absent.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
