#!/usr/bin/env bash
# A newcomer's first run, on a machine without a display: `make run` in a
# fresh clone of the repository builds the program alone, prints the demo
# account and, once the popover has painted, the VNC address with its
# password, and runs the program, the local services, a virtual display with
# a window manager and a panel that shows the tray icon, a sound server, a
# session bus and a VNC server that turns away a viewer without the password.
# A left click on the icon toggles the popover. The demo account signs in
# through the page (typed with xdotool, as a person would through the VNC
# viewer) and a recording made with the hotkey reaches the local services. A
# second `make run` shows the hidden popover instead of starting a second
# program, without installing or building anything. SIGTERM to the run ends
# every process it started and make ends with status 0; so does Ctrl+C on a
# terminal.
#
#   fresh_clone_run_test.sh REPOSITORY JOBS
#
# Screenshots go to $CORVAMOTE_ARTIFACTS_DIR/make-run/.
set -euo pipefail
. "$(dirname "$0")/run_test_support.sh"

repository=${1:?usage: fresh_clone_run_test.sh REPOSITORY JOBS}
jobs=${2:-4}
artifacts=${CORVAMOTE_ARTIFACTS_DIR:-$PWD/artifacts}/make-run
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvamote-fresh-run.XXXXXX")
clone=$work/clone
state=$work/runtime/corvamote-run/run.env
make_pid=
run_pid=
started_pids=()
cleanup() {
  local status=$?
  # On a failure, nothing this test started outlives it: make runs in a
  # process group of its own, the build included.
  [ -z "$run_pid" ] || kill -TERM "$run_pid" 2>/dev/null || true
  if [ -n "$make_pid" ]; then
    [ -n "$run_pid" ] || kill -TERM -- "-$make_pid" 2>/dev/null || true
    wait "$make_pid" 2>/dev/null || true
  fi
  if [ "$status" -ne 0 ]; then
    for pid in "${started_pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    for log in "$work"/*.log; do
      echo "--- $log:"
      cat "$log"
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

value() { sed -n "s/^$1=//p" "$state"; }
alive() { kill -0 "$1" 2>/dev/null; }
# The programs of the clone's build that run now.
programs() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" != "$clone/build-run/src/corvamote" ] || echo "${exe//[!0-9]/}"
  done
}

git clone --quiet "$repository" "$clone"

# A newcomer's machine: no display, no session bus, no sound server, a home of
# its own (the local services keep their data there) and a runtime folder of
# its own (where a run leaves its state for the next one).
mkdir -p "$work/home" && mkdir -m 0700 "$work/runtime"
port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
newcomer=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER -u XDG_CONFIG_HOME
  -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime")
make_run=(make -C "$clone" run JOBS="$jobs" RUN_CMAKE_FLAGS="-DCORVAMOTE_LOCAL_SERVICES_PORT=$port")

started=$SECONDS
"${newcomer[@]}" setsid "${make_run[@]}" </dev/null >"$work/run.log" 2>&1 &
make_pid=$!

eventually 2400 has_line "$work/run.log" '^VNC: ' || fail "make run did not reach a running program"
# A viewer that connects as soon as the line shows sees the painted popover.
export DISPLAY=$(value DISPLAY)
page_painted || fail "the VNC line came before the popover had painted"
import -display "$DISPLAY" -window root "$artifacts/at-the-vnc-line.png"
eventually 60 has_line "$work/run.log" '^To stop it' || fail "make run did not say how to stop it"
echo "make run: a running program after $((SECONDS - started)) s"
sign_in=$(sed -n 's/^Sign in with: //p' "$work/run.log")
email=${sign_in% / *}
password=${sign_in#* / }
[ -n "$email" ] && [ -n "$password" ] || fail "no demo account line"
has_line "$work/run.log" '^VNC: 127\.0\.0\.1:[0-9]+ \(password: [A-Za-z0-9]{8}\)$' || fail "no VNC line with a password"
run_pid=$(sed -n 's/.*or run: kill \([0-9]*\)$/\1/p' "$work/run.log")

# Only the program was built, and no test peer was installed.
[ -x "$clone/build-run/src/corvamote" ] || fail "no program in build-run"
for absent in build-run/tests build-run/bench build-run/automation node_modules/playwright-core; do
  [ ! -e "$clone/$absent" ] || fail "make run made $absent"
done

# Every part runs, each by the process id the run recorded.
[ -f "$state" ] || fail "no state file for a second run"
read -r -a started_pids <<<"$(value PIDS)"
names=()
for pid in "${started_pids[@]}"; do names+=("$(cat "/proc/$pid/comm" 2>/dev/null || echo gone)"); done
echo "started: ${names[*]}"
for expected in corvamote node Xvfb openbox xfce4-panel xfconfd x11vnc pulseaudio dbus-daemon; do
  [[ " ${names[*]} " == *" $expected "* ]] || fail "$expected is not running"
done
# The server offers a viewer the password check alone (RFB security type 2),
# never access without one (type 1).
vnc_port=$(sed -n 's/^VNC: 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$work/run.log")
vnc_security_types() {
  local greeting
  exec {vnc}<>"/dev/tcp/127.0.0.1/$vnc_port" || return 1
  greeting=$(head -c 12 <&"$vnc")
  [ "$greeting" = "RFB 003.008" ] || { exec {vnc}<&-; return 1; }
  printf 'RFB 003.008\n' >&"$vnc"
  head -c 2 <&"$vnc" | od -An -tu1 | tr -s ' ' | sed 's/^ //'
  exec {vnc}<&-
}
types=$(vnc_security_types) || fail "the VNC server does not answer"
[ "$types" = "1 2" ] || fail "the VNC server offers the security types (count first) $types, not the password alone"

unset DBUS_SESSION_BUS_ADDRESS
services=http://127.0.0.1:$port
signed_in() { curl -sf "$services/api/__control/requests" | grep -q '"target":"/account/me"'; }
uploaded() { curl -sf "$services/api/__control/uploads" | grep -q '"completed":true'; }

# The panel at the top shows the tray icon at its right end: a left click on
# it hides the popover and another shows it again, as on a desktop.
eventually 120 popover_shown || fail "the popover is not shown"
screen_width=$(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*\)x.*/\1/p')
xdotool mousemove $((screen_width - 12)) 14 click 1
eventually 60 eval '! popover_shown' || fail "a left click on the tray icon did not hide the popover"
import -display "$DISPLAY" -window root "$artifacts/tray-icon.png"
xdotool mousemove $((screen_width - 12)) 14 click 1
eventually 60 popover_shown || fail "a left click on the tray icon did not show the popover again"

# Sign in as a person would: the e-mail field is the fourth stop of the
# keyboard's tab order (hide, Apple, Google, e-mail).
window=$(popover)
eventually 180 page_painted || fail "the sign-in page was not painted"
xdotool windowactivate --sync "$window"
xdotool key --delay 150 Tab Tab Tab Tab
xdotool type --delay 40 "$email"
xdotool key Tab
xdotool type --delay 40 "$password"
xdotool key Return
eventually 120 signed_in || fail "the demo account did not sign in through the page"
[ -f "$work/home/.local/share/Corvamote/session.json" ] || fail "no stored session after the sign-in"
sleep 2
import -display "$DISPLAY" -window root "$artifacts/signed-in.png"

# A recording of two seconds with the hotkey lands in the personal space. The
# strip shows once the recording runs: a stop pressed before would be ignored.
xdotool key ctrl+shift+r
eventually 120 strip_shown || fail "the hotkey did not start a recording"
sleep 2
xdotool key ctrl+shift+r
eventually 120 uploaded || fail "the recording did not reach the local services"

# Hidden by its close button, the popover comes back with a second make run,
# which starts nothing of its own.
xdotool windowactivate --sync "$window" 2>/dev/null
xdotool mousemove --window "$window" 331 30 click 1
eventually 60 eval '! popover_shown' || fail "the popover's close button did not hide it"
"${newcomer[@]}" "${make_run[@]}" </dev/null >"$work/second-run.log" 2>&1 || fail "the second make run failed"
has_line "$work/second-run.log" "^Corvamote is already running \(started by process $run_pid\): its popover is shown\.$" ||
  fail "the second make run did not hand over"
! has_line "$work/second-run.log" 'install-deps|install-npm-peers|cmake' ||
  fail "the second make run checked packages or built: $(cat "$work/second-run.log")"
eventually 60 popover_shown || fail "the second make run did not show the popover"
[ "$(programs | wc -l)" -eq 1 ] || fail "a second program runs: $(programs)"
import -display "$DISPLAY" -window root "$artifacts/shown-again.png"

# SIGTERM to the run: everything it started ends, and so does make, with 0.
kill -TERM "$run_pid"
eventually 120 bash -c "! kill -0 $make_pid 2>/dev/null" || fail "SIGTERM did not end make run"
make_status=0
wait "$make_pid" || make_status=$?
make_pid=
run_pid=
[ "$make_status" -eq 0 ] || fail "make run ended with status $make_status after SIGTERM"
for pid in "${started_pids[@]}"; do
  ! alive "$pid" || fail "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) outlived the run"
done
[ ! -e "$state" ] || fail "the state file outlived the run"
! curl -s -o /dev/null "$services/api/__control/requests" || fail "the local services still answer"

# Ctrl+C on a terminal: make started from a terminal ends with 0 too.
mkfifo "$work/keyboard"
"${newcomer[@]}" setsid script -qefc "${make_run[*]}" /dev/null <"$work/keyboard" >"$work/terminal-run.log" 2>&1 &
make_pid=$!
exec {keyboard}>"$work/keyboard"
eventually 600 has_line "$work/terminal-run.log" '^To stop it' || fail "make run on a terminal did not start"
read -r -a started_pids <<<"$(value PIDS)"
run_pid=$(value RUN_PID)
# A session kept on disk: the run starts signed in.
eventually 120 signed_in || fail "the second start did not sign in from the stored session"
printf '\003' >&"$keyboard"
eventually 120 bash -c "! kill -0 $make_pid 2>/dev/null" || fail "Ctrl+C did not end make run"
make_status=0
wait "$make_pid" || make_status=$?
make_pid=
run_pid=
exec {keyboard}>&-
[ "$make_status" -eq 0 ] || fail "make run ended with status $make_status after Ctrl+C"
for pid in "${started_pids[@]}"; do
  ! alive "$pid" || fail "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) outlived Ctrl+C"
done
echo "fresh clone to the end of both runs: $((SECONDS - started)) s"
