#!/usr/bin/env bash
# Runs the fuzz targets of a build (cmake --preset asan): each target first
# replays its seed corpus (fuzz/corpus/<name>) and what earlier runs of this
# build found (<build>/fuzz/found/<name>), then fuzzes for SECONDS. The targets
# (all, or the NAMEs) run side by side. A crash, a leak, a hang or a broken
# property fails the run; the input that shows it is kept in
# <build>/fuzz/crashes and the target's report is printed.
#
#   scripts/fuzz.sh BUILD_DIR SECONDS [NAME...]
set -euo pipefail

if [ "$#" -lt 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS [NAME...]" >&2
  exit 2
fi
build=$(realpath "$1")
seconds=$2
shift 2
source_dir=$(realpath "$(dirname "$0")/..")
corpora="$source_dir/fuzz/corpus"
work="$build/fuzz"

# Every target has a corpus and every corpus a target.
names=("$@")
if [ "${#names[@]}" -eq 0 ]; then
  for dir in "$corpora"/*/; do names+=("$(basename "$dir")"); done
  for program in "$work"/fuzz_*; do
    name=${program##*/fuzz_}
    [ -d "$corpora/$name" ] || { echo "fuzz: $program has no seed corpus in $corpora/$name" >&2; exit 1; }
  done
fi
for name in "${names[@]}"; do
  [ -x "$work/fuzz_$name" ] || { echo "fuzz: no program $work/fuzz_$name for the corpus $name" >&2; exit 1; }
done

mkdir -p "$work/crashes" "$work/logs"
# The targets' private homes go to a folder of this run, in memory where the
# system has one: every history or session write is flushed, which on disk
# would slow the runs to a crawl. A target that crashed leaves its home there
# until the run ends.
scratch=$(mktemp -d /dev/shm/corvamote-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# -timeout: one input that runs longer is a hang. A net, wide enough for a
# machine that other work keeps busy, where the targets run side by side.
run_one() {
  local name=$1 found="$work/found/$1" dict=()
  mkdir -p "$found"
  [ -f "$source_dir/fuzz/$name.dict" ] && dict=("-dict=$source_dir/fuzz/$name.dict")
  "$work/fuzz_$name" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/$name-" "${dict[@]}" "$found" "$corpora/$name" \
    >"$work/logs/$name.log" 2>&1
}
export -f run_one
export work seconds source_dir corpora

start=$SECONDS
failed=()
# Each target prints its name with its outcome when it ends.
while read -r name status; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/logs/$name.log")
  if [ "$status" = 0 ]; then
    printf 'fuzz: %-20s ok     %8s runs\n' "$name" "${runs:-?}"
  else
    printf 'fuzz: %-20s FAILED (see %s)\n' "$name" "$work/logs/$name.log"
    failed+=("$name")
  fi
done < <(printf '%s\n' "${names[@]}" |
  xargs -P "${#names[@]}" -I{} bash -c 'run_one "$1"; echo "$1 $?"' _ {})

for name in "${failed[@]}"; do
  echo "======== $name ========"
  grep -av '^#\|^INFO:\|^\s*$' "$work/logs/$name.log" | tail -60
done
echo "fuzz: ${#names[@]} targets, $((SECONDS - start)) s, ${#failed[@]} failed"
[ "${#failed[@]}" -eq 0 ]
