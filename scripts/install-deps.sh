#!/usr/bin/env bash
# Installs the Debian packages a set needs: `package` what building the
# program and its Debian package takes, `run` that and what running it with
# its local services takes (on a machine without a display too), `test` that
# and what the tests drive. Safe to run again: it only calls apt when
# something is missing.
#
#   scripts/install-deps.sh [package|run|test]      (default: test)
set -euo pipefail

package_packages=(
  build-essential cmake pkg-config git ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev libpulse-dev libcurl4-openssl-dev libssl-dev libicu-dev
  nlohmann-json3-dev libbrotli-dev libdbusmenu-glib-dev libnotify-dev libsecret-1-dev libx11-dev
)
run_packages=(
  "${package_packages[@]}"
  fonts-dejavu-core libglib2.0-bin
  # A desktop for a machine without one: display, window manager, a panel
  # whose notification area hosts the tray icon (xfce4-panel: the lightest
  # host of StatusNotifierItems in Debian), session bus, sound server with
  # virtual devices, and a VNC server to look at it.
  xvfb xauth openbox xfce4-panel dbus-daemon pulseaudio pulseaudio-utils x11vnc
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  dbus-x11 xdotool webkit2gtk-driver espeak-ng sox brotli imagemagick curl
  xcompmgr x11-utils xterm gnome-keyring libsecret-tools
  desktop-file-utils appstream
  chromium
  clang libclang-rt-14-dev  # the sanitizer builds and the fuzz targets
)

case "${1:-test}" in
  package) packages=("${package_packages[@]}") ;;
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [package|run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js usually comes with the machine; take Debian's only when it is absent.
# The local services and the tests need it; building the package does not.
[ "${1:-test}" = package ] || command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
