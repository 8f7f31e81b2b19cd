#!/usr/bin/env bash
# Builds quorvel-cli as a server's packager would, with -DQC_BUILD_GUI=OFF
# (Release, no tests), and checks that it links Qt Core and neither Qt Gui
# nor Qt Widgets, and runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-nogui-release

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQC_BUILD_GUI=OFF -DBUILD_TESTING=OFF -DQC_BUILD_BENCH=OFF \
  "${launcher[@]}" --log-level=WARNING
cmake --build "$build" -j "$(nproc)" --target quorvel-cli

cli=$build/quorvel-cli
needed=$(readelf -d "$cli" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -q '^libQt6Core\.so' <<<"$needed" || { echo "quorvel-cli does not link Qt Core:"; echo "$needed"; exit 1; }
if grep -E '^libQt6(Gui|Widgets|OpenGL)' <<<"$needed"; then
  echo "quorvel-cli built with QC_BUILD_GUI=OFF links the libraries above"
  exit 1
fi
# Nothing it loads pulls them in either.
if ldd "$cli" | grep -E 'libQt6(Gui|Widgets)'; then
  echo "quorvel-cli built with QC_BUILD_GUI=OFF loads the libraries above"
  exit 1
fi
"$cli" --version >/dev/null
echo "quorvel-cli without the GUI: $(tr '\n' ' ' <<<"$needed")"
