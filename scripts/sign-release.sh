#!/usr/bin/env bash
# Signs a release program with Authenticode (SHA-256) through osslsigncode, then checks what it
# wrote twice: with osslsigncode verify, and with the program's own installer signature check
# against the signer's key pin. OUT.exe is only written when both accept it.
#
#   scripts/sign-release.sh IN.exe OUT.exe
#
# The key, from the environment (file names only; no secret is ever an argument of a command):
#   STUB_SIGN_PKCS12          a PKCS#12 file with the key and its certificate, or
#   STUB_SIGN_PKCS11_MODULE   a PKCS#11 module (.so) and
#   STUB_SIGN_PKCS11_KEY      the key's PKCS#11 URI (pkcs11:token=...;object=..., no pin-value)
#   STUB_SIGN_PASSWORD_FILE   file whose first line is the PKCS#12 password or the token's PIN
#   STUB_SIGN_CERTS           PEM certificates, the signer's first, then its chain (needed with
#                             PKCS#11; with PKCS#12 an optional chain to add)
# Optional:
#   STUB_SIGN_TIMESTAMP_URL   RFC 3161 time-stamp server
#   STUB_SIGN_CAFILE          roots osslsigncode verify trusts (default: the system's)
#   STUB_SIGN_TSA_CAFILE      roots of the time-stamp server's certificate, for verify
#   STUB_SIGN_KEY_PIN         the SHA-256 pin the signer's key must have (default: the pin of the
#                             signing certificate's key)
#   STUB_SIGNATURE_CHECK      the signature check command (default: the Linux build's,
#                             build/linux/tools/signature_check/stub-signature-check, built if missing)
#   STUB_SIGN_DESCRIPTION, STUB_SIGN_URL   the signature's program name and link
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "sign-release: $*" >&2; exit 1; }
[ $# -eq 2 ] || { echo "usage: $0 IN.exe OUT.exe" >&2; exit 2; }
in=$1
out=$2
[ -f "$in" ] || fail "no file $in"
[ "$(realpath -m "$in")" != "$(realpath -m "$out")" ] || fail "OUT must differ from IN"
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (scripts/install-deps.sh)"

p12=${STUB_SIGN_PKCS12:-}
module=${STUB_SIGN_PKCS11_MODULE:-}
key=${STUB_SIGN_PKCS11_KEY:-}
secret=${STUB_SIGN_PASSWORD_FILE:-}
certs=${STUB_SIGN_CERTS:-}
if [ -n "$p12" ] && { [ -n "$module" ] || [ -n "$key" ]; }; then
  fail "give STUB_SIGN_PKCS12 or STUB_SIGN_PKCS11_MODULE with STUB_SIGN_PKCS11_KEY, not both"
fi
if [ -z "$p12" ] && { [ -z "$module" ] || [ -z "$key" ]; }; then
  fail "no key: set STUB_SIGN_PKCS12, or STUB_SIGN_PKCS11_MODULE and STUB_SIGN_PKCS11_KEY"
fi
[ -n "$secret" ] || fail "STUB_SIGN_PASSWORD_FILE is not set (the file with the password or PIN)"
[ -r "$secret" ] || fail "cannot read the password file $secret"
[ -z "$p12" ] || [ -r "$p12" ] || fail "cannot read $p12"
[ -z "$certs" ] || [ -r "$certs" ] || fail "cannot read $certs"
case "$key" in *pin-value*|*pin-source*) fail "STUB_SIGN_PKCS11_KEY must not carry the PIN; put it in STUB_SIGN_PASSWORD_FILE" ;; esac
if [ -n "$module" ]; then
  [ -r "$module" ] || fail "cannot read the PKCS#11 module $module"
  [ -n "$certs" ] || fail "with a PKCS#11 key, STUB_SIGN_CERTS names the signer's certificate"
fi

# Scratch space outside the build folder, readable by this user only, gone at the end. It never
# holds a secret: the password file is read by the tools themselves.
umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/sign-release.XXXXXX")
staged=""
trap 'rm -rf "$work"; [ -z "$staged" ] || rm -f "$staged"' EXIT

# The signer's certificate: from the PKCS#12 file (its certificate only; the password is read
# from the file by openssl) or the first of STUB_SIGN_CERTS.
if [ -n "$p12" ]; then
  # A file exported with the older ciphers (RC2, 3DES) needs OpenSSL's legacy provider.
  for legacy in "" -legacy; do
    if openssl pkcs12 -in "$p12" -passin "file:$secret" -nokeys -clcerts $legacy 2>"$work/openssl.err" |
       openssl x509 -out "$work/signer.pem" 2>>"$work/openssl.err"; then
      break
    fi
    rm -f "$work/signer.pem"
  done
  [ -s "$work/signer.pem" ] || fail "cannot read the certificate of $p12 (wrong password?): $(head -n 3 "$work/openssl.err")"
else
  openssl x509 -in "$certs" -out "$work/signer.pem" 2>"$work/openssl.err" ||
    fail "no certificate in $certs: $(cat "$work/openssl.err")"
fi
cert_pin=$(openssl x509 -in "$work/signer.pem" -pubkey -noout | openssl pkey -pubin -outform DER |
  openssl dgst -sha256 -r | cut -c1-64)
pin=${STUB_SIGN_KEY_PIN:-$cert_pin}
pin=$(printf '%s' "$pin" | tr 'A-F' 'a-f')
[[ "$pin" =~ ^[0-9a-f]{64}$ ]] || fail "STUB_SIGN_KEY_PIN is not a SHA-256 digest in hex"
[ "$pin" = "$cert_pin" ] || fail "the signing certificate's key has the pin $cert_pin, not $pin"

args=(sign -h sha256 -readpass "$secret")
if [ -n "$p12" ]; then
  args+=(-pkcs12 "$p12")
  [ -z "$certs" ] || args+=(-ac "$certs")
else
  args+=(-pkcs11module "$module" -key "$key" -certs "$certs")
fi
[ -z "${STUB_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$STUB_SIGN_TIMESTAMP_URL")
[ -z "${STUB_SIGN_DESCRIPTION:-}" ] || args+=(-n "$STUB_SIGN_DESCRIPTION")
[ -z "${STUB_SIGN_URL:-}" ] || args+=(-i "$STUB_SIGN_URL")
args+=(-in "$in" -out "$work/signed.exe")
if ! osslsigncode "${args[@]}" >"$work/sign.log" 2>&1; then
  cat "$work/sign.log" >&2
  fail "osslsigncode could not sign $in"
fi

# Check 1: osslsigncode's own verification (chain to the given roots, digest, time stamp).
verify=(verify -in "$work/signed.exe")
[ -z "${STUB_SIGN_CAFILE:-}" ] || verify+=(-CAfile "$STUB_SIGN_CAFILE")
[ -z "${STUB_SIGN_TSA_CAFILE:-}" ] || verify+=(-TSA-CAfile "$STUB_SIGN_TSA_CAFILE")
if ! osslsigncode "${verify[@]}" >"$work/verify.log" 2>&1; then
  cat "$work/verify.log" >&2
  fail "osslsigncode verify rejects the signed program; $out is not written"
fi
# A time stamp asked for must be there: the signature's RFC 3161 counter-signature attribute.
# osslsigncode 2.5 (Debian 12's) extracts the whole certificate-table entry: an 8-byte
# WIN_CERTIFICATE header (revision 2.0, type PKCS#7), the PKCS#7, then padding to 8 bytes; later
# versions extract the PKCS#7 alone.
has_rfc3161_stamp() {
  local skip=()
  [ "$(od -An -tx1 -j4 -N4 "$1" | tr -d ' \n')" = 00020200 ] && skip=(-offset 8)
  # Padding after the object can end the parse with an error; what was read before it counts.
  { openssl asn1parse -inform DER -in "$1" "${skip[@]}" 2>/dev/null || true; } |
    grep -q ":1\.3\.6\.1\.4\.1\.311\.3\.3\.1$"
}
if [ -n "${STUB_SIGN_TIMESTAMP_URL:-}" ]; then
  if ! osslsigncode extract-signature -in "$work/signed.exe" -out "$work/signature.der" >/dev/null 2>&1 ||
     ! has_rfc3161_stamp "$work/signature.der"; then
    fail "the signed program carries no RFC 3161 time stamp; $out is not written"
  fi
fi

# Check 2: the program's own signature check, as it checks an installer, against the pin.
check=${STUB_SIGNATURE_CHECK:-$here/build/linux/tools/signature_check/stub-signature-check}
if [ -z "${STUB_SIGNATURE_CHECK:-}" ] && [ ! -x "$check" ]; then
  echo "== building the signature check (build/linux)" >&2
  (cd "$here" && cmake --preset linux >/dev/null && cmake --build --preset linux --target stub-signature-check >/dev/null) ||
    fail "could not build the signature check"
fi
[ -x "$check" ] || fail "no signature check at $check"
if ! verdict=$("$check" "$work/signed.exe" "$pin" 2>&1); then
  fail "the program's own signature check rejects the signed program ($verdict); $out is not written"
fi

# Only an accepted file reaches OUT, and whole: moved in from beside it.
staged=$(mktemp "$(dirname "$out")/.$(basename "$out").XXXXXX") || fail "cannot write beside $out"
cp "$work/signed.exe" "$staged"
chmod 644 "$staged"
mv -f "$staged" "$out"
staged=""
echo "signed $out (key pin $pin); osslsigncode verify and the program's own check accept it"
