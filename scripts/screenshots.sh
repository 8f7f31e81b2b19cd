#!/usr/bin/env bash
# Screenshots of the program in a virtual X server with a 1920x1080 screen
# and a window manager (openbox),
# at the scale SCALE (1 unless set; 1.5 runs Qt with QT_SCALE_FACTOR=1.5):
# the real program's first window as it opens; then, from driver programs
# built beside it that set every value in code (no click positions), both
# tabs before a run with their summaries and options, the "Make URL list..."
# dialog, the About window and every message box of the window in both
# languages (window_screens), and both tabs mid-run and after the end in both
# languages (progress_screens).
#   [SCALE=1.5] screenshots.sh OUT_DIR [PROGRAM]
# Build first: cmake --build build --target quorvel-cam progress_screens window_screens
set -euo pipefail
out=${1:?output folder}
program=${2:-build/quorvel-cam}
bin=$(dirname "$program")
scale=${SCALE:-1}
if [[ "$scale" != 1 ]]; then export QT_SCALE_FACTOR=$scale; fi
mkdir -p "$out"
source "$(dirname "$0")/xvfb.sh"
prog=""
xvfb=""
server=""
work=$(mktemp -d)
wm=""
trap 'kill $prog $wm $server $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
start_xvfb 1920x1080
# A window manager, so that windows get their frames and title bars and are
# placed as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done

# The real program's first window, in the size it picks for the screen.
"$program" >/dev/null 2>&1 &
prog=$!
win=""
for _ in $(seq 300); do
  win=$(xdotool search --onlyvisible --name "Quorvel Cam - Ultimate" 2>/dev/null | head -1) && [[ -n "$win" ]] && break
  sleep 0.1
done
[[ -n "$win" ]] || { echo "no window"; exit 1; }
sleep 1
# The window with its frame, as much of it as is on the screen (a window
# taller than the screen is cut at the screen's edge, as the user sees it).
info=$(xwininfo -id "$win")
X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info") Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
WIDTH=$(sed -n 's/.*Width: *//p' <<<"$info") HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$info")
extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ,)
read -r left right top bottom <<<"${extents:-0 0 0 0}"
fx=$((X - left)) fy=$((Y - top)) fw=$((WIDTH + left + right)) fh=$((HEIGHT + top + bottom))
cx=$((fx < 0 ? 0 : fx)) cy=$((fy < 0 ? 0 : fy))
cw=$(((fx + fw > 1920 ? 1920 : fx + fw) - cx)) ch=$(((fy + fh > 1080 ? 1080 : fy + fh) - cy))
import -window root -crop "${cw}x${ch}+${cx}+${cy}" +repage "$out/start-zh.png"
echo "$out/start-zh.png (window ${WIDTH}x${HEIGHT}, with its frame ${fw}x${fh} at ${fx},${fy}, on 1920x1080 at scale $scale)"
kill $prog 2>/dev/null || true
wait $prog 2>/dev/null || true
prog=""

# Before a run: summaries, options, the URL list dialog and every box.
mkdir -p "$work/window"
"$bin/window_screens" "$out" "$work/window"

# Both tabs mid-run and after the end, in both languages: a download from a
# slow loopback server and a time-lapse scaled up to 1080p, run at once by
# the real window.
python3 - "$work/port" <<'PY' &
import http.server, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        time.sleep(0.25)
        body = b"x" * 400000
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
with open(sys.argv[1] + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(sys.argv[1] + ".part", sys.argv[1])
server.serve_forever()
PY
server=$!
for _ in $(seq 50); do [[ -f "$work/port" ]] && break; sleep 0.1; done
port=$(cat "$work/port")
for i in $(seq 80); do echo "http://127.0.0.1:$port/cam/shot_$i.jpg"; done >"$work/urls.txt"
mkdir -p "$work/saved" "$work/frames"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 120 "$work/frames/img_%03d.jpg"
"$bin/progress_screens" "$out" "$work/urls.txt" "$work/saved" "$work/frames" "$work/day.mp4"
