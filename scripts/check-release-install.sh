#!/usr/bin/env bash
# Builds as a packager would (plain cmake, Release, no warnings as errors, no
# tests or benchmarks), installs into a temporary prefix and checks that the
# programs, the desktop entry and the icon are where a desktop looks for them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-release
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQC_BUILD_BENCH=OFF "${launcher[@]}" --log-level=WARNING
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/quorvel-cam bin/quorvel-cli share/applications/quorvel-cam.desktop \
         share/icons/hicolor/scalable/apps/quorvel-cam.svg; do
  [[ -e "$prefix/$f" ]] || { echo "not installed: $f"; exit 1; }
done
version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$build/CMakeCache.txt")
[[ "$("$prefix/bin/quorvel-cli" --version)" == "quorvel-cli $version" ]] || { echo "wrong --version"; exit 1; }
echo "release build installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
