#!/usr/bin/env bash
# Compares the CPU time of the recorder with ffmpeg's on the same job: the
# system output and the microphone of the sandbox's PulseAudio server (a
# 440 Hz tone into `spk`, 1000 Hz into `micsink`), mixed into one mono
# 16 kHz 16-bit WAV. Both record side by side in the same run. Prints the CPU
# seconds (user + system) of each and their ratio. Not part of the tests.
#
#   scripts/bench-recorder-vs-ffmpeg.sh [SECONDS]      (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${BUILD_DIR:-$root/build}

if [ -z "${CORVAMOTE_SANDBOX:-}" ]; then
  if ! command -v ffmpeg >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends ffmpeg
  fi
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target recorder_bench -j "$(nproc)" >/dev/null
  exec "$root/scripts/sandbox.sh" "$0" "$seconds"
fi

work="$CORVAMOTE_SANDBOX/bench"
mkdir -p "$work"
players=()
stop_players() {
  for pid in "${players[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${players[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_players EXIT

tone_seconds=$((seconds + 30))
sox -n -r 48000 -c 2 -b 16 "$work/speaker.wav" synth "$tone_seconds" sine 440 vol 0.5
sox -n -r 48000 -c 1 -b 16 "$work/microphone.wav" synth "$tone_seconds" sine 1000 vol 0.5
paplay --latency-msec=500 --device=spk "$work/speaker.wav" &
players+=("$!")
paplay --latency-msec=500 --device=micsink "$work/microphone.wav" &
players+=("$!")
sleep 1

# `time` of each job in its own file, as "user system" on the last line.
TIMEFORMAT='%U %S'
{ time "$build/bench/recorder_bench" "$seconds" >"$work/recorder.out"; } 2>"$work/recorder.time" &
recorder_job=$!
{ time ffmpeg -hide_banner -nostdin -loglevel error -y \
    -sample_rate 48000 -channels 2 -f pulse -i spk.monitor \
    -sample_rate 48000 -channels 1 -f pulse -i vmic \
    -filter_complex "[0:a][1:a]amix=inputs=2:duration=longest,aresample=16000,aformat=sample_fmts=s16:channel_layouts=mono[out]" \
    -map "[out]" -c:a pcm_s16le -t "$seconds" "$work/ffmpeg.wav"; } 2>"$work/ffmpeg.time" &
ffmpeg_job=$!
status=0
wait "$recorder_job" || status=1
wait "$ffmpeg_job" || status=1
if [ "$status" -ne 0 ]; then
  echo "a recording failed:" >&2
  cat "$work/recorder.time" "$work/ffmpeg.time" >&2
  exit 1
fi

cpu_seconds() { tail -n 1 "$1" | awk '{ printf "%.3f", $1 + $2 }'; }
recorder_cpu=$(cpu_seconds "$work/recorder.time")
ffmpeg_cpu=$(cpu_seconds "$work/ffmpeg.time")
recorder_file=$(cat "$work/recorder.out")

printf 'recording of %s s, both sources, mono 16 kHz 16-bit WAV\n' "$seconds"
printf '  recorder: %7s CPU s  (file %s s)\n' "$recorder_cpu" "$(soxi -D "$recorder_file")"
printf '  ffmpeg:   %7s CPU s  (file %s s)\n' "$ffmpeg_cpu" "$(soxi -D "$work/ffmpeg.wav")"
awk -v r="$recorder_cpu" -v f="$ffmpeg_cpu" 'BEGIN { printf "  ratio recorder / ffmpeg: %.3f\n", (f > 0 ? r / f : 0) }'
