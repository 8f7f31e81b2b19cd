#!/usr/bin/env bash
# End-to-end time-lapse benchmark: our synthesis job (deflicker and
# stabilizer on, 1080p, CRF 18, preset medium) against FFmpeg alone on the
# same JPEG frames, without filters and with deshake,deflicker=size=15.
# Prints wall time, frames/s, peak RSS and the ratios, then the flicker and
# shake of the input and of each output. Our job also runs with look-ahead
# smoothing, at 1080p on every frame and, beside the trailing mode, at 4K on
# a quarter of them, for its time and memory.
#
#   bench/timelapse/run.sh [build-dir] [frame-count]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-240}
small_count=$((count / 4))
work=$(mktemp -d "${TMPDIR:-/tmp}/qc_timelapse_XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target bench_timelapse_frames bench_timelapse_driver bench_timelapse_measure -j2 >/dev/null
"$build/bench_timelapse_frames" "$work/frames" "$count"
mkdir "$work/few"
for f in $(ls "$work/frames" | head -n "$small_count"); do ln -s "$work/frames/$f" "$work/few/$f"; done

encode=(-c:v libx264 -pix_fmt yuv420p -crf 18 -preset medium)
glob_input=(-framerate 30 -pattern_type glob -i "$work/frames/*.jpg")

# run <name> <command...>: wall seconds and peak RSS (KiB, largest process) and CPU seconds (user + system, children included) of one run.
calc() { awk "BEGIN { print $1 }"; }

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

run ours "$build/bench_timelapse_driver" "$work/ours.mp4" "1080p (1920x1080)" 18 1 1 "$work/frames"
run ffmpeg_plain ffmpeg -hide_banner -loglevel error -y "${glob_input[@]}" "${encode[@]}" "$work/plain.mp4"
run ffmpeg_filters ffmpeg -hide_banner -loglevel error -y "${glob_input[@]}" -vf deshake,deflicker=size=15 \
  "${encode[@]}" "$work/filters.mp4"
run ours_few "$build/bench_timelapse_driver" "$work/few.mp4" "1080p (1920x1080)" 18 1 1 "$work/few"
run ours_la "$build/bench_timelapse_driver" "$work/ours_la.mp4" "1080p (1920x1080)" 18 1 1 --look-ahead "$work/frames"
run ours_4k "$build/bench_timelapse_driver" "$work/4k.mp4" "4K (3840x2160)" 18 1 1 "$work/few"
run ours_4k_la "$build/bench_timelapse_driver" "$work/4k_la.mp4" "4K (3840x2160)" 18 1 1 --look-ahead "$work/few"

measure() { # <input args...> -> "frames=.. flicker=.. shake=.."
  ffmpeg -hide_banner -loglevel error "$@" -f rawvideo -pix_fmt gray - | "$build/bench_timelapse_measure" 1920 1080
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

m_input=$(measure -pattern_type glob -i "$work/frames/*.jpg")
m_ours=$(measure -i "$work/ours.mp4")
m_ours_la=$(measure -i "$work/ours_la.mp4")
m_plain=$(measure -i "$work/plain.mp4")
m_filters=$(measure -i "$work/filters.mp4")

echo "time-lapse of $count frames, 1920x1080 JPEG, output 1080p CRF 18 preset medium, $(nproc) cores"
printf '%-34s %9s %9s %9s %12s\n' "run" "wall s" "frames/s" "CPU s" "peak RSS MiB"
for name in ours ffmpeg_plain ffmpeg_filters ours_few ours_la ours_4k ours_4k_la; do
  frames=$count
  [[ $name == ours_few || $name == ours_4k* ]] && frames=$small_count
  label=$name
  case $name in
    ours) label="ours (deflicker+stabilizer)" ;;
    ffmpeg_plain) label="ffmpeg, no filters" ;;
    ffmpeg_filters) label="ffmpeg, deshake,deflicker=size=15" ;;
    ours_few) label="ours on $small_count frames" ;;
    ours_la) label="ours, look-ahead" ;;
    ours_4k) label="ours at 4K, $small_count frames" ;;
    ours_4k_la) label="ours at 4K, $small_count, look-ahead" ;;
  esac
  printf '%-34s %9.2f %9.2f %9.2f %12.1f\n' "$label" "${wall[$name]}" "$(calc "$frames / ${wall[$name]}")" \
    "${cpu[$name]}" "$(calc "${rss[$name]} / 1024")"
done
self_rss() { field job_rss_kib "$(cat "$work/$1.out")"; }
child_rss() { field ffmpeg_rss_kib "$(cat "$work/$1.out")"; }
self_cpu() { field job_cpu_s "$(cat "$work/$1.out")"; }
child_cpu() { field ffmpeg_cpu_s "$(cat "$work/$1.out")"; }
printf 'ours, CPU s of the job process / of its FFmpeg child: %.2f / %.2f\n' "$(self_cpu ours)" "$(child_cpu ours)"
printf 'ours, peak RSS MiB of the job process / of its FFmpeg child: %.1f / %.1f (%d frames), %.1f / %.1f (%d frames)\n' \
  "$(calc "$(self_rss ours) / 1024")" "$(calc "$(child_rss ours) / 1024")" "$count" \
  "$(calc "$(self_rss ours_few) / 1024")" "$(calc "$(child_rss ours_few) / 1024")" "$small_count"
printf 'wall ratio ours / ffmpeg no filters:        %.2f\n' "$(calc "${wall[ours]} / ${wall[ffmpeg_plain]}")"
printf 'wall ratio ours / ffmpeg deshake+deflicker: %.2f\n' "$(calc "${wall[ours]} / ${wall[ffmpeg_filters]}")"
printf 'job process peak RSS ratio %d frames / %d frames: %.2f\n' "$count" "$small_count" \
  "$(calc "$(self_rss ours) / $(self_rss ours_few)")"
look_ahead_line() { # <label> <trailing run> <look-ahead run>
  printf 'look-ahead / trailing, %s: wall %.2f, job CPU %.2f; job process peak RSS %.1f -> %.1f MiB (+%.1f)\n' "$1" \
    "$(calc "${wall[$3]} / ${wall[$2]}")" "$(calc "$(self_cpu "$3") / $(self_cpu "$2")")" \
    "$(calc "$(self_rss "$2") / 1024")" "$(calc "$(self_rss "$3") / 1024")" \
    "$(calc "($(self_rss "$3") - $(self_rss "$2")) / 1024")"
}
look_ahead_line "1080p, $count frames" ours ours_la
look_ahead_line "4K, $small_count frames" ours_4k ours_4k_la
echo
printf '%-34s %7s %9s %9s\n' "video" "frames" "flicker" "shake"
for pair in "input frames:$m_input" "ours:$m_ours" "ours, look-ahead:$m_ours_la" "ffmpeg, no filters:$m_plain" \
  "ffmpeg, deshake,deflicker:$m_filters"; do
  printf '%-34s %7s %9s %9s\n' "${pair%%:*}" "$(field frames "${pair#*:}")" "$(field flicker "${pair#*:}")" \
    "$(field shake "${pair#*:}")"
done
