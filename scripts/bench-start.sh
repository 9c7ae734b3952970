#!/usr/bin/env bash
# Start to popover painted: the time from launching the program until its
# popover shows the page, against a bare WebKitGTK window showing
# pages/index.html (bench/bare_window.cpp), both measured by bench/first_paint
# (launch to the first look at the window holding a painted page), launched
# one after the other in alternating order in the same sandbox (private X
# display with openbox, D-Bus, PulseAudio). Prints every launch, then
# min/median/max of each and of the ratio per pair. Not part of the tests.
#
#   scripts/bench-start.sh [REPEATS]      (default 10)
#
# BUILD_DIR (default build) names the build folder, JOBS (default: all cores)
# the build's parallel jobs; CORVAMOTE_PROGRAM, when set, is the program
# measured instead of the one built there (to compare two versions). The
# program renders its pages without GL compositing; with
# WEBKIT_DISABLE_COMPOSITING_MODE=1 the bare window does so too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
repeats=${1:-10}
build=$(realpath -m "${BUILD_DIR:-$root/build}")
program=$(realpath -m "${CORVAMOTE_PROGRAM:-$build/src/corvamote}")

. "$root/scripts/bench-lib.sh"
bench_in_sandbox "corvamote bare_window first_paint" "$repeats"
bench_stop_on_exit

app_ms=() bare_ms=() ratios=()
start_app() { "$build/bench/first_paint" "$program"; }
start_bare() { "$build/bench/first_paint" "$build/bench/bare_window" "$root/pages/index.html"; }

bench_header "Start to popover painted: the program vs a bare WebKitGTK window showing pages/index.html"
echo "program: $program"
bench_start_window_manager
# One launch of each first, not counted: the first reads everything from disk.
start_app >/dev/null
start_bare >/dev/null
for ((run = 1; run <= repeats; run++)); do
  if ((run % 2)); then
    app=$(start_app)
    bare=$(start_bare)
  else
    bare=$(start_bare)
    app=$(start_app)
  fi
  printf 'run %2d: app %5s ms, bare window %5s ms\n' "$run" "$app" "$bare"
  app_ms+=("$app") bare_ms+=("$bare") ratios+=("$(bench_ratio "$app" "$bare")")
done
echo "summary over $repeats launches each (goal: ratio <= 1.2)"
bench_summary "app: start to popover painted (ms)" "" "${app_ms[@]}"
bench_summary "bare window: start to page painted (ms)" "" "${bare_ms[@]}"
bench_summary "ratio app / bare (same pair)" "" "${ratios[@]}"
