#!/usr/bin/env bash
# Starts the real program in a virtual X server, waits for its window by
# title, closes it and expects the process to end.
set -euo pipefail
program=$1
source "$(dirname "$0")/../../scripts/xvfb.sh"
xvfb=""
trap 'kill $xvfb 2>/dev/null || true' EXIT
start_xvfb

"$program" &
pid=$!
found=""
for _ in $(seq 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Quorvel Cam - Ultimate (v1.6)"'; then found=yes; break; fi
  sleep 0.1
done
[[ -n "$found" ]] || { echo "window with the title never appeared"; kill $pid; exit 1; }
echo "window seen"
"$(dirname "$0")/close_window.py" "Quorvel Cam - Ultimate (v1.6)"
for _ in $(seq 50); do kill -0 $pid 2>/dev/null || { echo "process ended"; exit 0; }; sleep 0.1; done
echo "process did not end"; kill -9 $pid; exit 1
