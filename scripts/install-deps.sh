#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; does nothing for what is present.
#   install-deps.sh             the whole project: the stub, its tests and the demo, and stub-server
#   install-deps.sh --windows   that, and the cross compilers and Wine for the Windows programs
#   install-deps.sh --server    what a server host needs to build and run stub-server alone
#                               (cmake -DSTUB_BUILD_SERVER_ONLY=ON): no window toolkit, display or browser
#   --print (last)              lists the packages instead of installing them
set -euo pipefail

print=no
if [ "${*: -1}" = "--print" ]; then
  print=yes
  set -- "${@:1:$#-1}"
fi

packages=(
  build-essential cmake pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev libjsoncpp-dev
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev openssl curl
  libgtk-3-dev libx11-dev libxtst-dev xvfb xauth x11-apps xdotool imagemagick fonts-wqy-microhei
  clang libclang-rt-14-dev python3-pil osslsigncode
  at-spi2-core dbus python3-pyatspi
  libsqlite3-dev
  libpq-dev
  postgresql
  chromium
)
optional=()
if [ "${1:-}" = "--server" ]; then
  # The server links the stub's protocol layer, which links libcurl for the stub's sake.
  packages=(build-essential cmake pkg-config ca-certificates
    libcurl4-openssl-dev libssl-dev libjsoncpp-dev libsqlite3-dev libpq-dev)
elif [ "${1:-}" = "--windows" ]; then
  # The win32 thread model compilers build the Windows program (no winpthreads, whose clock
  # needs a function Windows XP lacks); mingw-w64 brings them too, named as the build needs them.
  packages+=(mingw-w64 g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32
    wine wine64 fonts-wine dpkg-dev devscripts autoconf automake libtool
    softhsm2 libengine-pkcs11-openssl)  # a PKCS#11 token for the release signing check
  # Wine's 32-bit half, for the 32-bit program's tests; a package of the i386 architecture that
  # not every machine can have, so without it those tests are left out rather than the set-up failing.
  optional=(wine32:i386)
fi
if [ "$print" = yes ]; then
  printf '%s\n' "${packages[@]}" "${optional[@]}"
  exit 0
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
missing_optional=()
for p in "${optional[@]}"; do installed "$p" || missing_optional+=("$p"); done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing_optional[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386 || true
fi
$sudo apt-get update -qq
[ ${#missing[@]} -eq 0 ] || $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ ${#missing_optional[@]} -gt 0 ]; then
  $sudo apt-get install -y -qq --no-install-recommends "${missing_optional[@]}" ||
    echo "== ${missing_optional[*]} could not be installed: the 32-bit Windows tests will not run"
fi
