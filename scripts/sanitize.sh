#!/usr/bin/env bash
# Usage: sanitize.sh address|thread [extra cmake arguments]
# Configures build-asan (AddressSanitizer with UndefinedBehaviorSanitizer)
# or build-tsan (ThreadSanitizer), builds the programs of the tests
# labelled "asan" or "tsan" (tests/CMakeLists.txt; a test's name is its
# program's target) and runs those tests. Nothing else is built.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?address or thread}
shift
case "$kind" in
  address) label=asan ;;
  thread) label=tsan ;;
  *) echo "sanitize.sh: expected address or thread, got '$kind'" >&2; exit 2 ;;
esac
build=build-$label
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -DQC_SANITIZE="$kind" -DQC_BUILD_BENCH=OFF "$@" --log-level=WARNING
mapfile -t targets < <(cd "$build" && ctest -N -L "^$label\$" | sed -n 's/^ *Test *#[0-9]*: //p')
[[ ${#targets[@]} -gt 0 ]] || { echo "sanitize.sh: no test is labelled $label" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# A report of undefined behaviour fails its test instead of scrolling by.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# LeakSanitizer is on (the default of ASan); the suppressions are leaks
# inside system libraries, each with its reason.
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export TSAN_OPTIONS=second_deadlock_stack=1
if [[ "$label" == tsan ]]; then
  # One at a time: ThreadSanitizer slows threads down unevenly, and the
  # engine's tests already run many threads each.
  cd "$build" && ctest --output-on-failure -L "^$label\$"
else
  cd "$build" && ctest --output-on-failure -j "$jobs" -L "^$label\$"
fi
