#!/usr/bin/env bash
# Starts the program; without a display, under a virtual X server.
set -euo pipefail
program=${1:-build/quorvel-cam}
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$program"
fi
echo "No display found: starting under Xvfb (virtual X server)."
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$program"
