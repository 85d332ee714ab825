#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; does nothing for what is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev libjsoncpp-dev
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev openssl curl
  libgtk-3-dev libx11-dev libxtst-dev xvfb x11-apps xdotool imagemagick fonts-wqy-microhei
  clang python3-pil osslsigncode
)
if [ "${1:-}" = "--windows" ]; then
  # The win32 thread model compilers build the Windows program (no winpthreads, whose clock
  # needs a function Windows XP lacks); mingw-w64 brings them too, named as the build needs them.
  packages+=(mingw-w64 g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32
    wine wine64 fonts-wine dpkg-dev devscripts autoconf automake libtool)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
