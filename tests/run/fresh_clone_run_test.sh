#!/usr/bin/env bash
# A newcomer's first run, on a machine without a display: `make run` in a
# fresh clone of the repository prints the demo account and the VNC address,
# runs the program, the local services, a virtual display with a window
# manager, a sound server and a VNC server; the demo account signs in through
# the page (typed with xdotool, as a person would through the VNC viewer), a
# recording made with the hotkey reaches the local services; SIGTERM to the run
# ends every process it started and make ends with status 0.
#
#   fresh_clone_run_test.sh REPOSITORY JOBS
#
# Screenshots go to $CORVAMOTE_ARTIFACTS_DIR/make-run/.
set -euo pipefail

repository=${1:?usage: fresh_clone_run_test.sh REPOSITORY JOBS}
jobs=${2:-4}
artifacts=${CORVAMOTE_ARTIFACTS_DIR:-$PWD/artifacts}/make-run
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvamote-fresh-run.XXXXXX")
make_pid=
run_pid=
started_pids=()
cleanup() {
  local status=$?
  # On a failure, nothing this test started outlives it.
  [ -z "$run_pid" ] || kill -TERM "$run_pid" 2>/dev/null || true
  [ -z "$make_pid" ] || wait "$make_pid" 2>/dev/null || true
  for pid in "${started_pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  if [ "$status" -ne 0 ] && [ -f "$work/run.log" ]; then
    echo "--- make run's output:"
    cat "$work/run.log"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

check() {
  if ! eval "$1"; then
    echo "FAILED: $2" >&2
    exit 1
  fi
}
# eventually SECONDS COMMAND...: true once the command succeeds within the time.
eventually() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
log_has() { grep -qE "$1" "$work/run.log"; }

git clone --quiet "$repository" "$work/clone"

# A newcomer's machine: no display, no session bus, no sound server, a home of
# its own (the local services keep their data there) and a runtime folder of
# its own (where the run leaves its state for a second run).
mkdir -p "$work/home" && mkdir -m 0700 "$work/runtime"
port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
started=$SECONDS
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER -u XDG_CONFIG_HOME \
  -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  make -C "$work/clone" run JOBS="$jobs" RUN_CMAKE_FLAGS="-DCORVAMOTE_LOCAL_SERVICES_PORT=$port" \
  </dev/null >"$work/run.log" 2>&1 &
make_pid=$!

check "eventually 900 log_has '^To stop it'" "make run did not reach a running program"
echo "make run: a running program after $((SECONDS - started)) s"
sign_in=$(sed -n 's/^Sign in with: //p' "$work/run.log")
email=${sign_in% / *}
password=${sign_in#* / }
check "[ -n \"$email\" ] && [ -n \"$password\" ]" "no demo account line"
check "log_has '^VNC: 127\.0\.0\.1:[0-9]+$'" "no VNC line"
run_pid=$(sed -n 's/.*or run: kill \([0-9]*\)$/\1/p' "$work/run.log")

state=$work/runtime/corvamote-run/run.env
check "[ -f '$state' ]" "no state file for a second run"
value() { sed -n "s/^$1=//p" "$state"; }
export DISPLAY=$(value DISPLAY)
unset DBUS_SESSION_BUS_ADDRESS
read -r -a started_pids <<<"$(value PIDS)"

# Every part runs, each by the process id the run recorded.
names=()
for pid in "${started_pids[@]}"; do names+=("$(cat "/proc/$pid/comm" 2>/dev/null || echo gone)"); done
echo "started: ${names[*]}"
for expected in corvamote node Xvfb openbox x11vnc pulseaudio dbus-daemon; do
  check "[[ ' ${names[*]} ' == *' $expected '* ]]" "$expected is not running"
done
vnc_port=$(sed -n 's/^VNC: 127\.0\.0\.1://p' "$work/run.log")
check "(exec 3<>/dev/tcp/127.0.0.1/$vnc_port && head -c 3 <&3 | grep -q RFB)" "the VNC server does not answer"

services=http://127.0.0.1:$port
requests() { curl -sf "$services/$1/__control/requests"; }

# The popover shows at start; sign in as a person would: the e-mail field is
# the fourth stop of the keyboard's tab order (close, Apple, Google, e-mail).
popover() { xdotool search --onlyvisible --name '^Corvamote$' | head -n 1; }
check "eventually 30 popover" "the popover is not shown"
sleep 2
window=$(popover)
xdotool windowactivate --sync "$window"
xdotool key --delay 150 Tab Tab Tab Tab
xdotool type --delay 40 "$email"
xdotool key Tab
xdotool type --delay 40 "$password"
xdotool key Return
signed_in() { requests api | grep -q '"target":"/account/me"'; }
check "eventually 30 signed_in" "the demo account did not sign in through the page"
check "[ -f '$work/home/.local/share/Corvamote/session.json' ]" "no stored session after the sign-in"
sleep 2
import -display "$DISPLAY" -window root "$artifacts/signed-in.png"

# A recording of two seconds with the hotkey lands in the personal space.
xdotool key ctrl+shift+r
sleep 3
xdotool key ctrl+shift+r
uploaded() { curl -sf "$services/api/__control/uploads" | grep -q '"completed":true'; }
check "eventually 30 uploaded" "the recording did not reach the local services"
import -display "$DISPLAY" -window root "$artifacts/uploaded.png"

# SIGTERM to the run: everything it started ends, and so does make, with 0.
kill -TERM "$run_pid"
make_status=0
wait "$make_pid" || make_status=$?
make_pid=
run_pid=
check "[ $make_status -eq 0 ]" "make run ended with status $make_status"
for pid in "${started_pids[@]}"; do
  check "! kill -0 $pid 2>/dev/null" "process $pid ($(cat /proc/$pid/comm 2>/dev/null)) outlived the run"
done
check "[ ! -e '$state' ]" "the state file outlived the run"
check "! curl -s -o /dev/null '$services/api/__control/requests'" "the local services still answer"
echo "fresh clone to stopped run: $((SECONDS - started)) s"
