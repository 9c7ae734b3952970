#!/usr/bin/env bash
# What `make test` runs: the default lane, then the AddressSanitizer, the
# ThreadSanitizer and the fuzz lanes. The sanitizer builds start at once,
# niced, in the background: they take the cores that the default lane's tests
# leave idle while those wait on windows, sound and services, and give way to
# them otherwise; what they have not built when the default lane ends, the
# sanitizer lanes build at normal priority. Every lane runs even after one
# failed; the status is 0 only when all passed, and each lane's time is
# printed at the end.
#
#   JOBS=N scripts/test-lanes.sh
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
make=(make --no-print-directory "JOBS=$jobs")

"${make[@]}" deps || exit 1

mkdir -p build-logs
# In a process group of their own, so that they can be stopped whole.
setsid nice -n 19 "${make[@]}" asan-build tsan-build >build-logs/sanitizer-builds.log 2>&1 &
builds=$!
# Ended early, the background builds end too.
trap 'kill -- -"$builds" 2>/dev/null' EXIT

summary=() failed=0
lane() {
  local name=$1 started=$SECONDS status=0
  shift
  echo "== lane $name"
  "$@" || status=$?
  local took=$((SECONDS - started))
  if ((status)); then
    failed=1
    summary+=("$(printf '%-8s FAILED (status %d) in %4d s' "$name" "$status" "$took")")
  else
    summary+=("$(printf '%-8s passed in %4d s' "$name" "$took")")
  fi
}

lane default "${make[@]}" test-default
# What the background builds leave undone (or failed at) is built, and its
# errors shown, by the lanes themselves, at normal priority: on a machine that
# other work keeps busy, the niced builds get next to no time, and waiting for
# them would take hours.
if [[ -n $(jobs -rp) ]]; then
  echo "the sanitizer builds are not done; the lanes build the rest"
  kill -- -"$builds" 2>/dev/null
fi
wait "$builds" 2>/dev/null
lane asan "${make[@]}" test-asan
lane tsan "${make[@]}" test-tsan
lane fuzz "${make[@]}" test-fuzz

printf '%s\n' "${summary[@]}"
echo "all lanes: $SECONDS s"
exit "$failed"
