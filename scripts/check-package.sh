#!/usr/bin/env bash
# Makes the Debian package from an existing build folder (no second build) and
# checks it: exactly the program and its desktop data, a desktop entry and an
# AppStream file that their validators accept and that name what the package
# holds, the dependencies a clean system needs, and the production service
# addresses in the program.
#
#   scripts/check-package.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
app_id=com.quennelvoxarchivist.windows

failures=0
fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/corvamote-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The package, made as `make package` makes it (there in a folder of its own).
rm -f "$build"/corvamote_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  echo "check-package: cpack failed" >&2
  exit 1
}
debs=("$build"/corvamote_*.deb)
[ -f "${debs[0]}" ] || { echo "check-package: cpack made no corvamote_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}
echo "check-package: $deb"

# Every entry that is not a folder, exactly.
expected_files() {
  echo ./usr/bin/corvamote
  echo ./usr/share/applications/$app_id.desktop
  echo ./usr/share/metainfo/$app_id.metainfo.xml
  for size in 16 22 24 32 48 64 128 256 512; do
    echo "./usr/share/icons/hicolor/${size}x${size}/apps/corvamote.png"
  done
}
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$work/files"
if ! diff -u <(expected_files | sort) "$work/files" >"$work/files.diff"; then
  fail "the package's files differ from the expected list (- expected, + packed):"
  cat "$work/files.diff" >&2
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"

# Both validators pass without a remark (desktop-file-validate's hints do not
# fail it; appstreamcli's infos do not fail it without --strict).
if ! desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || [ -s "$work/desktop.log" ]; then
  cat "$work/desktop.log" >&2
  fail "desktop-file-validate does not pass $app_id.desktop cleanly"
fi
appstreamcli validate --no-net --strict --explain "$metainfo" || fail "appstreamcli rejects $app_id.metainfo.xml"

# What the validators cannot know: that the entry starts the packed program,
# shows the packed icon and takes the links, and that the metadata names it.
entry_value() { sed -n "s/^$1=//p" "$desktop"; }
exec_program=$(entry_value Exec | cut -d' ' -f1)
[ -x "$root/usr/bin/$exec_program" ] || fail "Exec names '$exec_program', which is not in /usr/bin of the package"
icon=$(entry_value Icon)
[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "Icon names '$icon', which the package lacks"
grep -qx 'MimeType=x-scheme-handler/varidavezove;' "$desktop" || fail "the entry does not take varidavezove: links"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app_id.desktop"

# Dependencies: the libraries found by dpkg-shlibdeps and the services the
# program talks to. Each must be named.
depends=$(dpkg-deb -f "$deb" Depends)
echo "check-package: Depends: $depends"
named=$(sed -e 's/ ([^)]*)//g' -e 's/, /\n/g' <<<"$depends")
for needed in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libpulse0 libcurl4 libssl3 libsecret-1-0 \
  libnotify4 libdbusmenu-glib4 libbrotli1 libx11-6 libglib2.0-0 ca-certificates hicolor-icon-theme \
  'pulseaudio | pipewire-pulse' 'default-dbus-session-bus | dbus-session-bus'; do
  grep -qxF "$needed" <<<"$named" || fail "Depends lacks '$needed'"
done
# This machine's package lists must be able to satisfy them.
if ! apt-get install --simulate --no-install-recommends "./$deb" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log" >&2
  fail "apt cannot satisfy the package's dependencies"
fi

# An installed program talks to the maker's services: the addresses compiled
# into the build must be the production ones of cmake/settings.cmake.
production=$(sed -n '/STREQUAL "production")/,/^else()/p' cmake/settings.cmake)
compiled="$build/src/core/build_settings.cpp"
for pair in api_base:services_api_base cognito_endpoint:services_cognito_endpoint; do
  field=${pair%%:*} variable=${pair#*:}
  expected=$(sed -n "s/^ *set($variable \"\([^\"]*\)\")/\1/p" <<<"$production")
  built=$(sed -n "s/^ *\.$field = \"\([^\"]*\)\",/\1/p" "$compiled")
  if [ -z "$expected" ]; then
    fail "no production $variable found in cmake/settings.cmake"
  elif [ "$built" != "$expected" ]; then
    fail "$build talks to $field=$built, not the production $expected: package a build with the defaults"
  fi
done

if ((failures)); then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: the package holds the program and its data, both validators pass, Depends is complete"
