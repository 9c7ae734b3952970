#!/usr/bin/env bash
# The memory of the program waiting in the tray against a bare WebKitGTK
# window showing pages/index.html (bench/bare_window.cpp), each with all its
# descendants (the WebKit web and network processes), measured by
# bench/tree_memory: "alone" counts every physical page the process tree maps
# once, which is what it costs as if alone on the machine; "pss" sums the
# proportional set sizes (shared pages split with every other user, other
# programs on the machine included); "rss" counts shared pages once per
# process. The two run one at a time in the same sandbox, in alternating
# order; the program is measured with its popover shown after start-up and
# again with the popover hidden (its idle state). Prints every run, then
# min/median/max and the ratios. Needs root (page frame numbers). Not part of
# the tests.
#
#   scripts/bench-memory.sh [SETTLE_SECONDS [REPEATS]]   (default 20 s, 3 repeats)
#
# BUILD_DIR (default build) names the build folder, JOBS (default: all cores)
# the build's parallel jobs; CORVAMOTE_PROGRAM, when set, is the program
# measured instead of the one built there (to compare two versions). The
# program renders its pages without GL compositing; with
# WEBKIT_DISABLE_COMPOSITING_MODE=1 the bare window does so too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
settle=${1:-20}
repeats=${2:-3}
build=$(realpath -m "${BUILD_DIR:-$root/build}")
program=$(realpath -m "${CORVAMOTE_PROGRAM:-$build/src/corvamote}")

. "$root/scripts/bench-lib.sh"
bench_in_sandbox "corvamote bare_window tree_memory" "$settle" "$repeats"
bench_stop_on_exit

# measure LABEL PID: prints the figures and sets alone, pss, rss.
measure() {
  local line
  line=$("$build/bench/tree_memory" "$2")
  alone=$(sed -n 's/.*alone_mb=\([0-9.]*\).*/\1/p' <<<"$line")
  pss=$(sed -n 's/.*pss_mb=\([0-9.]*\).*/\1/p' <<<"$line")
  rss=$(sed -n 's/.*rss_mb=\([0-9.]*\).*/\1/p' <<<"$line")
  printf '  %-22s %s processes: alone %7.1f MB  pss %7.1f MB  rss %7.1f MB\n' "$1" \
    "$(sed -n 's/processes=\([0-9]*\).*/\1/p' <<<"$line")" "$alone" "$pss" "$rss"
}

run_app() {
  local pid
  bench_spawn pid "$program"
  bench_wait_for_tray "$pid"
  bench_wait_for_window Corvamote >/dev/null
  sleep "$settle"
  measure "app, popover shown" "$pid"
  shown_alone+=("$alone") shown_pss+=("$pss")
  bench_tray_activate "$pid"
  sleep "$settle"
  if bench_window_viewable Corvamote; then
    echo "bench: the popover did not hide" >&2
    exit 1
  fi
  measure "app, popover hidden" "$pid"
  app_alone+=("$alone") app_pss+=("$pss") app_rss+=("$rss")
  bench_stop "$pid"
}

run_bare() {
  local pid
  bench_spawn pid "$build/bench/bare_window" "$root/pages/index.html"
  bench_wait_for_window "Bare WebKitGTK window" >/dev/null
  sleep "$settle"
  measure "bare window" "$pid"
  bare_alone+=("$alone") bare_pss+=("$pss") bare_rss+=("$rss")
  bench_stop "$pid"
}

bench_header "Memory: the program (popover hidden after start-up) vs a bare WebKitGTK window showing pages/index.html, $settle s after each start"
echo "program: $program"
bench_start_window_manager
app_alone=() app_pss=() app_rss=() shown_alone=() shown_pss=() bare_alone=() bare_pss=() bare_rss=()
for ((run = 1; run <= repeats; run++)); do
  echo "run $run"
  if ((run % 2)); then run_app; run_bare; else run_bare; run_app; fi
done

alone_ratios=() pss_ratios=() shown_ratios=()
for ((i = 0; i < repeats; i++)); do
  alone_ratios+=("$(bench_ratio "${app_alone[i]}" "${bare_alone[i]}")")
  pss_ratios+=("$(bench_ratio "${app_pss[i]}" "${bare_pss[i]}")")
  shown_ratios+=("$(bench_ratio "${shown_alone[i]}" "${bare_alone[i]}")")
done
echo "summary over $repeats runs (goal: app alone <= 1.1 x the bare window)"
bench_summary "app, popover hidden: alone (MB)" "" "${app_alone[@]}"
bench_summary "bare window: alone (MB)" "" "${bare_alone[@]}"
bench_summary "app, popover hidden: pss (MB)" "" "${app_pss[@]}"
bench_summary "bare window: pss (MB)" "" "${bare_pss[@]}"
bench_summary "app, popover hidden: rss (MB)" "" "${app_rss[@]}"
bench_summary "bare window: rss (MB)" "" "${bare_rss[@]}"
bench_summary "ratio alone, app hidden / bare" "" "${alone_ratios[@]}"
bench_summary "ratio pss, app hidden / bare" "" "${pss_ratios[@]}"
bench_summary "ratio alone, app shown / bare" "" "${shown_ratios[@]}"
