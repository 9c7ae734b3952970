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

# start_virtual_display SCREEN [FOLDER] (SCREEN for example 1920x1080x24): Xvfb
# on a free display number, which it tells through a pipe. With a FOLDER, the
# screen's memory is also the file FOLDER/Xvfb_screen0 (XWD format), where a
# script can look at what is shown.
start_virtual_display() {
  local display_fd display_number screen_file=()
  [ -z "${2:-}" ] || screen_file=(-fbdir "$2")
  exec {display_fd}<> <(:)
  setsid Xvfb -displayfd "$display_fd" -screen 0 "$1" "${screen_file[@]}" -nolisten tcp -noreset \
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

# start_tray_panel FOLDER: a panel at the top of the screen whose notification
# area hosts StatusNotifierItems (xfce4-panel), as a desktop's panel does, and
# the settings service it keeps its configuration in (xfconfd, started here
# rather than by the bus, so that it is stopped by process id too). Both keep
# their configuration in FOLDER, not in the user's. Waits until the panel has
# registered as the host of the notification area.
start_tray_panel() {
  local config=$1 settings_service
  mkdir -p "$config/xfce4/xfconf/xfce-perchannel-xml"
  # One panel along the top: a blank stretch, then the notification area at
  # the right. Pre-seeded, the panel skips its first-start questions.
  cat >"$config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'PANEL'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
PANEL
  settings_service=$(ls /usr/lib/*/xfce4/xfconf/xfconfd 2>/dev/null | head -n 1)
  [ -n "$settings_service" ] || { echo "xfconfd is not installed" >&2; return 1; }
  XDG_CONFIG_HOME=$config setsid "$settings_service" >>"$DESKTOP_LOGS/xfconfd.log" 2>&1 &
  desktop_pids+=("$!")
  wait_for_bus_name org.xfce.Xfconf || { echo "xfconfd did not start" >&2; return 1; }
  XDG_CONFIG_HOME=$config setsid xfce4-panel >>"$DESKTOP_LOGS/panel.log" 2>&1 &
  desktop_pids+=("$!")
  local _
  for _ in $(seq 600); do
    gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
      -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
      2>/dev/null | grep -q true && return 0
    kill -0 "${desktop_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "the panel did not host the notification area (see $DESKTOP_LOGS/panel.log)" >&2
  return 1
}

# wait_for_bus_name NAME: until NAME has an owner on the session bus (at most
# a minute, which a busy machine can take).
wait_for_bus_name() {
  local _
  for _ in $(seq 600); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true && return 0
    sleep 0.1
  done
  return 1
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
