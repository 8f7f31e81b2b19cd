#!/usr/bin/env bash
# Frames per second of each frame source's path and the peak memory of a
# large DNG at 1080p, on generated files:
#   bench/sources/run.sh BUILD_DIR [WORK_DIR] [--hours H]
# The recording is a 10-minute 1080p clip at 2 fps with a keyframe every
# 10 s, copied end to end to H hours (10); one frame a minute is taken.
set -euo pipefail
build=${1:?build directory}
work=${2:-$(mktemp -d)}
hours=10
[[ ${3:-} == --hours ]] && hours=${4:?hours}
bench="$build/bench_sources"
mkdir -p "$work"
cd "$work"

# A 60 MP DNG (9504 x 6336) with a full-size JPEG preview, and one without.
[[ -f big_preview.dng ]] || "$bench" make-dng big_preview.dng 9504 6336 preview
[[ -f big_plain.dng ]] || "$bench" make-dng big_plain.dng 9504 6336
# Five copies of a 24 MP HEIC.
if [[ ! -f heic/4.heic ]]; then
  mkdir -p heic
  ffmpeg -v error -y -f lavfi -i testsrc2=size=6000x4000 -frames:v 1 heic/src.png
  heif-enc -q 80 heic/src.png -o heic/0.heic >/dev/null
  for i in $(seq 1 4); do cp heic/0.heic "heic/$i.heic"; done
fi
if [[ ! -f clip.mp4 ]]; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=2 -t 600 -g 20 -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p clip.mp4
  rm -f list.txt
  for _ in $(seq 1 $((hours * 6))); do echo "file 'clip.mp4'" >> list.txt; done
  ffmpeg -v error -y -f concat -safe 0 -i list.txt -c copy -metadata creation_time=2026-11-05T06:00:00Z long.mp4
fi

for dng in big_preview.dng big_plain.dng; do "$bench" decode "$dng" 1920 1080; done
start=$(date +%s.%N)
for h in heic/*.heic; do "$bench" decode "$h" 1920 1080; done | tail -1
echo "5 HEICs in $(echo "$(date +%s.%N) - $start" | bc) s (one process each)"
# Keyframes: one frame a minute of the whole recording; every frame: one
# per 5 s of its first 10 minutes (closer than its keyframes, so each is
# decoded from the keyframe before it).
"$bench" decode long.mp4 1920 1080 60
"$bench" decode clip.mp4 1920 1080 5
