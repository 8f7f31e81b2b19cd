#!/usr/bin/env bash
# End-to-end time-lapse benchmark, two sets of generated frames:
#
# 1. 1080p: our synthesis job (deflicker and stabilizer on, 1080p, CRF 18,
#    preset medium) against FFmpeg alone on the same JPEG frames, without
#    filters and with deshake,deflicker=size=15.
# 2. Camera originals (6000x4000 JPEGs of a camera's size and quality) to
#    1080p: our job with deflicker and stabilizer against FFmpeg decoding,
#    Lanczos-scaling and encoding alone.
# 3. Look-ahead smoothing: our job on the 1080p frames again with it, and at
#    4K on a quarter of them with and without it, for its time and memory.
#
# Prints wall time, frames/s, CPU time, peak RSS and the ratios, then the
# flicker and shake of the input and of each output.
#
#   bench/timelapse/run.sh [build-dir] [frame-count] [camera-frame-count]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-240}
camera_count=${3:-80}
small_count=$((count / 4))
work=$(mktemp -d "${TMPDIR:-/tmp}/qc_timelapse_XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target bench_timelapse_frames bench_timelapse_driver bench_timelapse_measure -j2 >/dev/null
"$build/bench_timelapse_frames" "$work/frames" "$count"
mkdir "$work/few"
for f in $(ls "$work/frames" | head -n "$small_count"); do ln -s "$work/frames/$f" "$work/few/$f"; done
"$build/bench_timelapse_frames" "$work/camera" "$camera_count" 6000 4000

encode=(-c:v libx264 -pix_fmt yuv420p -crf 18 -preset medium)
frames_input=(-framerate 30 -pattern_type glob -i "$work/frames/*.jpg")
camera_input=(-framerate 30 -pattern_type glob -i "$work/camera/*.jpg")
# 6000x4000 to the width of 1080p keeps the aspect: 1920x1280, as our job sizes it.
camera_scale=scale=1920:1280:flags=lanczos

calc() { awk "BEGIN { print $1 }"; }

# run <name> <command...>: wall seconds, peak RSS (KiB, largest process) and
# CPU seconds (user + system, children included) of one run.
declare -A wall rss cpu
run() {
  local name=$1
  shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" || {
    echo "$name failed:" >&2
    tail -n 20 "$work/$name.err" >&2
    exit 1
  }
  end=$(date +%s.%N)
  wall[$name]=$(calc "$end - $start")
  rss[$name]=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$name.time")
  cpu[$name]=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/$name.time")
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
run ours "$build/bench_timelapse_driver" "$work/ours.mp4" "1080p (1920x1080)" 18 1 1 "$work/frames"
run ffmpeg_plain ffmpeg -hide_banner -loglevel error -y "${frames_input[@]}" "${encode[@]}" "$work/plain.mp4"
run ffmpeg_filters ffmpeg -hide_banner -loglevel error -y "${frames_input[@]}" -vf deshake,deflicker=size=15 \
  "${encode[@]}" "$work/filters.mp4"
run ours_few "$build/bench_timelapse_driver" "$work/few.mp4" "1080p (1920x1080)" 18 1 1 "$work/few"
run camera_ours "$build/bench_timelapse_driver" "$work/camera_ours.mp4" "1080p (1920x1080)" 18 1 1 "$work/camera"
run camera_ffmpeg ffmpeg -hide_banner -loglevel error -y "${camera_input[@]}" -vf "$camera_scale" "${encode[@]}" \
  "$work/camera_ffmpeg.mp4"
run ours_la "$build/bench_timelapse_driver" "$work/ours_la.mp4" "1080p (1920x1080)" 18 1 1 --look-ahead "$work/frames"
run ours_4k "$build/bench_timelapse_driver" "$work/4k.mp4" "4K (3840x2160)" 18 1 1 "$work/few"
run ours_4k_la "$build/bench_timelapse_driver" "$work/4k_la.mp4" "4K (3840x2160)" 18 1 1 --look-ahead "$work/few"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

measure() { # <width> <height> <input args...> -> "frames=.. flicker=.. shake=.."
  local width=$1 height=$2
  shift 2
  ffmpeg -hide_banner -loglevel error "$@" -f rawvideo -pix_fmt gray - | "$build/bench_timelapse_measure" "$width" "$height"
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

m_input=$(measure 1920 1080 "${frames_input[@]}")
m_ours=$(measure 1920 1080 -i "$work/ours.mp4")
m_ours_la=$(measure 1920 1080 -i "$work/ours_la.mp4")
m_plain=$(measure 1920 1080 -i "$work/plain.mp4")
m_filters=$(measure 1920 1080 -i "$work/filters.mp4")
m_camera_input=$(measure 1920 1280 "${camera_input[@]}" -vf "$camera_scale")
m_camera_ours=$(measure 1920 1280 -i "$work/camera_ours.mp4")
m_camera_ffmpeg=$(measure 1920 1280 -i "$work/camera_ffmpeg.mp4")

self_rss() { field job_rss_kib "$(cat "$work/$1.out")"; }
child_rss() { field ffmpeg_rss_kib "$(cat "$work/$1.out")"; }
self_cpu() { field job_cpu_s "$(cat "$work/$1.out")"; }
child_cpu() { field ffmpeg_cpu_s "$(cat "$work/$1.out")"; }
row() { # <label> <name> <frames>
  printf '%-38s %9.2f %9.2f %9.2f %12.1f\n' "$1" "${wall[$2]}" "$(calc "$3 / ${wall[$2]}")" "${cpu[$2]}" \
    "$(calc "${rss[$2]} / 1024")"
}
header() { printf '%-38s %9s %9s %9s %12s\n' "run" "wall s" "frames/s" "CPU s" "peak RSS MiB"; }
quality() { # <label> <measurement>...
  printf '%-38s %7s %9s %9s\n' "video" "frames" "flicker" "shake"
  for pair in "$@"; do
    printf '%-38s %7s %9s %9s\n' "${pair%%:*}" "$(field frames "${pair#*:}")" "$(field flicker "${pair#*:}")" \
      "$(field shake "${pair#*:}")"
  done
}

echo "$(nproc) cores; load average before / after the timed runs: $load_before / $load_after"
echo
echo "time-lapse of $count frames, 1920x1080 JPEG, output 1080p CRF 18 preset medium"
header
row "ours (deflicker+stabilizer)" ours "$count"
row "ffmpeg, no filters" ffmpeg_plain "$count"
row "ffmpeg, deshake,deflicker=size=15" ffmpeg_filters "$count"
row "ours on $small_count frames" ours_few "$small_count"
printf 'ours, CPU s of the job process / of its FFmpeg child: %.2f / %.2f\n' "$(self_cpu ours)" "$(child_cpu ours)"
printf 'ours, peak RSS MiB of the job process / of its FFmpeg child: %.1f / %.1f (%d frames), %.1f / %.1f (%d frames)\n' \
  "$(calc "$(self_rss ours) / 1024")" "$(calc "$(child_rss ours) / 1024")" "$count" \
  "$(calc "$(self_rss ours_few) / 1024")" "$(calc "$(child_rss ours_few) / 1024")" "$small_count"
printf 'wall ratio ours / ffmpeg no filters:        %.2f (target at most 1.3)\n' \
  "$(calc "${wall[ours]} / ${wall[ffmpeg_plain]}")"
printf 'wall ratio ours / ffmpeg deshake+deflicker: %.2f (target at most 1.0)\n' \
  "$(calc "${wall[ours]} / ${wall[ffmpeg_filters]}")"
# The best wall time our CPU time allows on this machine: every core busy
# from the first frame to the last.
printf 'ours with every one of the %d cores busy throughout would take %.2f s: ratio %.2f to ffmpeg no filters\n' \
  "$(nproc)" "$(calc "${cpu[ours]} / $(nproc)")" "$(calc "${cpu[ours]} / $(nproc) / ${wall[ffmpeg_plain]}")"
printf 'job process peak RSS ratio %d frames / %d frames: %.2f\n' "$count" "$small_count" \
  "$(calc "$(self_rss ours) / $(self_rss ours_few)")"
echo
quality "input frames:$m_input" "ours:$m_ours" "ours, look-ahead:$m_ours_la" "ffmpeg, no filters:$m_plain" \
  "ffmpeg, deshake,deflicker:$m_filters"

echo
echo "camera originals: $camera_count frames, 6000x4000 JPEG ($(du -sm "$work/camera" | cut -f1) MB), output 1920x1280 CRF 18 preset medium"
header
row "ours (deflicker+stabilizer)" camera_ours "$camera_count"
row "ffmpeg, decode + lanczos scale + encode" camera_ffmpeg "$camera_count"
printf 'ours, CPU s of the job process / of its FFmpeg child: %.2f / %.2f\n' "$(self_cpu camera_ours)" \
  "$(child_cpu camera_ours)"
printf 'ours, peak RSS MiB of the job process / of its FFmpeg child: %.1f / %.1f\n' \
  "$(calc "$(self_rss camera_ours) / 1024")" "$(calc "$(child_rss camera_ours) / 1024")"
printf 'wall ratio ours / ffmpeg decode-scale-encode: %.2f (target at most 1.0)\n' \
  "$(calc "${wall[camera_ours]} / ${wall[camera_ffmpeg]}")"
echo
quality "input frames, scaled:$m_camera_input" "ours:$m_camera_ours" "ffmpeg, scale only:$m_camera_ffmpeg"

look_ahead_line() { # <label> <trailing run> <look-ahead run>
  printf 'look-ahead / trailing, %s: wall %.2f, job CPU %.2f; job process peak RSS %.1f -> %.1f MiB (+%.1f)\n' "$1" \
    "$(calc "${wall[$3]} / ${wall[$2]}")" "$(calc "$(self_cpu "$3") / $(self_cpu "$2")")" \
    "$(calc "$(self_rss "$2") / 1024")" "$(calc "$(self_rss "$3") / 1024")" \
    "$(calc "($(self_rss "$3") - $(self_rss "$2")) / 1024")"
}
echo
echo "look-ahead smoothing (deflicker+stabilizer, windows centred on each frame)"
header
row "ours at 1080p, $count frames" ours "$count"
row "ours at 1080p, $count, look-ahead" ours_la "$count"
row "ours at 4K, $small_count frames" ours_4k "$small_count"
row "ours at 4K, $small_count, look-ahead" ours_4k_la "$small_count"
look_ahead_line "1080p, $count frames" ours ours_la
look_ahead_line "4K, $small_count frames" ours_4k ours_4k_la
