#!/usr/bin/env bash
# Builds as a packager would (plain cmake, Release, no warnings as errors, no
# tests or benchmarks), installs into a temporary prefix and checks that the
# programs, the desktop entry, the icon, the AppStream metadata and the
# manual pages are where a desktop looks for them. Then makes the Debian
# package (cpack -G DEB) and checks its files and its Depends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-release
prefix=$(mktemp -d)
unpacked=$(mktemp -d)
trap 'rm -rf "$prefix" "$unpacked"' EXIT

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQC_BUILD_BENCH=OFF "${launcher[@]}" --log-level=WARNING
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" --prefix "$prefix" >/dev/null

files=(bin/quorvel-cam bin/quorvel-cli share/applications/quorvel-cam.desktop
       share/icons/hicolor/scalable/apps/quorvel-cam.svg share/metainfo/io.quorvel.QuorvelCam.metainfo.xml
       share/man/man1/quorvel-cli.1.gz share/man/man1/quorvel-cam.1.gz)
for f in "${files[@]}"; do
  [[ -e "$prefix/$f" ]] || { echo "not installed: $f"; exit 1; }
done
version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$build/CMakeCache.txt")
[[ "$("$prefix/bin/quorvel-cli" --version)" == "quorvel-cli $version" ]] || { echo "wrong --version"; exit 1; }
echo "release build installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"

# The package: the same files under /usr, and Depends from dpkg-shlibdeps
# (Qt, libcurl, OpenCV, exiv2...) plus FFmpeg.
(cd "$build" && rm -f quorvel-cam_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quorvel-cam_"$version"_*.deb)
dpkg-deb -x "$deb" "$unpacked"
for f in "${files[@]}"; do
  [[ -e "$unpacked/usr/$f" ]] || { echo "not in $deb: /usr/$f"; exit 1; }
done
[[ "$("$unpacked/usr/bin/quorvel-cli" --version)" == "quorvel-cli $version" ]] || { echo "packaged quorvel-cli: wrong --version"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for d in ffmpeg libqt6core6 libqt6widgets6 'libcurl[0-9]+' 'libexiv2-[0-9]+' 'libopencv-core[0-9]+'; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || { echo "Depends lacks $d: $depends"; exit 1; }
done
echo "package: $deb"
echo "Depends: $depends"
