#!/usr/bin/env bash
# Checks the release programs as a publisher would ship them, after scripts/test-windows.sh has
# built them (build-win64-release/, build-win32-release/):
#  - each is rebuilt from a copy of the sources in another folder, later, with the same settings,
#    and must come out byte for byte the same;
#  - each is within the size budget (scripts/size_report.py), carries the version resource of its
#    settings and has the third-party notices beside it;
#  - each is signed by scripts/sign-release.sh with keys made here: x64 from a PKCS#12 file with a
#    time stamp from a loopback time-stamp server, x86 from a PKCS#11 token (SoftHSM); the
#    password and the PIN must never show in any process's command line, the scripts' output or
#    the build folders; removing the signature gives back the unsigned bytes;
#  - the signing script refuses, and leaves no output, for a wrong password, a PIN inside the key
#    URI, a key other than the pinned one, a signature osslsigncode does not trust, and one the
#    program's own check does not accept.
#   scripts/check-release.sh [x64|x86|all]      (default: all)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

want=${1:-all}
archs=()
[ "$want" != x86 ] && archs+=(x64)
[ "$want" != x64 ] && archs+=(x86)
jobs=$(nproc 2>/dev/null || echo 2)

status=0
summary=()
pass() { summary+=("ok: $*"); }
flunk() { summary+=("FAILED: $*"); status=1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/check-release.XXXXXX")
tsa_pid=""
cleanup() {
  [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build_of() { case "$1" in x64) echo build-win64-release ;; x86) echo build-win32-release ;; esac; }
preset_of() { case "$1" in x64) echo windows-x64-release ;; x86) echo windows-x86-release ;; esac; }
triple_of() { case "$1" in x64) echo x86_64-w64-mingw32 ;; x86) echo i686-w64-mingw32 ;; esac; }

# ---- Reproduced builds ---------------------------------------------------------------------
# The sources as they are (also uncommitted changes), copied elsewhere without any build folder.
mkdir -p "$work/src"
tar -C "$here" --exclude=./build --exclude='./build-*' -c . | tar -x -C "$work/src"
for arch in "${archs[@]}"; do
  build=$(build_of "$arch")
  exe=$build/src/app/download-stub.exe
  if [ ! -f "$exe" ]; then
    flunk "$arch: no release program $exe (scripts/test-windows.sh builds it)"
    continue
  fi
  # Up to date with the sources first (a commit since its build changes its time stamps).
  cmake --build "$build" -j "$jobs" >"$work/build-$arch.log" 2>&1 || { tail -n 30 "$work/build-$arch.log"; flunk "$arch: $build does not build"; continue; }
  # The same settings as the first build, read from its cache.
  settings=()
  while IFS= read -r line; do
    settings+=("-D${line%%=*}=${line#*=}")
  done < <(grep -E '^STUB_(ENDPOINTS|HELP_URL|CA_BUNDLE|INSTALLER_SIGNERS|VERSION|PUBLISHER|PRODUCT_NAME|WINDOWS_DEPS):' \
             "$build/CMakeCache.txt" | sed -E 's/^([A-Z_]+):[A-Z]+=/\1=/')
  t=$SECONDS
  again=$work/again-$arch
  if cmake -S "$work/src" -B "$again" --preset "$(preset_of "$arch")" "${settings[@]}" >"$work/again-$arch.log" 2>&1 &&
     cmake --build "$again" -j "$jobs" >>"$work/again-$arch.log" 2>&1; then
    if cmp -s "$exe" "$again/src/app/download-stub.exe"; then
      pass "$arch: rebuilt in another folder in $((SECONDS - t)) s, byte-identical: $(sha256sum "$exe" | cut -c1-64)"
    else
      flunk "$arch: the rebuild in another folder differs from $exe"
      cmp "$exe" "$again/src/app/download-stub.exe" | head -3 || true
    fi
  else
    tail -n 30 "$work/again-$arch.log"
    flunk "$arch: the rebuild in another folder failed"
  fi

  # Size against the budget.
  if python3 scripts/size_report.py "$exe"; then
    pass "$arch: within the size budget ($(stat -c %s "$exe") bytes)"
  else
    flunk "$arch: over the size budget or links a test seam"
  fi

  # The version resource says what the settings say.
  cache_value() { grep -E "^$1:" "$build/CMakeCache.txt" | sed -E 's/^[A-Z_]+:[A-Z]+=//'; }
  rc=$("$(triple_of "$arch")-windres" -i "$exe" -O rc 2>/dev/null || true)
  version=$(cache_value STUB_VERSION)
  missing=()
  for expect in "FILEVERSION ${version//./, }" "VALUE \"CompanyName\", \"$(cache_value STUB_PUBLISHER)\"" \
                "VALUE \"ProductName\", \"$(cache_value STUB_PRODUCT_NAME)\"" "VALUE \"FileVersion\", \"$version\"" \
                "VALUE \"OriginalFilename\", \"download-stub.exe\"" "VALUE \"LegalCopyright\", \"Copyright (C) "; do
    grep -qF "$expect" <<<"$rc" || missing+=("$expect")
  done
  if [ ${#missing[@]} -eq 0 ]; then pass "$arch: version resource $version"; else flunk "$arch: version resource lacks ${missing[*]}"; fi

  notices=$build/src/app/THIRD-PARTY-NOTICES.txt
  if [ -f "$notices" ] && grep -q "Apache License" "$notices" && grep -q "COPYRIGHT AND PERMISSION NOTICE" "$notices" &&
     grep -qi "jsoncpp" "$notices" && grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$notices" && grep -qi "mingw-w64" "$notices"; then
    pass "$arch: third-party notices ($(stat -c %s "$notices") bytes)"
  else
    flunk "$arch: third-party notices missing or incomplete ($notices)"
  fi
done

# ---- Signing -------------------------------------------------------------------------------
keys=$work/keys
mkdir -p "$keys"
(
  cd "$keys"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >tsa.ext
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Release Check Root" -keyout ca.key -out ca.pem
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Other Root" -keyout other-ca.key -out other-ca.pem
  for name in signer other tsa; do
    openssl req -newkey rsa:2048 -nodes -subj "/CN=Release Check $name" -keyout "$name.key" -out "$name.csr"
    ext=signer.ext
    [ "$name" = tsa ] && ext=tsa.ext
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile "$ext" -out "$name.pem"
  done
  # The secrets: long random texts, so that finding one anywhere can only mean it leaked.
  printf 'password-%s\n' "$(openssl rand -hex 16)" >password
  printf '%s\n' "$(openssl rand -hex 8)" >pin
  printf 'wrong-%s\n' "$(openssl rand -hex 16)" >wrong-password
  openssl pkcs12 -export -inkey signer.key -in signer.pem -passout file:password -out signer.p12
  openssl pkcs12 -export -inkey other.key -in other.pem -passout file:password -out other.p12
) >"$work/keys.log" 2>&1 || { cat "$work/keys.log"; flunk "test keys could not be made"; }
password=$(head -n1 "$keys/password")
pin_secret=$(head -n1 "$keys/pin")
key_pin=$(openssl x509 -in "$keys/signer.pem" -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r | cut -c1-64)
other_pin=$(openssl x509 -in "$keys/other.pem" -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r | cut -c1-64)

# The token: SoftHSM with its own store here. Only this setup names the (throwaway) PIN on a
# command line, before any signing starts.
softhsm=/usr/lib/softhsm/libsofthsm2.so
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$SOFTHSM2_CONF"
if [ -r "$softhsm" ] && openssl pkcs8 -topk8 -nocrypt -in "$keys/signer.key" -out "$keys/signer.p8" &&
   softhsm2-util --init-token --free --label release-check --pin "$pin_secret" --so-pin "$(openssl rand -hex 8)" >/dev/null &&
   softhsm2-util --import "$keys/signer.p8" --token release-check --label signer --id 01 --pin "$pin_secret" >/dev/null; then
  have_token=yes
else
  have_token=no
  flunk "no PKCS#11 token (softhsm2 and libengine-pkcs11-openssl, scripts/install-deps.sh)"
fi
rm -f "$keys/signer.p8"

# The time-stamp server: RFC 3161 answers made by openssl ts, on 127.0.0.1.
cat >"$keys/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $keys/tsa.serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
echo 01 >"$keys/tsa.serial"
python3 - "$keys" >"$work/tsa.port" 2>"$work/tsa.log" <<'EOF' &
import http.server, os, subprocess, sys, tempfile
keys = sys.argv[1]
class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as t:
            with open(os.path.join(t, "query"), "wb") as f:
                f.write(query)
            ok = subprocess.run(["openssl", "ts", "-reply", "-config", keys + "/tsa.cnf",
                                 "-queryfile", t + "/query", "-inkey", keys + "/tsa.key",
                                 "-signer", keys + "/tsa.pem", "-out", t + "/reply"],
                                capture_output=True).returncode == 0
            reply = open(t + "/reply", "rb").read() if ok else b""
        self.send_response(200 if ok else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
tsa_pid=$!
for _ in $(seq 300); do [ -s "$work/tsa.port" ] && break; sleep 0.1; done
[ -s "$work/tsa.port" ] || { cat "$work/tsa.log"; flunk "the time-stamp server did not start"; }
tsa_url="http://127.0.0.1:$(cat "$work/tsa.port")/"

# The signature check the script uses: the Linux build's.
check=$here/build/linux/tools/signature_check/stub-signature-check
if [ ! -x "$check" ]; then
  cmake --preset linux >/dev/null && cmake --build --preset linux -j "$jobs" --target stub-signature-check >/dev/null
fi
export STUB_SIGNATURE_CHECK=$check

# sign <log> <env assignments...> -- IN OUT: runs the signing script while another process reads
# every process's command line as fast as it can; a secret seen there is reported in <log>.sampled.
# The sampler reads the secrets from their files, so its own command line holds none.
sign() {
  local log=$1
  shift
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  python3 - "$keys/password" "$keys/pin" "$work/stop" >"$log.sampled" <<'EOF' &
import os, sys
secrets = [open(path, "rb").readline().strip() for path in sys.argv[1:3]]
stop = sys.argv[3]
seen, rounds = set(), 0
while not os.path.exists(stop):
    rounds += 1
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
        except OSError:
            continue
        if any(s in line for s in secrets):
            seen.add(line.replace(b"\0", b" ").decode(errors="replace"))
print("rounds %d" % rounds)
for line in seen:
    print("SEEN " + line)
EOF
  local sampler=$! rc=0
  sleep 0.2
  if [ "${1:-}" = --control ]; then
    sh -c 'sleep 0.3' control "$password" || rc=$?  # a secret on a command line, to be seen
  else
    env "${envs[@]}" bash scripts/sign-release.sh "$@" >"$log" 2>&1 || rc=$?
  fi
  touch "$work/stop"
  wait "$sampler" || true
  rm -f "$work/stop"
  return "$rc"
}

leaks() {  # the secrets anywhere they must not be: logs, sampled command lines, build folders
  grep -rlF -e "$password" -e "$pin_secret" "$work"/*.log "$work"/*.sampled build-win64-release build-win32-release \
    2>/dev/null | while read -r f; do echo "$f"; done
  grep -h "^SEEN" "$work"/*.sampled 2>/dev/null || true
}

# The sampling sees a secret on a command line when there is one.
sign "$work/control" -- --control
if grep -q "^SEEN" "$work/control.sampled"; then
  pass "the command line sampling sees a secret on a command line"
else
  flunk "the command line sampling missed a secret on a command line"
fi
rm -f "$work/control.sampled"

p12_env=(STUB_SIGN_PKCS12="$keys/signer.p12" STUB_SIGN_PASSWORD_FILE="$keys/password" STUB_SIGN_CAFILE="$keys/ca.pem")
p11_env=(STUB_SIGN_PKCS11_MODULE="$softhsm" "STUB_SIGN_PKCS11_KEY=pkcs11:token=release-check;object=signer;type=private"
         STUB_SIGN_PASSWORD_FILE="$keys/pin" STUB_SIGN_CERTS="$keys/signer.pem" STUB_SIGN_CAFILE="$keys/ca.pem"
         SOFTHSM2_CONF="$SOFTHSM2_CONF")
signed_dir=$work/signed
mkdir -p "$signed_dir"

for arch in "${archs[@]}"; do
  exe=$(build_of "$arch")/src/app/download-stub.exe
  [ -f "$exe" ] || continue
  out=$signed_dir/download-stub-$arch.exe
  if [ "$arch" = x64 ]; then
    how="PKCS#12 key with a time stamp"
    envs=("${p12_env[@]}" STUB_SIGN_TIMESTAMP_URL="$tsa_url" STUB_SIGN_TSA_CAFILE="$keys/ca.pem" STUB_SIGN_KEY_PIN="$key_pin")
  else
    [ "$have_token" = yes ] || continue
    how="PKCS#11 token"
    envs=("${p11_env[@]}" STUB_SIGN_KEY_PIN="$key_pin")
  fi
  t=$SECONDS
  if sign "$work/sign-$arch.log" "${envs[@]}" -- "$exe" "$out"; then
    osslsigncode remove-signature -in "$out" -out "$work/unsigned-$arch.exe" >/dev/null 2>&1 || true
    if ! "$check" "$out" "$key_pin" >/dev/null; then
      flunk "$arch: the signed program fails the signature check"
    elif ! cmp -s "$exe" "$work/unsigned-$arch.exe"; then
      flunk "$arch: the signed program without its signature differs from the unsigned one"
    else
      pass "$arch: signed ($how) and verified in $((SECONDS - t)) s; without the signature it is the unsigned program"
    fi
  else
    cat "$work/sign-$arch.log"
    flunk "$arch: signing ($how) failed"
  fi
done

# Refusals, each with an older file in OUT's place that must stay as it was.
exe=$(build_of "${archs[0]}")/src/app/download-stub.exe
if [ -f "$exe" ]; then
  other_check=$work/other-pin-check
  printf '#!/bin/sh\nexec "%s" "$1" "%s"\n' "$check" "$other_pin" >"$other_check"
  chmod +x "$other_check"
  refusals=(
    "wrong password|STUB_SIGN_PKCS12=$keys/signer.p12 STUB_SIGN_PASSWORD_FILE=$keys/wrong-password STUB_SIGN_CAFILE=$keys/ca.pem"
    "key other than the pinned one|STUB_SIGN_PKCS12=$keys/other.p12 STUB_SIGN_PASSWORD_FILE=$keys/password STUB_SIGN_CAFILE=$keys/ca.pem STUB_SIGN_KEY_PIN=$key_pin"
    "signature osslsigncode does not trust|STUB_SIGN_PKCS12=$keys/signer.p12 STUB_SIGN_PASSWORD_FILE=$keys/password STUB_SIGN_CAFILE=$keys/other-ca.pem"
    "signature the program's own check rejects|STUB_SIGN_PKCS12=$keys/signer.p12 STUB_SIGN_PASSWORD_FILE=$keys/password STUB_SIGN_CAFILE=$keys/ca.pem STUB_SIGNATURE_CHECK=$other_check"
    "time stamp asked for, none to be had|STUB_SIGN_PKCS12=$keys/signer.p12 STUB_SIGN_PASSWORD_FILE=$keys/password STUB_SIGN_CAFILE=$keys/ca.pem STUB_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/"
    "PIN inside the key URI|STUB_SIGN_PKCS11_MODULE=$softhsm STUB_SIGN_PKCS11_KEY=pkcs11:token=release-check;object=signer;pin-value=1 STUB_SIGN_PASSWORD_FILE=$keys/pin STUB_SIGN_CERTS=$keys/signer.pem SOFTHSM2_CONF=$SOFTHSM2_CONF"
  )
  i=0
  for refusal in "${refusals[@]}"; do
    i=$((i + 1))
    name=${refusal%%|*}
    read -r -a envs <<<"${refusal#*|}"
    out=$signed_dir/refused-$i.exe
    echo "older file" >"$out"
    if sign "$work/refusal-$i.log" "${envs[@]}" -- "$exe" "$out"; then
      flunk "signing accepted a $name"
    elif [ "$(cat "$out")" != "older file" ] || ls -A "$signed_dir" | grep -q "^\.refused"; then
      flunk "a refused signing ($name) left an output"
    else
      pass "refused: $name ($(grep -h "^sign-release:" "$work/refusal-$i.log" | head -n1 | cut -c1-90))"
    fi
  done
fi

leaked=$(leaks)
rounds=$(grep -h "^rounds" "$work"/*.sampled | awk '{ n += $2 } END { print n + 0 }')
if [ -n "$leaked" ]; then
  flunk "a secret leaked: $leaked"
else
  pass "no password or PIN in any command line ($rounds samplings of every process), log or build folder"
fi

echo "== release check"
printf '   %s\n' "${summary[@]}"
exit "$status"
