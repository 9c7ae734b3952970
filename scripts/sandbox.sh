#!/usr/bin/env bash
# Runs a command inside a private desktop: its own HOME and XDG_RUNTIME_DIR in
# a temporary folder, a private D-Bus session, an Xvfb display and a PulseAudio
# daemon with the null sinks `spk` (default) and `micsink` and the remap
# source `vmic` (default). Everything it starts is stopped by process id when
# it exits, whatever the command's outcome.
#
#   scripts/sandbox.sh COMMAND [ARGS...]
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

SANDBOX=$(mktemp -d "${TMPDIR:-/tmp}/corvamote-sandbox.XXXXXX")
DESKTOP_LOGS=$SANDBOX
. "$(dirname "$0")/virtual-desktop.sh"

cleanup() {
  local status=$?
  stop_desktop
  rm -rf "$SANDBOX"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$SANDBOX/home"
export XDG_RUNTIME_DIR="$SANDBOX/run"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1
export CORVAMOTE_SANDBOX="$SANDBOX"

start_session_bus "$XDG_RUNTIME_DIR/bus"
start_virtual_display 1920x1080x24
start_sound_server "$XDG_RUNTIME_DIR"

"$@"
