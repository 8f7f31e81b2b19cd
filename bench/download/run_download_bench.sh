#!/usr/bin/env bash
# Times the download engine against curl --parallel and aria2c on the same
# URL lists, served by a local nginx on 127.0.0.1:
#   small: 5,000 files of 20 KB        large: 10 files of 50 MB
# 10 transfers at a time for every program. Prints wall time, files/s, MB/s
# and peak RSS (GNU time) of each, the median of REPS runs, and the ratios.
#
#   bench/download/run_download_bench.sh [build dir]   (default: build)
# Environment: REPS (default 3), PORT (default 18931), WORK (a folder to use
# instead of a fresh temporary one; kept afterwards, files reused),
# PROGRAMS (default "ours curl aria2c").
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
driver=$build/bench_download_driver
reps=${REPS:-3}
programs=${PROGRAMS:-ours curl aria2c}
port=${PORT:-18931}
threads=10

for tool in nginx curl aria2c /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
[[ -x $driver ]] || { echo "missing $driver: cmake --build $build --target bench_download_driver" >&2; exit 1; }

if [[ -n ${WORK:-} ]]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/qc-dl-bench-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
chmod 755 "$work"  # nginx's workers read the files as another user
www=$work/www
mkdir -p "$www/small" "$www/large" "$work/nginx"

echo "Preparing files in $www ..."
python3 - "$www" <<'PY'
import os, sys
www = sys.argv[1]
block = os.urandom(1 << 20)
for i in range(5000):
    path = f"{www}/small/s{i:04d}.jpg"
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(os.urandom(20 * 1024))
for i in range(10):
    path = f"{www}/large/l{i}.jpg"
    if not os.path.exists(path) or os.path.getsize(path) != 50 << 20:
        with open(path, "wb") as f:
            for k in range(50):
                f.write(block[k:] + block[:k])
PY
chmod -R a+rX "$www"

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $www;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
stop_nginx() { [[ -f $work/nginx/nginx.pid ]] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true; }
trap 'stop_nginx; [[ -z ${WORK:-} ]] && rm -rf "$work"' EXIT
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/small/s0000.jpg" && break; sleep 0.1; done

for set in small large; do
  (cd "$www/$set" && ls) | sort | sed "s#^#http://127.0.0.1:$port/$set/#" > "$work/$set.urls"
  awk -v out="$work/out" '{ n = split($0, p, "/"); printf "url = \"%s\"\noutput = \"%s/%s\"\n", $0, out, p[n] }' \
    "$work/$set.urls" > "$work/$set.curl"
done

# run <label> <set> <command...>: one timed run into a fresh $work/out.
# Appends "label set wall rss_kb" to $work/results.
run() {
  local label=$1 set=$2
  shift 2
  rm -rf "$work/out" && mkdir -p "$work/out"
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/run.log" 2>&1 || {
    echo "$label failed on $set:" >&2; tail -5 "$work/run.log" >&2; exit 1; }
  local files
  files=$(find "$work/out" -type f ! -name '*.tmp' ! -name '*.aria2' | wc -l)
  local expected
  expected=$(wc -l < "$work/$set.urls")
  [[ $files -eq $expected ]] || { echo "$label saved $files of $expected files on $set" >&2; exit 1; }
  read -r wall rss < "$work/time.txt"
  echo "$label $set $wall $rss" >> "$work/results"
}

: > "$work/results"
for set in small large; do
  for ((r = 1; r <= reps; r++)); do
    for program in $programs; do
      case $program in
        ours) run ours "$set" "$driver" "$work/$set.urls" "$work/out" "$threads" ;;
        curl) run curl "$set" curl --parallel --parallel-max "$threads" -s -S -f -K "$work/$set.curl" ;;
        aria2c) run aria2c "$set" aria2c -j"$threads" -i "$work/$set.urls" -d "$work/out" --console-log-level=warn \
          --summary-interval=0 --download-result=hide --auto-file-renaming=false --allow-overwrite=false ;;
      esac
    done
  done
done

python3 - "$work/results" "$www" <<'PY'
import os, statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
www = sys.argv[2]
sizes = {s: sum(os.path.getsize(os.path.join(www, s, f)) for f in os.listdir(os.path.join(www, s))) for s in ("small", "large")}
counts = {s: len(os.listdir(os.path.join(www, s))) for s in ("small", "large")}
med = {}
for label, s, wall, rss in rows:
    med.setdefault((label, s), []).append((float(wall), int(rss)))
reps = len(next(iter(med.values())))
print(f"\n{'set':6} {'program':7} {'wall s':>8} {'files/s':>9} {'MB/s':>8} {'peak RSS MB':>12}   (median of {reps} runs)")
for s in ("small", "large"):
    for label in ("ours", "curl", "aria2c"):
        if (label, s) not in med:
            continue
        runs = med[(label, s)]
        wall = statistics.median(w for w, _ in runs)
        rss = statistics.median(r for _, r in runs) / 1024
        med[(label, s)] = (wall, rss)
        print(f"{s:6} {label:7} {wall:8.2f} {counts[s] / wall:9.0f} {sizes[s] / wall / 1e6:8.1f} {rss:12.1f}")
print()
for s in ("small", "large"):
    if not all((p, s) in med for p in ("ours", "curl", "aria2c")):
        continue
    ours = med[("ours", s)][0]
    print(f"{s}: wall time ours/curl {ours / med[('curl', s)][0]:.2f}, ours/aria2c {ours / med[('aria2c', s)][0]:.2f}; "
          f"peak RSS ours {med[('ours', s)][1]:.1f} MB")
PY
