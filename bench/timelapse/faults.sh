#!/usr/bin/env bash
# Page faults and CPU time (task-clock: user + system, children included) of
# our originals job (6000x4000 JPEGs to 1080p with deflicker and stabilizer)
# against FFmpeg decoding, Lanczos-scaling and encoding the same files, on
# half the originals and on all of them: the difference between the two is
# the cost per frame, the rest what a job costs whatever its length. CPU
# time rather than wall time, so that a machine shared with other work still
# gives comparable figures.
#
#   bench/timelapse/faults.sh [build-dir] [originals] [runs]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-16}
runs=${3:-1}
half=$((count / 2))
work=$(mktemp -d "${TMPDIR:-/tmp}/qc_faults_XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target bench_timelapse_frames bench_timelapse_driver -j2 >/dev/null
"$build/bench_timelapse_frames" "$work/all" "$count" 6000 4000 >/dev/null
mkdir "$work/half"
for f in $(ls "$work/all" | head -n "$half"); do ln -s "$work/all/$f" "$work/half/$f"; done

# stat <command...>: "faults cpu-seconds" of one run.
stat() {
  perf stat -x, -e page-faults,task-clock -o "$work/stat" "$@" >/dev/null 2>"$work/err" || {
    tail -n 20 "$work/err" >&2
    exit 1
  }
  awk -F, '/page-faults/ { f = $1 } /task-clock/ { c = $1 / 1000 } END { printf "%d %.2f\n", f, c }' "$work/stat"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= runs; r++)); do
  for set in half all; do
    n=$([[ $set == half ]] && echo "$half" || echo "$count")
    read -r of oc < <(stat "$build/bench_timelapse_driver" "$work/ours.mp4" "1080p (1920x1080)" 18 1 1 "$work/$set")
    read -r ff fc < <(stat ffmpeg -hide_banner -loglevel error -y -framerate 30 -pattern_type glob \
      -i "$work/$set/*.jpg" -vf scale=1920:1280:flags=lanczos -c:v libx264 -pix_fmt yuv420p -crf 18 \
      -preset medium "$work/peer.mp4")
    printf '%3d originals: ours %7d faults %6.2f CPU s | ffmpeg %7d faults %6.2f CPU s | faults x%.2f CPU x%.2f\n' \
      "$n" "$of" "$oc" "$ff" "$fc" "$(awk "BEGIN { print $of / $ff }")" "$(awk "BEGIN { print $oc / $fc }")"
    echo "$set $of $oc $ff $fc" >>"$work/runs"
  done
done
# Per frame: the medians' difference between all and half of the originals.
awk -v n=$((count - half)) '
  function median(a, k,   i, j, t) { for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return (k % 2) ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2 }
  { k = ++c[$1]; of[$1, k] = $2; oc[$1, k] = $3; ff[$1, k] = $4; fc[$1, k] = $5 }
  END {
    for (s in c) { for (i = 1; i <= c[s]; i++) { a1[i] = of[s, i]; a2[i] = oc[s, i]; a3[i] = ff[s, i]; a4[i] = fc[s, i] }
      mof[s] = median(a1, c[s]); moc[s] = median(a2, c[s]); mff[s] = median(a3, c[s]); mfc[s] = median(a4, c[s]) }
    printf "per frame: ours %.0f faults %.3f CPU s | ffmpeg %.0f faults %.3f CPU s\n",
      (mof["all"] - mof["half"]) / n, (moc["all"] - moc["half"]) / n, (mff["all"] - mff["half"]) / n, (mfc["all"] - mfc["half"]) / n
  }' "$work/runs"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
