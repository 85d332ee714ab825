#!/usr/bin/env bash
# The demo: starts stub-server (SQLite) and the fixture server on free loopback ports, builds the
# stub pointed at them, and runs it in a window (on this display, or on a private Xvfb display
# when there is none). Screenshots, the servers' logs and the database are left in
# build/demo-run/; at the end it prints the dashboard's counts and saves a screenshot of the
# dashboard taken by headless Chromium.
#
# The road it shows: endpoint 0 (the fixture server, HTTPS) is under maintenance: it answers the
# configuration request with a maintenance page (a "jsonerror" report, fall-back) and closes
# report connections unanswered, so every report goes on to endpoint 1. Endpoint 1 is
# stub-server: its releases file lists two installer mirrors (the fixture server's); the first
# breaks off midway (a "urlerror" report), the second resumes the partial file, the digest
# matches, the installer runs with the window hidden, its file is deleted and the "success"
# report ends the stub. stub-server stores the three reports with the session it answered.
#
# Everything it starts ends with it, also on Ctrl-C. It exits 0 only when that road was
# travelled to its end and the dashboard shows it, and otherwise with 1 and a line saying what
# was missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh

run="$here/build/demo-run"
build="$here/build/demo"
stub_deadline=180   # seconds the whole road may take before the demo gives up

fail() {
  echo "demo: $*" >&2
  exit 1
}

pids=()
# The stub starts its installer detached from itself, so that one is found by where it lies.
end_programs_from_run() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case "$exe" in "$run"/*) kill "${p#/proc/}" 2>/dev/null || true ;; esac
  done
}
# The dashboard's token is a secret: it stays in a folder of its own outside the build, gone with the demo.
secrets=$(mktemp -d)
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  end_programs_from_run
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$secrets"
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted" >&2; exit 130' INT
trap 'exit 143' TERM

rm -rf "$run"
mkdir -p "$run/home" "$run/certs"

echo "== building stub-server, the fixture server and the stand-in installer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTUB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target stub-server fixture-server fake-installer last-frame >/dev/null
server="$build/tools/fixture_server/fixture-server"
stub_server="$build/server/stub-server"
last_frame="$build/tools/last_frame/last-frame"
fake="$(find "$build/tests" -name fake-installer -type f -perm -u+x | head -n 1)"
[ -x "$server" ] && [ -x "$stub_server" ] && [ -x "$last_frame" ] && [ -n "$fake" ] ||
  fail "the demo's helper programs were not built"
chromium=$(command -v chromium || true)
[ -n "$chromium" ] || fail "chromium is missing (scripts/install-deps.sh installs it)"

"$server" --make-certs "$run/certs" >/dev/null
"$fake" --make "$run/installer.bin" --run-ms 3000 --marker "$run/installer-ran" --pad $((6 * 1024 * 1024)) --tag demo
md5=$(md5sum "$run/installer.bin" | cut -d' ' -f1)
# Endpoint 0 under maintenance, and the two mirrors. Routes are taken in order: reports first.
cat > "$run/routes.json" <<JSON
{ "routes": [
  { "path": "/client.php", "query": "action=downloadapp", "dropConnection": true },
  { "path": "/client.php", "body": "<html><body>maintenance</body></html>", "contentType": "text/html" },
  { "path": "/mirror-a/Pelkyn_Setup.exe", "bodyFile": "$run/installer.bin",
    "breakAfterBytes": 2500000, "bytesPerSecond": 1500000 },
  { "path": "/mirror-b/Pelkyn_Setup.exe", "bodyFile": "$run/installer.bin", "bytesPerSecond": 1500000 }
] }
JSON

# Ports the kernel hands out are free by definition; the server reports which ones it got.
"$server" --https-port 0 --cert "$run/certs/server-chain.pem" --key "$run/certs/server.key" \
  --port 0 --port-file "$run/ports" --script "$run/routes.json" >"$run/server.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 100); do
  [ -f "$run/ports" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the fixture server did not start: $(tail -n 1 "$run/server.log")"
  sleep 0.1
done
[ -f "$run/ports" ] || fail "the fixture server did not report its ports within 10 s"
http_port=$(sed -n 1p "$run/ports")
https_port=$(sed -n 2p "$run/ports")

# stub-server answers from a releases file naming the fixture server's mirrors, in this order.
cat > "$run/releases.json" <<JSON
{
  "default": {
    "name": "demo",
    "md5": "$md5",
    "mirrors": [
      { "url": "http://127.0.0.1:$http_port/mirror-a/Pelkyn_Setup.exe", "c": 0 },
      { "url": "http://127.0.0.1:$http_port/mirror-b/Pelkyn_Setup.exe", "c": 0 }
    ]
  }
}
JSON
(umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$secrets/token")
# The first mirror is broken on purpose for the road shown: no mirror check holds it out.
"$stub_server" --listen-http 127.0.0.1:0 --releases "$run/releases.json" --database "sqlite:$run/reports.db" \
  --dashboard-token-file "$secrets/token" --no-mirror-checks >"$run/stub-server.log" 2>&1 &
stub_server_pid=$!
pids+=("$stub_server_pid")
for _ in $(seq 100); do
  grep -q "listening on 127.0.0.1:" "$run/stub-server.log" 2>/dev/null && break
  kill -0 "$stub_server_pid" 2>/dev/null || fail "stub-server did not start: $(tail -n 1 "$run/stub-server.log")"
  sleep 0.1
done
server_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$run/stub-server.log" | head -n 1)
[ -n "$server_port" ] || fail "stub-server did not listen within 10 s"

endpoints="https://127.0.0.1:$https_port/client.php;http://127.0.0.1:$server_port/client.php;http://127.0.0.1:$http_port/e2/client.php"
echo "== building the stub for the endpoints $endpoints"
cmake -S . -B "$build" "-DSTUB_ENDPOINTS=$endpoints" "-DSTUB_CA_BUNDLE=$run/certs/ca.pem" \
  "-DSTUB_HELP_URL=https://127.0.0.1:$https_port/faq/115.html/" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target download-stub >/dev/null
stub="$build/src/app/download-stub"

echo "== fixture server on 127.0.0.1:$https_port (https) and :$http_port (http), stub-server on :$server_port (http);"
echo "   requests as they arrive:"
tail -n +1 -f --pid="$server_pid" "$run/server.log" | sed -u 's/^/[fixture]     /' &
pids+=("$!")
tail -n +1 -f --pid="$stub_server_pid" "$run/stub-server.log" | sed -u 's/^/[stub-server] /' &
pids+=("$!")

if [ -z "${DISPLAY:-}" ]; then
  n=$(bash scripts/free-display.sh) || fail "no free X display number for Xvfb"
  Xvfb ":$n" -screen 0 1280x800x24 -br -nolisten tcp >"$run/xvfb.log" 2>&1 &
  pids+=("$!")
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start on $DISPLAY: $(tail -n 1 "$run/xvfb.log")"
  echo "== no display: running on Xvfb $DISPLAY"
fi

shot() { import -window root "$run/$1" 2>/dev/null || true; }

echo "== starting the stub (its Downloads folder: $run/home/Downloads)"
HOME="$run/home" "$stub" >"$run/stub.log" 2>&1 &
stub_pid=$!
pids+=("$stub_pid")

watcher_pid=""
took_download=0
started=$SECONDS
while kill -0 "$stub_pid" 2>/dev/null; do
  if [ $((SECONDS - started)) -ge $stub_deadline ]; then
    fail "the stub did not end within $stub_deadline s"
  fi
  if [ -z "$watcher_pid" ]; then
    window=$(xdotool search --onlyvisible --pid "$stub_pid" 2>/dev/null | head -n 1 || true)
    if [ -n "$window" ]; then
      eval "$(xdotool getwindowgeometry --shell "$window")"
      # The last frame that still showed the window, taken when it hides: the state the user
      # saw last.
      "$last_frame" "$X" "$Y" "$WIDTH" "$HEIGHT" "$stub_pid" "$run/screenshot-end.png" &
      watcher_pid=$!
      pids+=("$watcher_pid")
    fi
  fi
  if [ $took_download -eq 0 ] && grep -q "mirror-b" "$run/server.log" 2>/dev/null; then
    sleep 1
    shot screenshot-download.png
    took_download=1
  fi
  sleep 0.2
done
wait "$stub_pid" && code=0 || code=$?
[ -n "$watcher_pid" ] && { wait "$watcher_pid" || true; }
sleep 0.3

echo
echo "== the stub ended with exit code $code"
echo "== the installer ran: $([ -f "$run/installer-ran" ] && echo yes || echo no)"
echo "== left in the Downloads folder: $(ls -A "$run/home/Downloads" 2>/dev/null | tr '\n' ' ')"
echo "== screenshots: $run/screenshot-download.png $run/screenshot-end.png"

# The dashboard, as its user sees it: the page behind the token, and Chromium signed in through
# the form (a page that posts it on load, served on loopback by a fixture server of its own).
printf 'Authorization: Bearer %s\n' "$(cat "$secrets/token")" >"$secrets/header"
dashboard=$(curl -s --max-time 10 -H "@$secrets/header" "http://127.0.0.1:$server_port/dashboard") ||
  fail "the dashboard did not answer"
count() { printf '%s' "$dashboard" | sed -n "s/.*<b id=\"$1\">\([^<]*\)<.*/\1/p" | head -n 1; }
kind() { printf '%s' "$dashboard" | tr -d '\n' | sed 's/<tr>/\n/g' | sed -n "s|^<td>$1</td><td>\([0-9]*\)</td>.*|\1|p" | head -n 1; }
sessions=$(count sessions)
jsonerrors=$(kind jsonerror)
urlerrors=$(kind urlerror)
successes=$(kind success)
echo "== the dashboard: sessions answered ${sessions:-?}, downloaded and started $(count success)," \
  "started from the cache $(count successlocal), failure reports $(count failures), success rate $(count rate)"
echo "   reports by kind: jsonerror ${jsonerrors:-0}, urlerror ${urlerrors:-0}, success ${successes:-0}"
{
  printf '<!DOCTYPE html><html><body onload="document.forms[0].submit()">'
  printf '<form method="post" action="http://127.0.0.1:%s/dashboard/login">' "$server_port"
  printf '<input name="token" value="%s"></form></body></html>' "$(cat "$secrets/token")"
} >"$secrets/sign-in.html"
printf '{ "routes": [ { "path": "/sign-in.html", "bodyFile": "%s", "contentType": "text/html" } ] }\n' \
  "$secrets/sign-in.html" >"$secrets/sign-in.json"
"$server" --port 0 --port-file "$secrets/sign-in-port" --script "$secrets/sign-in.json" >/dev/null 2>&1 &
sign_in_pid=$!
pids+=("$sign_in_pid")
for _ in $(seq 100); do [ -s "$secrets/sign-in-port" ] && break; sleep 0.1; done
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)  # Chromium's sandbox does not run as root
browse() {
  timeout 90 "$chromium" --headless --disable-gpu --no-first-run --hide-scrollbars --virtual-time-budget=5000 \
    --window-size=1000,1400 "--user-data-dir=$secrets/chromium-$1" "${sandbox[@]}" "${@:2}" \
    "http://127.0.0.1:$(sed -n 1p "$secrets/sign-in-port")/sign-in.html" 2>>"$run/chromium.log" || true
}
: >"$run/chromium.log"
browse shot "--screenshot=$run/screenshot-dashboard.png" >/dev/null
# What the browser shows after signing in: the dashboard with the road's session, not the form.
browser_sessions=$(browse dom --dump-dom | sed -n 's/.*<b id="sessions">\([^<]*\)<.*/\1/p' | head -n 1)
kill "$sign_in_pid" 2>/dev/null || true  # the page holds the token: served no longer than needed
echo "== the dashboard's screenshot: $run/screenshot-dashboard.png (Chromium shows ${browser_sessions:-no} sessions)"

[ "$code" -eq 0 ] || fail "the road did not complete: the stub ended with exit code $code"
grep -q "^GET /client.php" "$run/server.log" ||
  fail "the road did not start: the stub asked no endpoint (another copy of it running in this session ends a new one at once)"
grep -q "GET /client.php 200 .* answer" "$run/stub-server.log" ||
  fail "the road did not complete: stub-server gave no configuration answer after the fall-back over endpoint 0"
[ "$jsonerrors" = 1 ] ||
  fail "the road did not complete: stub-server did not store the jsonerror report from the fall-back over endpoint 0"
[ "$urlerrors" = 1 ] ||
  fail "the road did not complete: stub-server did not store the urlerror report from the broken first mirror"
[ -f "$run/installer-ran" ] || fail "the road did not complete: the installer did not run"
[ "$successes" = 1 ] || fail "the road did not complete: stub-server did not store the success report"
[ "$sessions" = 1 ] || fail "the dashboard shows ${sessions:-no} sessions answered, not the one of the road"
[ -z "$(ls -A "$run/home/Downloads" 2>/dev/null)" ] ||
  fail "the road did not complete: the Downloads folder still holds $(ls -A "$run/home/Downloads" | tr '\n' ' ')"
[ -f "$run/screenshot-download.png" ] && [ -f "$run/screenshot-end.png" ] ||
  fail "the road was travelled but a screenshot is missing"
[ -s "$run/screenshot-dashboard.png" ] && [ "$browser_sessions" = 1 ] ||
  fail "the road was travelled but Chromium did not show the dashboard: $(tail -n 3 "$run/chromium.log")"
echo "== the road was travelled to its end"
