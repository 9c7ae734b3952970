# Sourced by the scripts that start a private desktop (sandbox.sh for the
# tests, run-app.sh on a machine without a display). Each start_* function
# starts one part in a session of its own, so that Ctrl+C on the terminal
# reaches only the script, and records its process id in `desktop_pids`;
# stop_desktop stops them by process id, newest first. Their output goes to
# log files in the folder DESKTOP_LOGS, which the caller sets.

desktop_pids=()

# start_session_bus SOCKET: a D-Bus session bus on that socket path.
start_session_bus() {
  local info
  info=$(dbus-daemon --session --fork --nopidfile --print-pid=1 --print-address=1 \
    --address="unix:path=$1" 2>>"$DESKTOP_LOGS/dbus.log")
  desktop_pids+=("$(sed -n 2p <<<"$info")")
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$info")
}

# start_virtual_display SCREEN (for example 1920x1080x24): Xvfb on a free
# display number, which it tells through a pipe.
start_virtual_display() {
  local display_fd display_number
  exec {display_fd}<> <(:)
  setsid Xvfb -displayfd "$display_fd" -screen 0 "$1" -nolisten tcp -noreset \
    >>"$DESKTOP_LOGS/xvfb.log" 2>&1 &
  desktop_pids+=("$!")
  if ! read -r -t 20 display_number <&"$display_fd"; then
    echo "Xvfb did not start:" >&2
    cat "$DESKTOP_LOGS/xvfb.log" >&2
    return 1
  fi
  exec {display_fd}<&-
  export DISPLAY=":$display_number"
  unset WAYLAND_DISPLAY
}

# start_window_manager: openbox on DISPLAY.
start_window_manager() {
  setsid openbox --sm-disable >>"$DESKTOP_LOGS/openbox.log" 2>&1 &
  desktop_pids+=("$!")
}

# start_sound_server RUNTIME_FOLDER: PulseAudio with two virtual speakers, the
# null sinks `spk` (default) and `micsink`, and a virtual microphone, the
# remap source `vmic` (default) of what plays into `micsink`.
start_sound_server() {
  local runtime=$1 pulse_pid
  mkdir -p -m 0700 "$runtime"
  unset PULSE_SERVER
  XDG_RUNTIME_DIR=$runtime pulseaudio -D -n --exit-idle-time=-1 --disallow-exit \
    --log-target="file:$DESKTOP_LOGS/pulse.log" \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=spk rate=48000 channels=2" \
    -L "module-null-sink sink_name=micsink rate=48000 channels=1" \
    -L "module-remap-source source_name=vmic master=micsink.monitor" 2>>"$DESKTOP_LOGS/pulse.log"
  for _ in $(seq 100); do
    [ -s "$runtime/pulse/pid" ] && break
    sleep 0.05
  done
  pulse_pid=$(cat "$runtime/pulse/pid")
  desktop_pids+=("$pulse_pid")
  export PULSE_SERVER="unix:$runtime/pulse/native"
  pactl set-default-sink spk
  pactl set-default-source vmic
}

# stop_desktop: ends what the start_* functions started, newest first; a part
# that has not ended after 5 seconds is killed.
stop_desktop() {
  local i pid
  for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do
    kill "${desktop_pids[i]}" 2>/dev/null || true
  done
  for pid in "${desktop_pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  desktop_pids=()
}
