#!/usr/bin/env bash
# Installs the pinned npm test peers from package-lock.json, once per change
# of the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
stamp=node_modules/.corvamote-installed
if [ -f "$stamp" ] && [ "$stamp" -nt package-lock.json ]; then
  exit 0
fi
npm ci --no-audit --no-fund
touch "$stamp"
