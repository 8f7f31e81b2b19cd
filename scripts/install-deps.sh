#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need;
# the last line is for the packaging (the metadata's test, cpack -G DEB).
# Idempotent: prints nothing and touches nothing when all of them are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config make
  qt6-base-dev qt6-translations-l10n libgl-dev
  libopencv-dev libcurl4-openssl-dev libexiv2-dev libpng-dev libjpeg62-turbo-dev
  libfreetype-dev libfontconfig-dev libraw-dev libheif-dev
  ffmpeg
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev clang-format
  libheif-examples libtiff-dev dbus-daemon
  clang libclang-rt-14-dev
  xvfb xauth x11-apps x11-utils imagemagick python3-xlib xdotool openbox
  fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
  nginx aria2 curl time
  appstream groff-base dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
