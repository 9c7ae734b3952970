#!/usr/bin/env bash
# Starts the program of a build folder for a person to try:
# - with the local services (tests/stand-ins/local) when the build talks to
#   them (CORVAMOTE_SERVICES=local), printing the demo account's sign-in;
# - where there is no display, on a desktop of its own: Xvfb with openbox and
#   a panel whose notification area shows the tray icon, a session bus,
#   PulseAudio with a virtual speaker and microphone (unless a sound server
#   already answers) and a VNC server on 127.0.0.1 with a password of this
#   run, printed once the popover has painted;
# - once per user: while a run is going, another one shows its popover and
#   ends.
# Ctrl+C (or SIGTERM, SIGHUP) stops the program and everything this started,
# by process id, and ends with status 0.
#
#   scripts/run-app.sh BUILD_FOLDER
#   scripts/run-app.sh --show-running BUILD_FOLDER
#
# With --show-running it only shows the popover of a program that runs
# already (status 0), or ends with status 3 when none does: `make run` asks
# that first, before it installs and builds anything.
set -euo pipefail

show_running=0
if [ "${1:-}" = --show-running ]; then
  show_running=1
  shift
fi
build=${1:?usage: run-app.sh [--show-running] BUILD_FOLDER}
app=$build/src/corvamote
root=$(cd "$(dirname "$0")/.." && pwd)
bus_name=com.quennelvoxarchivist.windows

# Started by make from a terminal, Ctrl+C would reach make too, which then
# dies of it whatever this script does. Take the terminal's foreground for
# this script alone; make waits in the background and reports its status.
if [ "$show_running" = 0 ] && [ -t 0 ] && [ -z "${CORVAMOTE_RUN_TERMINAL+set}" ]; then
  exec perl -MPOSIX -e '
    my $group = tcgetpgrp(0);
    $ENV{CORVAMOTE_RUN_TERMINAL} = "none";
    if ($group == getpgrp()) {
      $SIG{TTOU} = "IGNORE";
      $ENV{CORVAMOTE_RUN_TERMINAL} = $group if setpgid(0, 0) && tcsetpgrp(0, getpgrp());
      $SIG{TTOU} = "DEFAULT";
      # Started in the background of a script, Ctrl+C would come ignored.
      $SIG{INT} = "DEFAULT";
    }
    exec @ARGV or die "exec: $!\n";' -- "$0" "$@"
fi
terminal_group=${CORVAMOTE_RUN_TERMINAL:-none}
unset CORVAMOTE_RUN_TERMINAL

if [ "$show_running" = 0 ] && [ ! -x "$app" ]; then
  echo "run-app.sh: $app is not built" >&2
  exit 1
fi

# What a run leaves for the next one to find: its process id, where its
# display, bus and sound server are, and the processes it started.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
  state_dir=$XDG_RUNTIME_DIR/corvamote-run
else
  state_dir=${TMPDIR:-/tmp}/corvamote-run-$(id -u)
fi
mkdir -p -m 0700 "$state_dir"
if [ -L "$state_dir" ] || [ ! -O "$state_dir" ]; then
  echo "run-app.sh: $state_dir is not a folder of this user" >&2
  exit 1
fi
state_file=$state_dir/run.env

# A second run waits here while the first one is still starting.
exec {lock_fd}>"$state_dir/lock"
flock -w 120 "$lock_fd"

declare -A found=()
read_state() {
  found=()
  [ -f "$state_file" ] || return 1
  local key value
  while IFS='=' read -r key value; do
    found[$key]=$value
  done <"$state_file"
  local pid=${found[RUN_PID]:-}
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null &&
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'run-app\.sh'
}

# Shows the popover of the instance on the given bus, as a second launch does
# (the application's Activate), without starting a program.
hand_over() {
  DBUS_SESSION_BUS_ADDRESS=$1 gdbus call --session -d "$bus_name" -o "/${bus_name//./\/}" \
    -m org.freedesktop.Application.Activate '{}' >/dev/null 2>&1
}

if read_state; then
  if hand_over "${found[DBUS_SESSION_BUS_ADDRESS]}"; then
    echo "Corvamote is already running (started by process ${found[RUN_PID]}): its popover is shown."
  else
    echo "Corvamote is already running (started by process ${found[RUN_PID]}), but its popover could not be shown."
  fi
  [ -z "${found[VNC]}" ] || echo "VNC: ${found[VNC]}"
  echo "To stop it: press Ctrl+C where it was started, or run: kill ${found[RUN_PID]}"
  exit 0
fi
# Started some other way on this desktop: show that one.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner "$bus_name" 2>/dev/null | grep -q true; then
  hand_over "$DBUS_SESSION_BUS_ADDRESS"
  echo "Corvamote is already running on this desktop: its popover is shown."
  exit 0
fi
[ "$show_running" = 0 ] || exit 3
# Left by a run that was killed: its session folder goes with it.
case ${found[SESSION]:-} in "$state_dir"/session.*) rm -rf "${found[SESSION]}" ;; esac
rm -f "$state_file"

session=$(mktemp -d "$state_dir/session.XXXXXX")
DESKTOP_LOGS=$session
. "$root/scripts/virtual-desktop.sh"
helper_pids=()
app_pid=

stop_all() {
  trap '' INT TERM HUP
  if [ -n "$app_pid" ]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    # A recording is stopped and stored before the program ends.
    for _ in $(seq 300); do
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$app_pid" 2>/dev/null || true
  fi
  desktop_pids+=("${helper_pids[@]}")
  stop_desktop
  if [ -f "$state_file" ] && grep -qx "RUN_PID=$$" "$state_file"; then rm -f "$state_file"; fi
  rm -rf "$session"
  if [ "$terminal_group" != none ]; then
    perl -MPOSIX -e '$SIG{TTOU} = "IGNORE"; tcsetpgrp(0, $ARGV[0])' "$terminal_group" 2>/dev/null || true
  fi
}
fail() {
  echo "run-app.sh: $*" >&2
  stop_all
  exit 1
}
stop_requested=0
trap 'stop_requested=1' INT TERM HUP

# Whether a sound server answers, without starting one.
sound_server_answers() {
  printf 'autospawn = no\n' >"$session/client.conf"
  PULSE_CLIENTCONFIG=$session/client.conf timeout 5 pactl info >/dev/null 2>&1
}

# popover_painted: the popover's corner of the virtual screen (bottom right,
# where it stands) holds a painted page: text and its edges give many colours,
# the empty screen and a window not yet drawn only a few.
popover_painted() {
  perl -e '
    open(my $screen, "<", $ARGV[0]) or exit 1;
    binmode $screen;
    read($screen, my $head, 100) == 100 or exit 1;
    my @h = unpack("N25", $head);   # XWD: header size, ..., width, height, ..., bytes per line, ..., colours
    my ($width, $height, $line, $offset) = ($h[4], $h[5], $h[12], $h[0] + 12 * $h[19]);
    my %seen;
    for (my $y = $height - 400; $y < $height - 20; $y += 2) {
      seek($screen, $offset + $y * $line + 4 * ($width - 330), 0) or exit 1;
      read($screen, my $row, 4 * 300) == 4 * 300 or exit 1;
      $seen{$_} = 1 for unpack("V*", $row);
      exit 0 if keys %seen >= 48;
    }
    exit 1;' "$session/screen/Xvfb_screen0"
}

vnc=
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting a virtual one (Xvfb with openbox and a panel), a session bus and a VNC server."
  # The lock is this script's alone: what it starts does not inherit it.
  start_session_bus "$session/bus" {lock_fd}>&- || fail "the session bus did not start"
  mkdir -m 0700 "$session/screen"
  start_virtual_display 1280x800x24 "$session/screen" {lock_fd}>&- || fail "the virtual display did not start"
  start_window_manager {lock_fd}>&-
  start_tray_panel "$session/panel" {lock_fd}>&- || fail "the panel did not start (see $session/panel.log)"
  if ! sound_server_answers; then
    start_sound_server "$session/pulse" {lock_fd}>&- >>"$session/pulse.log" 2>&1 ||
      fail "the sound server did not start (see $session/pulse.log)"
    echo "Sound: a virtual speaker (spk) and microphone (vmic) on a PulseAudio server of this run."
  fi
  # Other users of the machine reach 127.0.0.1 too: the server asks for a
  # password of this run, kept in a file only this user can read.
  vnc_password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 8 || true)
  (umask 077 && x11vnc -storepasswd "$vnc_password" "$session/vnc.passwd" >/dev/null 2>&1) ||
    fail "the VNC password file could not be made"
  setsid x11vnc -display "$DISPLAY" -localhost -noipv6 -autoport 5900 -forever -shared -rfbauth "$session/vnc.passwd" \
    -o "$session/x11vnc.log" >"$session/x11vnc.out" 2>>"$session/x11vnc.log" {lock_fd}>&- &
  helper_pids+=("$!")
  for _ in $(seq 600); do
    port=$(sed -n 's/^PORT=\([0-9]*\)$/\1/p' "$session/x11vnc.out")
    [ -z "$port" ] || break
    kill -0 "${helper_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || fail "the VNC server did not start: $(tail -n 5 "$session/x11vnc.log")"
  vnc="127.0.0.1:$port (password: $vnc_password)"
fi

if [ -f "$build/local-services.json" ]; then
  data=${XDG_STATE_HOME:-$HOME/.local/state}/corvamote/local-services
  setsid node "$root/tests/stand-ins/local/server.mjs" --config "$build/local-services.json" --data "$data" \
    >"$session/services.out" 2>"$session/services.err" {lock_fd}>&- &
  helper_pids+=("$!")
  for _ in $(seq 1200); do
    grep -q '^Sign in with: ' "$session/services.out" && break
    kill -0 "${helper_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^Sign in with: ' "$session/services.out" ||
    fail "the local services did not start: $(cat "$session/services.err")"
  cat "$session/services.out"
fi

# WebKit's notes on optional media plugins it does not need for audio stay
# out of the terminal; everything else the program says reaches it.
mkfifo "$session/program-errors"
setsid grep -v --line-buffered -e "^WebKit wasn't able to find a WebVTT encoder" \
  -e '^GStreamer element fakevideosink not found' <"$session/program-errors" >&2 {lock_fd}>&- &
helper_pids+=("$!")
NO_AT_BRIDGE=1 setsid "$app" 2>"$session/program-errors" {lock_fd}>&- &
app_pid=$!
# Up once it holds its name on the session bus. The waits here take seconds
# alone and leave minutes for a machine that other work keeps busy.
for _ in $(seq 1200); do
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner "$bus_name" 2>/dev/null | grep -q true && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$app_pid" 2>/dev/null; then
  wait "$app_pid" && status=0 || status=$?
  app_pid=
  fail "the program ended at start with status $status"
fi
# A viewer that connects at once sees the popover, not a black screen.
if [ -n "$vnc" ]; then
  for _ in $(seq 1200); do
    popover_painted && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
fi

# It holds the VNC password: for this user's eyes alone.
install -m 0600 /dev/null "$state_file.new"
{
  echo "RUN_PID=$$"
  echo "SESSION=$session"
  echo "DISPLAY=$DISPLAY"
  echo "DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-}"
  echo "PULSE_SERVER=${PULSE_SERVER:-}"
  echo "VNC=$vnc"
  echo "PIDS=$app_pid ${helper_pids[*]} ${desktop_pids[*]}"
} >"$state_file.new"
mv "$state_file.new" "$state_file"
flock -u "$lock_fd"
exec {lock_fd}>&-

[ -z "$vnc" ] || echo "VNC: $vnc"
echo "Corvamote is running (process $app_pid). Run make run again to show its popover."
echo "To stop it and everything this started: press Ctrl+C, or run: kill $$"

status=0
while [ "$stop_requested" = 0 ] && kill -0 "$app_pid" 2>/dev/null; do
  wait "$app_pid" && status=0 || status=$?
done
if [ "$stop_requested" = 1 ]; then
  echo "Stopping Corvamote and what this run started."
  status=0
else
  app_pid=
fi
stop_all
exit "$status"
