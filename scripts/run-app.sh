#!/usr/bin/env bash
# Starts the application; without a display it starts it under a virtual one.
set -euo pipefail
app=${1:?usage: run-app.sh PATH-TO-corvamote}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Corvamote on a virtual display (Xvfb)." >&2
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$app"
fi
exec "$app"
