#!/usr/bin/env bash
# What the program costs while it waits in the tray (popover hidden, not
# recording), against a bare WebKitGTK window showing the same page
# (bench/bare_window.cpp). Each is counted with all its descendants (the
# WebKit web and network processes): CPU as % of one core, and wake-ups per
# second as voluntary + involuntary context switches summed over every
# thread. The two run one after the other in the same sandbox (private X
# display with openbox, D-Bus, PulseAudio), in alternating order, after a
# settling time. Prints every run, then min/median/max of each figure and of
# the ratios. Not part of the tests.
#
#   scripts/bench-idle.sh [SECONDS [REPEATS]]      (default 40 s, 3 repeats)
#
# BUILD_DIR (default build) names the build folder, JOBS (default: all cores)
# the build's parallel jobs; CORVAMOTE_PROGRAM, when set, is the program
# measured instead of the one built there (to compare two versions). The
# program renders its pages without GL compositing; with
# WEBKIT_DISABLE_COMPOSITING_MODE=1 the bare window does so too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-40}
repeats=${2:-3}
build=$(realpath -m "${BUILD_DIR:-$root/build}")
program=$(realpath -m "${CORVAMOTE_PROGRAM:-$build/src/corvamote}")

. "$root/scripts/bench-lib.sh"
bench_in_sandbox "corvamote bare_window" "$seconds" "$repeats"
bench_stop_on_exit
settle=10
[ "$seconds" -ge 10 ] || settle=2

# measure NAME PID: CPU % and wake-ups/s of the process tree over $seconds.
measure() {
  local pids before after
  sleep "$settle"
  before=$(bench_snapshot $(bench_tree "$2"))
  sleep "$seconds"
  pids=$(bench_tree "$2")
  after=$(bench_snapshot $pids)
  read -r last_cpu last_switches < <(bench_delta "$before" "$after" |
    awk '{ printf "%.3f %.2f\n", 100 * $1 / $3, $2 / $3 }')
  printf '  %-6s %d processes: %6.3f %% of a core, %7.2f wake-ups/s\n' "$1" "$(wc -w <<<"$pids")" "$last_cpu" \
    "$last_switches"
}

run_app() {
  local pid
  bench_spawn pid "$program"
  bench_wait_for_tray "$pid"
  bench_wait_for_window Corvamote >/dev/null
  # Give the page its start-up calls, then hide the popover as the tray icon does.
  sleep 2
  bench_tray_activate "$pid"
  for _ in $(seq 300); do bench_window_viewable Corvamote || break; sleep 0.1; done
  if bench_window_viewable Corvamote; then
    echo "bench: the popover did not hide" >&2
    exit 1
  fi
  measure app "$pid"
  app_cpu+=("$last_cpu")
  app_switches+=("$last_switches")
  bench_stop "$pid"
}

run_bare() {
  local pid
  bench_spawn pid "$build/bench/bare_window" "$root/pages/index.html"
  bench_wait_for_window "Bare WebKitGTK window" >/dev/null
  measure bare "$pid"
  bare_cpu+=("$last_cpu")
  bare_switches+=("$last_switches")
  bench_stop "$pid"
}

bench_header "Idle: the program in the tray (popover hidden, not recording) vs a bare WebKitGTK window showing pages/index.html, $seconds s each after $settle s settling"
echo "program: $program"
bench_start_window_manager
app_cpu=() app_switches=() bare_cpu=() bare_switches=()
for ((run = 1; run <= repeats; run++)); do
  echo "run $run"
  if ((run % 2)); then run_app; run_bare; else run_bare; run_app; fi
done

cpu_ratios=() switch_ratios=()
for ((i = 0; i < repeats; i++)); do
  cpu_ratios+=("$(bench_ratio "${app_cpu[i]}" "${bare_cpu[i]}")")
  switch_ratios+=("$(bench_ratio "${app_switches[i]}" "${bare_switches[i]}")")
done
echo "summary over $repeats runs (goal: app <= 0.3 % of a core and <= 10 wake-ups/s)"
bench_summary "app CPU (% of a core)" "" "${app_cpu[@]}"
bench_summary "bare window CPU (% of a core)" "" "${bare_cpu[@]}"
bench_summary "app wake-ups/s" "" "${app_switches[@]}"
bench_summary "bare window wake-ups/s" "" "${bare_switches[@]}"
bench_summary "CPU ratio app / bare (same run)" "" "${cpu_ratios[@]}"
bench_summary "wake-up ratio app / bare (same run)" "" "${switch_ratios[@]}"
