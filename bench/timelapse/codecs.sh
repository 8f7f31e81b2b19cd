#!/usr/bin/env bash
# The codecs side by side: 240 generated 1080p frames (bench_timelapse_frames)
# made into a video by quorvel-cli with --codec h264, h265 and av1 at the
# same --crf (each codec gets it on its own scale), without deflicker. For
# each: the encode's wall and CPU time (the whole job: the JPEG decoding is
# the same in every run), the file size, and SSIM against the frames (FFmpeg's
# ssim filter; 1 is identical), the measure that the quality mapping keeps
# about equal.
#
#   bench/timelapse/codecs.sh [build-dir] [frame-count] [crf]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-240}
crf=${3:-18}
work=$(mktemp -d "${TMPDIR:-/tmp}/qc_codecs_XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target bench_timelapse_frames quorvel-cli -j2 >/dev/null
"$build/bench_timelapse_frames" "$work/frames" "$count" >/dev/null

printf '%-6s %10s %10s %10s %10s\n' codec wall_s cpu_s size_MB SSIM
for codec in h264 h265 av1; do
  out="$work/$codec.mp4"
  /usr/bin/time -f '%e %U %S' -o "$work/$codec.time" \
    "$build/quorvel-cli" timelapse "$work/frames" -o "$out" --codec "$codec" --crf "$crf" --no-deflicker \
    >"$work/$codec.log" 2>&1 || { tail -n 20 "$work/$codec.log" >&2; exit 1; }
  read -r wall user sys <"$work/$codec.time"
  size=$(stat -c %s "$out")
  ssim=$(ffmpeg -hide_banner -nostats -i "$out" -framerate 30 -pattern_type glob -i "$work/frames/*.jpg" \
           -lavfi "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim" -f null - 2>&1 |
         sed -n 's/.*SSIM .*All:\([0-9.]*\).*/\1/p')
  printf '%-6s %10.1f %10.1f %10.2f %10s\n' "$codec" "$wall" "$(awk "BEGIN{print $user+$sys}")" \
    "$(awk "BEGIN{print $size/1e6}")" "$ssim"
done
