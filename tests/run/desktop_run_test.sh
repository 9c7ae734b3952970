#!/usr/bin/env bash
# scripts/run-app.sh on a desktop: a display with a window manager, a session
# bus and a sound server are there (a desktop of this test's own, so that the
# other tests' display keeps its state). The run starts the program there and
# nothing of its own; a second run shows the hidden popover of the first
# instead of starting another program, and so does the check `make run` makes
# before it installs and builds anything (run-app.sh --show-running), which
# finds nothing once the run has ended; SIGTERM ends the run with status 0; a
# run finding the program started some other way shows that one.
#
#   desktop_run_test.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail

source_dir=${1:?usage: desktop_run_test.sh SOURCE_FOLDER BUILD_FOLDER}
build=${2:?usage: desktop_run_test.sh SOURCE_FOLDER BUILD_FOLDER}
run_app=$source_dir/scripts/run-app.sh
app=$build/src/corvamote
work=$(mktemp -d "${TMPDIR:-/tmp}/corvamote-desktop-run.XXXXXX")

# The desktop: the sandbox's sound server, a display, openbox and a bus, and
# a home of its own.
DESKTOP_LOGS=$work
. "$source_dir/scripts/virtual-desktop.sh"
. "$source_dir/tests/run/run_test_support.sh"
run_pid=
direct_pid=
cleanup() {
  local status=$?
  for pid in $run_pid $direct_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  stop_desktop
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do
      echo "--- $log:"
      cat "$log"
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
state=$XDG_RUNTIME_DIR/corvamote-run/run.env
start_session_bus "$work/bus"
start_virtual_display 1280x800x24
start_window_manager

# A click on the popover's close button, as a person hides it.
hide_popover() {
  eventually 180 page_painted || fail "the popover's page was not painted"
  local window
  window=$(popover)
  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool mousemove --window "$window" 331 30 click 1
  eventually 60 eval '! popover_shown' || fail "the close button did not hide the popover"
}
instance_running() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner com.quennelvoxarchivist.windows | grep -q true
}

"$run_app" "$build" </dev/null >"$work/run.log" 2>&1 &
run_pid=$!
eventually 180 has_line "$work/run.log" '^To stop it' || fail "the run did not start"
! has_line "$work/run.log" '^(No display|VNC|Sound|Local services)' || fail "the run started a desktop part of its own"
read -r -a pids <<<"$(sed -n 's/^PIDS=//p' "$state")"
names=()
for pid in "${pids[@]}"; do names+=("$(cat "/proc/$pid/comm")"); done
[ "${names[0]}" = corvamote ] || fail "the first process of the run is ${names[0]}"
for name in "${names[@]:1}"; do
  [ "$name" = grep ] || fail "the run started $name on a desktop"
done
grep -qz "^DISPLAY=$DISPLAY\$" "/proc/${pids[0]}/environ" || fail "the program is not on the desktop's display"

# The popover, hidden, comes back with a second run; no second program starts.
eventually 120 popover_shown || fail "the popover is not shown at start"
hide_popover
"$run_app" "$build" </dev/null >"$work/second.log" 2>&1 || fail "the second run failed"
has_line "$work/second.log" "^Corvamote is already running \(started by process $run_pid\): its popover is shown\.$" ||
  fail "the second run did not hand over"
eventually 60 popover_shown || fail "the second run did not show the popover"
kill -0 "${pids[0]}" || fail "the first program ended"
hide_popover
"$run_app" --show-running "$build" </dev/null >"$work/check.log" 2>&1 || fail "the check for a running program found none"
has_line "$work/check.log" "^Corvamote is already running \(started by process $run_pid\): its popover is shown\.$" ||
  fail "the check for a running program did not hand over"
eventually 60 popover_shown || fail "the check for a running program did not show the popover"

kill -TERM "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=
[ "$status" -eq 0 ] || fail "the run ended with status $status after SIGTERM"
! kill -0 "${pids[0]}" 2>/dev/null || fail "the program outlived the run"
[ ! -e "$state" ] || fail "the state file outlived the run"
status=0
"$run_app" --show-running "$build" </dev/null >"$work/none.log" 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "with nothing running, the check ended with status $status: $(cat "$work/none.log")"
[ ! -e "$state" ] || fail "the check with nothing running left a state file"

# The program started some other way: a run shows it and starts nothing.
"$app" >"$work/direct.log" 2>&1 &
direct_pid=$!
eventually 120 instance_running || fail "the program started directly did not come up"
eventually 120 popover_shown || fail "the popover of the direct start is not shown"
hide_popover
"$run_app" "$build" </dev/null >"$work/third.log" 2>&1 || fail "the run beside the direct start failed"
has_line "$work/third.log" '^Corvamote is already running on this desktop: its popover is shown\.$' ||
  fail "the run did not hand over to the program started directly"
eventually 60 popover_shown || fail "the run did not show the direct start's popover"
[ ! -e "$state" ] || fail "the run beside the direct start left a state file"
