#!/usr/bin/env bash
# Screenshots of the real program in a virtual X server: the window in
# Chinese, in English, the About dialog, and both tabs mid-run and after
# the end in both languages. Usage: screenshots.sh OUT_DIR [PROGRAM]
set -euo pipefail
out=${1:?output folder}
program=${2:-build/quorvel-cam}
mkdir -p "$out"
source "$(dirname "$0")/xvfb.sh"
prog=""
xvfb=""
trap 'kill $prog $xvfb 2>/dev/null || true' EXIT
start_xvfb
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
# Language menu (after File) -> English (second item).
xdotool mousemove 95 12 click 1; sleep 0.5
xdotool key Down Down Return; sleep 1; shot window-en
xdotool mousemove 170 45 click 1; sleep 0.5; shot video-en
# Help -> About.
xdotool mousemove 170 12 click 1; sleep 0.5; xdotool key Down Return; sleep 2; shot about-en "^About$"

# Both tabs mid-run and after the end, in both languages: a download from a
# slow loopback server and a time-lapse scaled up to 1080p, run at once by the
# real window (progress_screens, built beside the program).
kill $prog 2>/dev/null || true
work=$(mktemp -d)
server=""
trap 'kill $prog $xvfb $server 2>/dev/null || true; rm -rf "$work"' EXIT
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
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 30 "$work/frames/img_%03d.jpg"
"$(dirname "$program")/progress_screens" "$out" "$work/urls.txt" "$work/saved" "$work/frames" "$work/day.mp4"
