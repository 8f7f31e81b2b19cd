#!/usr/bin/env bash
# Our job against FFmpeg in alternating pairs, the medians compared: camera
# originals (6000x4000) to 1080p against FFmpeg decoding, Lanczos-scaling and
# encoding the same files, and 1080p frames against FFmpeg encoding them
# without filters. Ours runs with deflicker and stabilizer. Prints each
# pair's wall time, CPU and minor page faults (ours: the job process and its
# FFmpeg child), then the median ratios and the load before and after.
#
#   bench/timelapse/pairs.sh [build-dir] [pairs] [camera-frame-count] [frame-count]
# (PAIRS_JOBS="camera" or "frames" runs one of the two.)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pairs=${2:-3}
camera_count=${3:-40}
count=${4:-120}
work=$(mktemp -d "${TMPDIR:-/tmp}/qc_pairs_XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target bench_timelapse_frames bench_timelapse_driver -j2 >/dev/null
"$build/bench_timelapse_frames" "$work/frames" "$count" >/dev/null
"$build/bench_timelapse_frames" "$work/camera" "$camera_count" 6000 4000 >/dev/null
encode=(-c:v libx264 -pix_fmt yuv420p -crf 18 -preset medium)

# time_of <command...>: "wall cpu faults" of one run, children included.
time_of() {
  /usr/bin/time -f '%e %U %S %R' -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
    tail -n 20 "$work/err" >&2
    exit 1
  }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for job in ${PAIRS_JOBS:-camera frames}; do
  if [[ $job == camera ]]; then
    peer=(ffmpeg -hide_banner -loglevel error -y -framerate 30 -pattern_type glob -i "$work/camera/*.jpg"
      -vf scale=1920:1280:flags=lanczos "${encode[@]}" "$work/peer.mp4")
  else
    peer=(ffmpeg -hide_banner -loglevel error -y -framerate 30 -pattern_type glob -i "$work/frames/*.jpg"
      "${encode[@]}" "$work/peer.mp4")
  fi
  ours=("$build/bench_timelapse_driver" "$work/ours.mp4" "1080p (1920x1080)" 18 1 1 "$work/$job")
  : >"$work/ratios" >"$work/faults"
  for ((p = 1; p <= pairs; p++)); do
    read -r ow oc of < <(time_of "${ours[@]}")
    read -r fw fc ff < <(time_of "${peer[@]}")
    printf '%-7s pair %d: ours %6.2f s %6.2f CPU s %7d faults | ffmpeg %6.2f s %6.2f CPU s %7d faults | %.2fx\n' \
      "$job" "$p" "$ow" "$oc" "$of" "$fw" "$fc" "$ff" "$(awk "BEGIN { print $ow / $fw }")"
    awk "BEGIN { print $ow / $fw }" >>"$work/ratios"
    awk "BEGIN { print $of / $ff }" >>"$work/faults"
  done
  printf '%-7s median wall ratio ours / ffmpeg: %.2f; median fault ratio: %.2f\n' "$job" \
    "$(median <"$work/ratios")" "$(median <"$work/faults")"
done
echo "load before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
