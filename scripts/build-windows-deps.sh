#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build (OpenSSL, libcurl on OpenSSL, jsoncpp) as static
# MinGW-w64 libraries from Debian's own source packages, into a cache folder outside the clone.
# A finished build is reused, so a second run only looks the versions up.
#
#   scripts/build-windows-deps.sh [x86_64|i686]...   (no argument: both)
#
# Result: $cache/<arch>-<openssl>-<curl>-<jsoncpp>-<recipe>/{include,lib,licenses}, and $cache/<arch> pointing
# at it, where $cache is $STUB_DEPS_CACHE or ${XDG_CACHE_HOME:-$HOME/.cache}/download-stub/windows-deps
# and <recipe> is a digest of this script, so a changed build recipe never reuses an older build.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${STUB_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/download-stub/windows-deps}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
src_list=/etc/apt/sources.list.d/download-stub-deb-src.sources

archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(x86_64 i686)
for a in "${archs[@]}"; do
  case "$a" in
    x86_64|i686) ;;
    *) echo "usage: $0 [x86_64|i686]..." >&2; exit 2 ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

log() { printf '== %s\n' "$*"; }

# ---- Tools -------------------------------------------------------------------------------
for a in "${archs[@]}"; do
  if ! command -v "$a-w64-mingw32-gcc" >/dev/null || ! command -v dpkg-source >/dev/null; then
    bash "$here/scripts/install-deps.sh" --windows
    break
  fi
done

# ---- Source packages ---------------------------------------------------------------------
# deb-src entries for the Debian archive the machine already uses (same URIs, suites, components
# and keyring), so the sources come with the archive's signatures and checksums.
has_sources() { apt-cache showsrc openssl 2>/dev/null | grep -x "Package: openssl" >/dev/null; }

write_deb_src() {
  local out="" f
  f=/etc/apt/sources.list.d/debian.sources
  if [ -r "$f" ]; then
    out+=$(awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; rest = ""; enabled = 1
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          if (line ~ /^Types:/) { types = line; continue }
          if (line ~ /^Enabled:[ \t]*no/) enabled = 0
          if (line ~ /^URIs:/) uris = line
          rest = rest line "\n"
        }
        if (enabled && types ~ /(^|[ \t])deb([ \t]|$)/ && uris ~ /debian/)
          printf "Types: deb-src\n%s\n", rest
      }' "$f")
  fi
  f=/etc/apt/sources.list
  if [ -r "$f" ]; then
    # One-line entries become a deb822 stanza each; options in brackets are carried over as
    # Signed-By only, the one that matters for verification.
    out+=$(awk '$1 == "deb" {
        signed = ""; i = 2
        if ($2 ~ /^\[/) {
          while (i <= NF) {
            if ($i ~ /signed-by=/) { s = $i; sub(/.*signed-by=/, "", s); sub(/\]$/, "", s); signed = s }
            if ($i ~ /\]$/) { i++; break }
            i++
          }
        }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
        if (uri !~ /debian/) next
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri, suite, comps
        if (signed != "") printf "Signed-By: %s\n", signed
        printf "\n"
      }' "$f")
  fi
  if [ -z "$out" ]; then
    echo "no Debian archive found in /etc/apt/sources.list or debian.sources" >&2
    exit 1
  fi
  printf '%s\n' "$out" | $sudo tee "$src_list" >/dev/null
}

if ! has_sources; then
  log "adding deb-src entries ($src_list)"
  write_deb_src
  $sudo apt-get update -qq
fi

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# Source versions in the order to try: the release's own main suite first (its files are always
# served whole; a security upload's may not be yet), then the others apt knows.
source_versions() {
  apt-cache madison "$1" | awk -F'|' -v main="$codename/main" '
    $3 ~ /Sources/ {
      gsub(/ /, "", $2); suite = $3; sub(/^ *[^ ]+ /, "", suite); sub(/ Sources.*/, "", suite)
      if (suite == main) first[++nf] = $2; else other[++no] = $2
    }
    END { for (i = 1; i <= nf; i++) print first[i]; for (i = 1; i <= no; i++) print other[i] }'
}

declare -A version
for pkg in openssl curl libjsoncpp; do
  v=$(source_versions "$pkg" | sed -n 1p)
  if [ -z "$v" ]; then
    echo "apt knows no source package $pkg" >&2
    exit 1
  fi
  version[$pkg]=$v
done

# Unpacks a source package at the pinned version into $cache/src/<pkg>_<version>/, once.
# Later versions in the list are tried only when the pinned one cannot be downloaded.
fetch_source() {
  local pkg=$1 v dir
  for v in $(source_versions "$pkg"); do
    dir=$cache/src/${pkg}_${v//:/_}
    if [ -f "$dir/.unpacked" ]; then
      version[$pkg]=$v
      return 0
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    log "apt-get source $pkg=$v"
    if (cd "$dir" && apt-get source -qq "$pkg=$v" >/dev/null); then
      touch "$dir/.unpacked"
      version[$pkg]=$v
      return 0
    fi
    echo "$pkg $v could not be fetched whole; trying the next version" >&2
    rm -rf "$dir"
  done
  echo "no version of $pkg could be fetched" >&2
  exit 1
}

# The unpacked tree of a fetched package (the one folder apt-get source made).
source_tree() {
  local d
  d=$(find "$cache/src/${1}_${version[$1]//:/_}" -mindepth 1 -maxdepth 1 -type d | sed -n 1p)
  [ -n "$d" ] || { echo "no unpacked tree for $1" >&2; exit 1; }
  printf '%s\n' "$d"
}

# The key also carries the digest of this script and of the patches it applies: a changed build
# recipe is a new build, never a reuse.
recipe=$(cat "$here/scripts/build-windows-deps.sh" "$here"/patches/*.patch | sha256sum | cut -c1-8)

result_dir() {
  local v="$1-${version[openssl]}-${version[curl]}-${version[libjsoncpp]}-$recipe"
  printf '%s/%s\n' "$cache" "${v//:/_}"
}

# ---- Builds --------------------------------------------------------------------------------
# Windows XP is the oldest system the program runs on (x64: XP x64, which is Server 2003), so the
# libraries are compiled for it and take their XP code paths (critical sections instead of SRW
# locks, CryptoAPI instead of BCrypt). The win32 thread model compilers link no winpthreads.
# Everything is compiled for size, each function and object in its own section so that the
# program's link drops what it never calls.
winnt() { case "$1" in x86_64) echo 0x0502 ;; i686) echo 0x0501 ;; esac; }
target_cflags() { echo "-D_WIN32_WINNT=$(winnt "$1") -DWINVER=$(winnt "$1") -Os -ffunction-sections -fdata-sections"; }
# The work folder's path is written as "." into what libcurl and jsoncpp compile in (__FILE__),
# so that they are the same bytes whichever folder they were built in. Not for OpenSSL: it keeps
# its compiler flags as a text in the library, and is configured without file names anyway.
prefix_map() { echo "-ffile-prefix-map=$cache/work/$1=."; }
# The C libraries go without unwind tables: the linker keeps every table (and so every function
# a table names) whatever is called, and nothing unwinds through their frames (no C++ exception
# crosses them; the callbacks they call catch their own).
c_library_cflags() { echo "$(target_cflags "$1") -fno-asynchronous-unwind-tables"; }
# OpenSSL and libcurl are also compiled for link-time optimisation, which the release link
# (-flto -Os) uses to drop and merge across their files. The objects are fat (machine code beside
# the intermediate code), so the test builds link them as ordinary objects (-fno-lto) at no extra
# cost. Not jsoncpp: GCC 12 fails on C++ at such a link.
lto_cflags="-flto -ffat-lto-objects"

# OpenSSL parts the program never uses. Kept: TLS 1.2 and 1.3, RSA, ECDSA/ECDH on prime curves
# and X25519, AES (ECB, CBC, CTR, GCM), SHA-1/SHA-2, MD5, X.509, ASN.1, PKCS#7 and CMS, PEM files.
# Also out: TLS 1.0/1.1, ChaCha20-Poly1305 (every server offers AES-GCM), CMAC, the deprecated
# interfaces and the legacy provider's algorithms, and machinery a short-lived client has no use
# for (the secure heap, the fetch cache, the atexit handler, RDRAND besides the system's seed).
# Without the assembly (its precomputed P-256 tables alone are 170 KB) and the error texts
# (codes remain): the C code is fast enough for a download, and a stub is downloaded first.
openssl_trim=(
  no-asm no-err no-engine no-dso no-autoload-config no-comp no-async no-ui-console no-filenames
  no-ssl3 no-dtls no-srtp no-nextprotoneg no-psk no-srp no-ct no-ocsp no-cmp no-ts no-rfc3779
  no-dh no-dsa no-ec2m no-sm2 no-sm3 no-sm4 no-gost no-des
  no-aria no-bf no-camellia no-cast no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-seed
  no-md4 no-rmd160 no-whirlpool no-blake2 no-siphash no-scrypt no-siv no-ocb no-multiblock
  no-deprecated no-legacy no-tls1 no-tls1_1 no-chacha no-poly1305 no-cmac
  no-secure-memory no-cached-fetch no-posix-io no-rdrand no-atexit
)
# Not left out, though they look unused: stdio (the CA bundle setting is read through it),
# automatic algorithm loading (nothing would be fetched) and sockets (the library test's loopback
# TLS server needs them).
# The smaller forms of the loops (not unrolled): the big numbers of a handshake, SHA-512, the block
# modes. Not where every byte of a file passes (GHASH of HTTPS, SHA-256 and SHA-1 of a signed
# installer): a patch of ours builds those in full (patches/openssl-full-bulk-hashing.patch); MD5
# has no small form. What the default provider registers is cut by another
# (patches/openssl-default-provider-trim.patch, where each cut says why).
openssl_defines=(-DOPENSSL_SMALL_FOOTPRINT)

# libcurl features the program never uses (it speaks HTTP and HTTPS, through proxies). Its
# configure finds inet_pton and inet_ntop in the import library whatever the Windows version;
# they came with Vista, so libcurl's own are used instead.
curl_trim=(
  --disable-cookies --disable-mime --disable-netrc --disable-doh --disable-alt-svc --disable-hsts
  --disable-headers-api --disable-get-easy-options --disable-progress-meter --disable-dateparse
  --disable-unix-sockets --disable-tls-srp --disable-dnsshuffle --disable-libcurl-option
)

# Runs one build step with its output in the component's log; a failing step shows the log's
# end and stops the script.
step() {
  local logfile=$1
  shift
  if ! "$@" >>"$logfile" 2>&1; then
    echo "failed: $*" >&2
    tail -n 40 "$logfile" >&2
    exit 1
  fi
}

# The folders OpenSSL names in the library (configuration, engines, modules; none of them is read:
# no configuration is loaded, engines and modules are not built) are fixed rather than the
# cache's, so the library does not depend on where it was built. They lie in a folder of the
# system that only an administrator can create, so no user can put files where they point.
openssl_prefix="C:/Windows/System32/download-stub-no-openssl"

build_openssl() {
  local arch=$1 out=$2 work=$3 target log=$3/openssl.log
  case "$arch" in x86_64) target=mingw64 ;; i686) target=mingw ;; esac
  cp -a "$(source_tree openssl)" "$work/openssl"
  cd "$work/openssl"
  # Debian's pic patch makes the 32-bit x86 assembly ELF position-independent (GOT relocations),
  # which COFF objects cannot hold; Windows code needs none of it.
  step "$log" patch -R -p1 -i debian/patches/pic.patch
  step "$log" patch -p1 -i "$here/patches/openssl-default-provider-trim.patch"
  step "$log" patch -p1 -i "$here/patches/openssl-full-bulk-hashing.patch"
  step "$log" ./Configure "$target" no-shared no-tests "${openssl_trim[@]}" "${openssl_defines[@]}" \
    --cross-compile-prefix="$arch-w64-mingw32-" CC=gcc-win32 AR=gcc-ar-win32 RANLIB=gcc-ranlib-win32 \
    $(c_library_cflags "$arch") $lto_cflags --prefix="$openssl_prefix" --openssldir=ssl --libdir=lib
  step "$log" make -j"$jobs" build_libs
  mkdir -p "$out/include/openssl" "$out/lib"
  cp include/openssl/*.h "$out/include/openssl/"
  cp libssl.a libcrypto.a "$out/lib/"
  mkdir -p "$out/licenses"
  cp LICENSE.txt "$out/licenses/openssl.txt"
  cd "$here"
}

build_curl() {
  local arch=$1 out=$2 work=$3 p log=$3/curl.log
  cp -a "$(source_tree curl)" "$work/curl"
  cd "$work/curl"
  # The series ends with the GnuTLS and NSS flavour patches (they rename the library); this
  # build is the plain OpenSSL one.
  for p in $(grep -Ex '[0-9]+_(gnutls|nss)\.patch' debian/patches/series | tac); do
    step "$log" patch -R -p1 -i "debian/patches/$p"
  done
  # Debian's patches change the autotools inputs; regenerate so configure matches them.
  step "$log" autoreconf -fi
  step "$log" ./configure --host="$arch-w64-mingw32" --prefix="$out" --with-openssl="$out" \
    --disable-shared --enable-static --disable-pthreads \
    "${curl_trim[@]}" \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
    --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-ftp --disable-file --disable-manual \
    --without-zlib --without-brotli --without-zstd --without-libpsl --without-nghttp2 \
    --without-libidn2 --without-librtmp --without-libssh2 --without-libgsasl \
    --without-ca-bundle --without-ca-path \
    --enable-sspi \
    CC="$arch-w64-mingw32-gcc-win32" AR="$arch-w64-mingw32-gcc-ar-win32" \
    curl_disallow_inet_pton=yes curl_disallow_inet_ntop=yes \
    RANLIB="$arch-w64-mingw32-gcc-ranlib-win32" CFLAGS="$(c_library_cflags "$arch") $(prefix_map "$arch")" \
    LIBS=-lcrypt32
  # configure quietly drops a TLS library it cannot link; this build is useless without it.
  if ! grep -q '^#define USE_OPENSSL 1' lib/curl_config.h; then
    echo "libcurl was configured without OpenSSL" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  # Configured without link-time optimisation, which would make each of configure's many test
  # links an optimising one (minutes on a small machine); the library itself is compiled with it.
  sed -i "s|^CFLAGS = |CFLAGS = $lto_cflags |" lib/Makefile
  grep -q "^CFLAGS = $lto_cflags " lib/Makefile || { echo "libcurl's lib/Makefile has no CFLAGS line" >&2; exit 1; }
  step "$log" make -j"$jobs" -C lib
  step "$log" make -C lib install
  step "$log" make -C include install
  mkdir -p "$out/licenses"
  cp COPYING "$out/licenses/curl.txt"
  cd "$here"
}

# jsoncpp gets a patch of ours: no C++ streams in what the program links (patches/, where the
# patch says why), the stream interface left out (JSONCPP_NO_STREAMS).
build_jsoncpp() {
  local arch=$1 out=$2 work=$3 log=$3/jsoncpp.log
  cp -a "$(source_tree libjsoncpp)" "$work/jsoncpp"
  step "$log" patch -p1 -d "$work/jsoncpp" -i "$here/patches/jsoncpp-no-streams.patch"
  step "$log" cmake -S "$work/jsoncpp" -B "$work/jsoncpp-build" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$(target_cflags "$arch") $(prefix_map "$arch") -DNDEBUG -DJSONCPP_NO_STREAMS" \
    -DCMAKE_INSTALL_PREFIX="$out" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_EXAMPLE=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON \
    -DJSONCPP_WITH_CMAKE_PACKAGE=OFF
  step "$log" cmake --build "$work/jsoncpp-build" -j"$jobs"
  step "$log" cmake --install "$work/jsoncpp-build"
  mkdir -p "$out/licenses"
  cp "$work/jsoncpp/LICENSE" "$out/licenses/jsoncpp.txt"
}

# Two runs at once (two clones on one machine) would share the source and work folders.
mkdir -p "$cache"
exec 8>"$cache/.lock"
flock 8

for pkg in openssl curl libjsoncpp; do fetch_source "$pkg"; done
log "sources: openssl ${version[openssl]}, curl ${version[curl]}, jsoncpp ${version[libjsoncpp]}"

for arch in "${archs[@]}"; do
  out=$(result_dir "$arch")
  if [ -f "$out/.complete" ]; then
    log "$arch: reusing $out"
  else
    work=$cache/work/$arch
    rm -rf "$out" "$work"
    mkdir -p "$out" "$work"
    total=$SECONDS
    t=$SECONDS; build_openssl "$arch" "$out" "$work"; log "$arch: OpenSSL built in $((SECONDS - t)) s"
    t=$SECONDS; build_curl "$arch" "$out" "$work"; log "$arch: libcurl built in $((SECONDS - t)) s"
    t=$SECONDS; build_jsoncpp "$arch" "$out" "$work"; log "$arch: jsoncpp built in $((SECONDS - t)) s"
    printf 'openssl %s\ncurl %s\njsoncpp %s\n' \
      "${version[openssl]}" "${version[curl]}" "${version[libjsoncpp]}" >"$out/versions.txt"
    touch "$out/.complete"
    rm -rf "$work"
    log "$arch: done in $((SECONDS - total)) s -> $out"
  fi
  ln -sfn "$(basename "$out")" "$cache/$arch"
done
