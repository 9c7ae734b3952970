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
pids=()

cleanup() {
  local status=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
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

# D-Bus session bus.
dbus_info=$(dbus-daemon --session --fork --nopidfile --print-pid=1 --print-address=1 \
  --address="unix:path=$XDG_RUNTIME_DIR/bus")
dbus_pid=$(sed -n 2p <<<"$dbus_info")
pids+=("$dbus_pid")
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$dbus_info")

# X display: Xvfb picks a free display number and tells us through a pipe.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp -noreset \
  >"$SANDBOX/xvfb.log" 2>&1 &
pids+=("$!")
read -r -t 20 display_number <&"$display_fd" || {
  echo "sandbox: Xvfb did not start" >&2
  cat "$SANDBOX/xvfb.log" >&2
  exit 1
}
exec {display_fd}<&-
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY

# PulseAudio with two virtual sinks and a microphone fed from `micsink`.
unset PULSE_SERVER
pulseaudio -D -n --exit-idle-time=-1 --disallow-exit --log-target="file:$SANDBOX/pulse.log" \
  -L module-native-protocol-unix \
  -L "module-null-sink sink_name=spk rate=48000 channels=2" \
  -L "module-null-sink sink_name=micsink rate=48000 channels=1" \
  -L "module-remap-source source_name=vmic master=micsink.monitor" 2>>"$SANDBOX/pulse.log"
for _ in $(seq 100); do
  [ -s "$XDG_RUNTIME_DIR/pulse/pid" ] && break
  sleep 0.05
done
pulse_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
pids+=("$pulse_pid")
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
pactl set-default-sink spk
pactl set-default-source vmic

"$@"
