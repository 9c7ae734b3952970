# Shared parts of the scripts that measure the running program
# (scripts/bench-*.sh). Sourced, not run. The scripts run inside
# scripts/sandbox.sh; what they start here they stop by process id.

# Numbers with a decimal point, whatever the user's locale.
export LC_ALL=C
bench_started=()

# bench_in_sandbox TARGETS ARGS...: outside the sandbox, builds the targets
# (one word each, in $build) and runs this script again inside
# scripts/sandbox.sh with ARGS, measuring $program; inside, does nothing.
bench_in_sandbox() {
  [ -z "${CORVAMOTE_SANDBOX:-}" ] || return 0
  local targets
  read -r -a targets <<<"$1"
  shift
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target "${targets[@]}" -j "${JOBS:-$(nproc)}" >/dev/null
  BUILD_DIR=$build CORVAMOTE_PROGRAM=$program exec "$root/scripts/sandbox.sh" "$0" "$@"
}

# bench_end PID: asks the process to end, kills it after 5 s, and reaps it.
# Its descendants (a program's WebKit processes) end on their own once it is
# gone, but a moment later, still writing into the sandbox; they get 5 s too.
bench_end() {
  local descendants pid
  descendants=$(bench_tree "$1" | tail -n +2)
  kill "$1" 2>/dev/null || true
  bench_await_end "$1"
  wait "$1" 2>/dev/null || true
  for pid in $descendants; do bench_await_end "$pid"; done
}

# bench_await_end PID: waits up to 5 s for the process to end, then kills it.
bench_await_end() {
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null || true
}

# Stops what bench_spawn and bench_start_window_manager started, newest first.
bench_stop_started() {
  local i
  for ((i = ${#bench_started[@]} - 1; i >= 0; i--)); do bench_end "${bench_started[i]}"; done
  bench_started=()
}

# Stops what this script started when it ends, also on Ctrl+C or a kill.
bench_stop_on_exit() {
  set -o errtrace
  trap 'echo "bench: stopped by a failed command (line $LINENO): $BASH_COMMAND" >&2' ERR
  trap bench_stop_started EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# bench_spawn VAR COMMAND [ARGS...]: starts the command in the background and
# puts its process id in VAR.
bench_spawn() {
  local bench_spawn_var=$1
  shift
  "$@" &
  bench_started+=("$!")
  printf -v "$bench_spawn_var" '%s' "$!"
}

# bench_stop PID: stops one process started by bench_spawn and forgets it.
bench_stop() {
  local kept=() p
  bench_end "$1"
  for p in "${bench_started[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  bench_started=("${kept[@]}")
}

# Starts openbox on the sandbox's display and waits until it manages it. The
# waits here are nets against a hang, wide for a machine that other work keeps
# busy.
bench_start_window_manager() {
  local pid
  bench_spawn pid openbox --sm-disable >/dev/null 2>&1
  for _ in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "bench: openbox did not start" >&2
  return 1
}

# bench_tree PID: the process and all its descendants, one id a line.
bench_tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2; ids[NR] = $1 }
    END {
      keep[root] = 1; print root
      do {
        added = 0
        for (i = 1; i <= NR; i++) {
          id = ids[i]
          if (!(id in keep) && (parent[id] in keep)) { keep[id] = 1; print id; added = 1 }
        }
      } while (added)
    }'
}

# bench_snapshot PIDS...: the counters of these processes now, one a line:
# "cpu PID TICKS" (user + system time of the process, its ended threads
# included), "sw TID COUNT" (voluntary + involuntary context switches of each
# thread that runs now) and "time SECONDS" (the clock when it was taken).
bench_snapshot() {
  local pid stats=() tasks=()
  for pid in "$@"; do
    stats+=("/proc/$pid/stat")
    tasks+=(/proc/"$pid"/task/*/status)
  done
  echo "time $EPOCHREALTIME"
  # In /proc/PID/stat the fields after the parenthesised name count from its
  # end: utime and stime are the 12th and 13th.
  # A process or thread may end between the listing and the reading.
  { grep -H '' "${stats[@]}" 2>/dev/null || true; } | awk '{
    split($0, path, "/"); sub(/.*\) /, ""); split($0, f, " "); print "cpu", path[3], f[12] + f[13] }'
  { grep -H 'ctxt_switches' "${tasks[@]}" 2>/dev/null || true; } | awk '{
    split($0, path, "/"); n[path[5]] += $2 } END { for (tid in n) print "sw", tid, n[tid] }'
}

# bench_cpu_lines SNAPSHOT PIDS...: the snapshot's time and the CPU lines of
# these processes.
bench_cpu_lines() {
  local snapshot=$1
  shift
  awk -v pids=" $* " '$1 == "time" || ($1 == "cpu" && index(pids, " " $2 " "))' <<<"$snapshot"
}

# bench_delta BEFORE AFTER: "CPU_SECONDS SWITCHES ELAPSED_SECONDS" between two
# snapshots. A process or thread that appeared in between counts whole; one
# that ended in between is missed (its switches are not kept anywhere), so
# wake-ups are counted low, never high.
bench_delta() {
  awk -v tick="$(getconf CLK_TCK)" -v before="$1" -v after="$2" 'BEGIN {
    n = split(before, lines, "\n")
    for (i = 1; i <= n; i++) {
      split(lines[i], f, " ")
      if (f[1] == "time") started = f[2]; else if (f[1] != "") was[f[1] " " f[2]] = f[3]
    }
    n = split(after, lines, "\n")
    for (i = 1; i <= n; i++) {
      split(lines[i], f, " ")
      if (f[1] == "time") elapsed = f[2] - started
      if (f[1] == "cpu") cpu += f[3] - was[f[1] " " f[2]]
      if (f[1] == "sw") sw += f[3] - was[f[1] " " f[2]]
    }
    printf "%.3f %d %.3f\n", cpu / tick, sw, elapsed
  }'
}

# bench_summary LABEL UNIT VALUES...: "LABEL  min X  median Y  max Z UNIT".
bench_summary() {
  local label=$1 unit=$2
  shift 2
  printf '%s\n' "$@" | sort -g | awk -v label="$label" -v unit="$unit" '
    { v[NR] = $1 }
    END {
      if (NR == 0) { printf "%-44s (no figures)\n", label; exit }
      median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%-44s min %8.3f  median %8.3f  max %8.3f %s\n", label, v[1], median, v[NR], unit
    }'
}

# bench_ratio A B: A / B with three decimals (0 when B is 0).
bench_ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'
}

# bench_header TITLE: what was measured, where and when.
bench_header() {
  printf '%s\n' "$1"
  printf 'date %s; %s, %s cores, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" \
    "$(. /etc/os-release && echo "$PRETTY_NAME")" "$(nproc)" "$(uname -m)"
  printf 'load average at start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
}

# bench_wait_for_window NAME [SECONDS]: the X window id of the first viewable
# window with that exact title, once there is one.
bench_wait_for_window() {
  local name=$1 seconds=${2:-120} id
  for _ in $(seq $((seconds * 10))); do
    for id in $(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null || true); do
      echo "$id"
      return 0
    done
    sleep 0.1
  done
  echo "bench: no window \"$name\" within $seconds s" >&2
  return 1
}

# bench_window_viewable NAME: whether a window of that title is mapped and viewable.
bench_window_viewable() {
  [ -n "$(xdotool search --onlyvisible --name "^${1}\$" 2>/dev/null || true)" ]
}

# bench_tray_activate PID: what a tray host does on a left click on the icon
# of the program with that process id (the program shows or hides its popover).
bench_tray_activate() {
  gdbus call --session -d "org.kde.StatusNotifierItem-$1-1" -o /StatusNotifierItem \
    -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
}

# bench_wait_for_tray PID [SECONDS]: until the program's tray item answers.
bench_wait_for_tray() {
  local seconds=${2:-120}
  for _ in $(seq $((seconds * 10))); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.NameHasOwner "org.kde.StatusNotifierItem-$1-1" 2>/dev/null | grep -q true && return 0
    sleep 0.1
  done
  echo "bench: no tray item of process $1 within $seconds s" >&2
  return 1
}
