#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and quick when all are there.
set -euo pipefail

PACKAGES=(
    # build
    cmake ninja-build ccache pkg-config g++ clang lld
    qtbase5-dev qtmultimedia5-dev libqt5multimedia5-plugins libqt5svg5-dev libqt5opengl5-dev
    libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
    libsqlite3-dev libopencv-core-dev libopencv-imgproc-dev libyuv-dev
    libboost-dev libboost-thread-dev libboost-date-time-dev libboost-regex-dev
    libboost-system-dev libboost-stacktrace-dev
    libarchive-dev libssl-dev libenet-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # test peers
    ffmpeg sqlite3 python3 xvfb xauth iproute2 apache2 curl openssl
    pulseaudio-utils pulseaudio
    imagemagick
    xdotool
    python3-aiosmtpd libxml2-utils
    poppler-utils
)

missing=()
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null \
    | awk '$4 == "installed" { print $1 }' || true)
for p in "${PACKAGES[@]}"; do
    grep -qx "$p" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
