#!/usr/bin/env bash
# CPU of a recording made with the real program as a person makes one, against
# ffmpeg recording the same two sources in the same run, beside the engine
# harness (bench/recorder_bench.cpp: the recorder on PulseAudio without the
# program around it).
#
# In the sandbox (private X display with openbox, D-Bus, PulseAudio) a 440 Hz
# tone plays into `spk` and 1000 Hz into `micsink`, their loudness swinging a
# few times a second as speech does, so the level meters move (with
# BENCH_LEVELS=steady: constant and loud, so the meters stand full). The
# program is started, signed in through its popover with the keyboard against
# the sign-in and account stand-ins (tests/stand-ins), and records after
# Ctrl+Shift+R. Meanwhile ffmpeg records `spk.monitor` and `vmic` into a mono
# 16 kHz 16-bit WAV with amix, and the engine harness records them too. Then,
# REPEATS times, in alternating order, two windows of SECONDS each:
#   HUD shown, popover hidden (a meeting's usual state);
#   HUD and popover shown.
# For each window it counts the CPU time (user + system) of the program (its
# main process and all its descendants: the WebKit web and network
# processes), of ffmpeg and of the engine harness, and prints the ratios to
# ffmpeg, then min/median/max over the repeats. Not part of the tests.
#
#   scripts/bench-recorder-vs-ffmpeg.sh [SECONDS [REPEATS]]   (default 60 s, 3 repeats)
#
# The program it runs is built in BENCH_BUILD_DIR (default build-bench), a
# build folder of its own whose service addresses point at the stand-ins of
# the run (configured again at every run, which rebuilds one file); the engine
# harness comes from BUILD_DIR (default build). JOBS (default: all cores) sets
# the builds' parallel jobs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
repeats=${2:-3}
build=$(realpath -m "${BUILD_DIR:-$root/build}")
bench_build=$(realpath -m "${BENCH_BUILD_DIR:-$root/build-bench}")
email_client=corvamoteemailclient000000
federated_client=corvamotefederatedclient00

if [ -z "${CORVAMOTE_SANDBOX:-}" ]; then
  if ! command -v ffmpeg >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends ffmpeg
  fi
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target recorder_bench -j "${JOBS:-$(nproc)}" >/dev/null
  BUILD_DIR=$build BENCH_BUILD_DIR=$bench_build exec "$root/scripts/sandbox.sh" "$0" "$seconds" "$repeats"
fi

. "$root/scripts/bench-lib.sh"
bench_stop_on_exit
work="$CORVAMOTE_SANDBOX/bench"
mkdir -p "$work"

# stand_in NAME SCRIPT ARGS...: starts a stand-in and sets NAME_port.
stand_in() {
  local name=$1 script=$2 pid port=""
  shift 2
  bench_spawn pid node "$root/tests/stand-ins/$script" "$@" >"$work/$name.out"
  for _ in $(seq 100); do
    port=$(head -n 1 "$work/$name.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "bench: the $name stand-in did not start" >&2; exit 1; }
  printf -v "${name}_port" '%s' "$port"
}

post() { curl -sf -X POST -H 'Content-Type: application/json' -d "$2" "$1" >/dev/null; }

secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
stand_in cognito cognito/server.mjs --email-client-id "$email_client" --federated-client-id "$federated_client" \
  --token-secret "$secret"
stand_in maker maker-api/server.mjs --token-secret "$secret"
email=bench@corvamote.test
password=Bench-password-1
# The pool knows an e-mail user by "e_" and the start of the address's SHA-256.
username="e_$(printf '%s' "$email" | sha256sum | cut -c1-40)"
post "http://127.0.0.1:$cognito_port/__control/users" "{\"username\":\"$username\",\"password\":\"$password\"}"

echo "building the program for the stand-ins in $bench_build ..."
cmake -S "$root" -B "$bench_build" -DCORVAMOTE_API_BASE="http://127.0.0.1:$maker_port" \
  -DCORVAMOTE_COGNITO_ENDPOINT="http://127.0.0.1:$cognito_port" -DCORVAMOTE_COGNITO_EMAIL_CLIENT_ID="$email_client" \
  -DCORVAMOTE_COGNITO_FEDERATED_CLIENT_ID="$federated_client" >"$work/configure.log"
cmake --build "$bench_build" --target corvamote -j "${JOBS:-$(nproc)}" >"$work/build.log" ||
  { cat "$work/build.log" >&2; exit 1; }

bench_start_window_manager
# ffmpeg and the engine harness record through every window, with room to spare.
total=$((repeats * 2 * (seconds + 15) + 30))
# Tones whose loudness swings a few times a second, as speech does, so that
# the level meters move as they would in a meeting; or steady and loud, so
# that the meters stand full.
if [ "${BENCH_LEVELS:-moving}" = steady ]; then
  swing=(vol 0.5)
else
  swing=(tremolo 2.3 90 vol 0.08)
fi
sox -n -r 48000 -c 2 -b 16 "$work/speaker.wav" synth "$((total + 60))" sine 440 "${swing[@]}"
sox -n -r 48000 -c 1 -b 16 "$work/microphone.wav" synth "$((total + 60))" sine 1000 "${swing[@]}"
bench_spawn speaker paplay --latency-msec=500 --device=spk "$work/speaker.wav"
bench_spawn microphone paplay --latency-msec=500 --device=micsink "$work/microphone.wav"

# The program, signed in from its popover as a person does with the keyboard.
bench_spawn app "$bench_build/src/corvamote"
bench_wait_for_tray "$app"
popover=$(bench_wait_for_window Corvamote)
sleep 2
xdotool windowactivate --sync "$popover" 2>/dev/null
# From the top of the sign-in view: hide button, Apple, Google, then the e-mail field.
xdotool key --delay 80 Tab Tab Tab Tab
xdotool type --delay 30 "$email"
xdotool key Tab
xdotool type --delay 30 "$password"
xdotool key Return
signed_in=""
for _ in $(seq 200); do
  if curl -sf "http://127.0.0.1:$maker_port/__control/requests" | grep -q '/team/list'; then
    signed_in=yes
    break
  fi
  sleep 0.1
done
if [ -z "$signed_in" ]; then
  echo "bench: the program did not sign in; the stand-ins saw:" >&2
  for port in "$cognito_port" "$maker_port"; do
    curl -sf "http://127.0.0.1:$port/__control/requests" | head -c 2000 >&2
    echo >&2
  done
  exit 1
fi
sleep 1

# Ctrl+Shift+R starts the recording; the HUD appears.
xdotool key ctrl+shift+r
bench_wait_for_window "Corvamote Live Notes" 15 >/dev/null
captures=$(pactl list short source-outputs | wc -l)
[ "$captures" -ge 2 ] || { echo "bench: the program records from $captures sources" >&2; exit 1; }

bench_spawn engine "$build/bench/recorder_bench" "$total"
bench_spawn ffmpeg_pid ffmpeg -hide_banner -nostdin -loglevel error -y \
  -sample_rate 48000 -channels 2 -f pulse -i spk.monitor \
  -sample_rate 48000 -channels 1 -f pulse -i vmic \
  -filter_complex "[0:a][1:a]amix=inputs=2:duration=longest,aresample=16000,aformat=sample_fmts=s16:channel_layouts=mono[out]" \
  -map "[out]" -c:a pcm_s16le -t "$total" "$work/ffmpeg.wav"
sleep 3

# popover shown|hidden: the tray icon's click toggles it.
popover() {
  local want=$1
  for _ in 1 2 3; do
    if bench_window_viewable Corvamote; then [ "$want" = shown ] && return 0; else [ "$want" = hidden ] && return 0; fi
    bench_tray_activate "$app"
    sleep 1
  done
  echo "bench: the popover is not $want" >&2
  exit 1
}

# window KEY LABEL: one measuring window of $seconds; appends the ratios to
# ffmpeg to KEY_app, KEY_main (the main process alone) and KEY_web (the web
# and network processes).
window() {
  local key=$1 label=$2 tree others before after app_cpu main_cpu web_cpu ffmpeg_cpu engine_cpu elapsed
  local -n app_ratios=${key}_app main_ratios=${key}_main web_ratios=${key}_web
  bench_window_viewable "Corvamote Live Notes" || { echo "bench: the HUD is not shown" >&2; exit 1; }
  tree=$(bench_tree "$app")
  before=$(bench_snapshot $tree "$ffmpeg_pid" "$engine")
  sleep "$seconds"
  tree=$(bench_tree "$app")
  others=$(grep -vx "$app" <<<"$tree" | tr '\n' ' ')
  after=$(bench_snapshot $tree "$ffmpeg_pid" "$engine")
  cpu_of() { bench_delta "$(bench_cpu_lines "$before" "$@")" "$(bench_cpu_lines "$after" "$@")" | cut -d' ' -f1; }
  app_cpu=$(cpu_of $tree)
  main_cpu=$(cpu_of "$app")
  web_cpu=$(cpu_of $others)
  ffmpeg_cpu=$(cpu_of "$ffmpeg_pid")
  engine_cpu=$(cpu_of "$engine")
  elapsed=$(bench_delta "$before" "$after" | cut -d' ' -f3)
  if ! kill -0 "$ffmpeg_pid" 2>/dev/null || ! kill -0 "$engine" 2>/dev/null; then
    echo "bench: ffmpeg or the engine harness stopped before the window ended" >&2
    exit 1
  fi
  printf '  %-26s app %6.2f CPU s (main %6.2f, web and network %6.2f), ffmpeg %6.2f, engine %6.2f: app/ffmpeg %s\n' \
    "$label" "$app_cpu" "$main_cpu" "$web_cpu" "$ffmpeg_cpu" "$engine_cpu" "$(bench_ratio "$app_cpu" "$ffmpeg_cpu")"
  app_ratios+=("$(bench_ratio "$app_cpu" "$ffmpeg_cpu")")
  main_ratios+=("$(bench_ratio "$main_cpu" "$ffmpeg_cpu")")
  web_ratios+=("$(bench_ratio "$web_cpu" "$ffmpeg_cpu")")
  engine_ratios+=("$(bench_ratio "$engine_cpu" "$ffmpeg_cpu")")
  ffmpeg_per_minute+=("$(awk -v c="$ffmpeg_cpu" -v s="$elapsed" 'BEGIN { printf "%.3f", 60 * c / s }')")
}

hud_only() { popover hidden; sleep 2; window hud "HUD shown, popover hidden"; }
both() { popover shown; sleep 2; window both "HUD and popover shown"; }

bench_header "Recording both sources to mono 16 kHz 16-bit WAV: the program vs ffmpeg, side by side, $seconds s windows, ${BENCH_LEVELS:-moving} levels"
hud_app=() hud_main=() hud_web=() both_app=() both_main=() both_web=() engine_ratios=() ffmpeg_per_minute=()
for ((run = 1; run <= repeats; run++)); do
  echo "run $run"
  if ((run % 2)); then hud_only; both; else both; hud_only; fi
done

echo "summary over $repeats runs (ratios to ffmpeg's CPU in the same window; goals: HUD only <= 0.6, with the popover <= 1.0, or <= 0.8 with steady levels)"
bench_summary "app, HUD shown, popover hidden / ffmpeg" "" "${hud_app[@]}"
bench_summary "  its main process / ffmpeg" "" "${hud_main[@]}"
bench_summary "  its web and network processes / ffmpeg" "" "${hud_web[@]}"
bench_summary "app, HUD and popover shown / ffmpeg" "" "${both_app[@]}"
bench_summary "  its main process / ffmpeg" "" "${both_main[@]}"
bench_summary "  its web and network processes / ffmpeg" "" "${both_web[@]}"
bench_summary "engine harness / ffmpeg" "" "${engine_ratios[@]}"
bench_summary "ffmpeg CPU s per recorded minute" "" "${ffmpeg_per_minute[@]}"
