#!/usr/bin/env bash
# Installs the pinned Node.js packages from package-lock.json, once per change
# of the lock file: all of them (for the tests), or with `run` only those the
# local services need (no browser automation, no test peers).
#
#   scripts/install-npm-peers.sh [run|test]      (default: test)
set -euo pipefail
cd "$(dirname "$0")/.."
set_name=${1:-test}
case "$set_name" in
  run) omit=(--omit=dev) ;;
  test) omit=() ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
# The full set serves a run too.
for stamp in node_modules/.corvamote-installed-test node_modules/.corvamote-installed-$set_name; do
  if [ -f "$stamp" ] && [ "$stamp" -nt package-lock.json ]; then
    exit 0
  fi
done
npm ci --no-audit --no-fund "${omit[@]}"
touch "node_modules/.corvamote-installed-$set_name"
