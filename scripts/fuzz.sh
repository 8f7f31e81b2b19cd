#!/usr/bin/env bash
# Usage: fuzz.sh [SECONDS [TARGET...]] (extra cmake arguments in
# QC_FUZZ_CMAKE_FLAGS)
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz, then runs each for SECONDS
# (30 unless given) from its seed corpus in fuzz/corpus/TARGET. Inputs the
# fuzzer finds worth keeping go to build-fuzz/corpus/TARGET, never into the
# repository; an input that crashes a target is written to
# build-fuzz/findings/ and fails the run. Prints each target's executions.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
build=build-fuzz

# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S . -B "$build" -DQC_SANITIZE=fuzz -DBUILD_TESTING=OFF -DQC_BUILD_GUI=OFF \
  -DQC_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QC_FUZZ_CMAKE_FLAGS:-} --log-level=WARNING
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(grep -v '^$' "$build/fuzz_targets.txt")
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks are checked too: a parser that leaks on odd input is a finding.
mkdir -p "$build/findings"
failed=()
summary=()
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/$t
  work=$build/corpus/$t
  mkdir -p "$work"
  rm -f "$build/findings/$t-"*
  [[ -d "$seeds" ]] || { echo "fuzz.sh: no seed corpus $seeds" >&2; exit 1; }
  log=$build/$t.log
  echo "== $t: ${seconds} s"
  if "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" "$work" "$seeds" >"$log" 2>&1; then
    result=clean
  else
    result=FOUND
    failed+=("$t")
    tail -n 60 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
  summary+=("$(printf '%-20s %12s executions  %-10s corpus %s  %s' "$t" "${runs:-?}" "${cov:-}" \
    "$(find "$work" -type f | wc -l)" "$result")")
done
printf '%s\n' "${summary[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: findings in ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi
