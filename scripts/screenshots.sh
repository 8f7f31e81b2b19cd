#!/usr/bin/env bash
# Screenshots of the real program in a virtual X server: the window in
# Chinese, in English, and the About dialog. Usage: screenshots.sh OUT_DIR [PROGRAM]
set -euo pipefail
out=${1:?output folder}
program=${2:-build/quorvel-cam}
mkdir -p "$out"
export DISPLAY=:$((200 + RANDOM % 100))
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $prog $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$program" >/dev/null 2>&1 &
prog=$!
win=""
for _ in $(seq 100); do
  win=$(xdotool search --name "Quorvel Cam - Ultimate" 2>/dev/null | head -1) && [[ -n "$win" ]] && break
  sleep 0.1
done
[[ -n "$win" ]] || { echo "no window"; exit 1; }
sleep 1
# Windows are captured one by one: a root capture shows later top-levels black.
shot() {
  local id
  id=$(xdotool search --name "${2:-Quorvel Cam - Ultimate}" | head -1)
  import -window "$id" "$out/$1.png"
  echo "$out/$1.png"
}
shot window-zh
# Tab 2 in Chinese.
xdotool mousemove 170 45 click 1; sleep 0.5; shot video-zh
# Language menu -> English (second item).
xdotool mousemove 40 12 click 1; sleep 0.5
xdotool key Down Down Return; sleep 1; shot window-en
xdotool mousemove 170 45 click 1; sleep 0.5; shot video-en
# Help -> About.
xdotool mousemove 130 12 click 1; sleep 0.5; xdotool key Down Return; sleep 2; shot about-en "^About$"
