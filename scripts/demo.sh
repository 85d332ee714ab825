#!/usr/bin/env bash
# The demo: starts the fixture server on free loopback ports with a configuration answer and a
# fake installer, builds the stub pointed at those ports, and runs it in a window (on this
# display, or on a private Xvfb display when there is none). Screenshots and the server's log of
# the requests (event reports decoded) are left in build/demo-run/.
#
# The road it shows: endpoint 0 answers with a maintenance page (a "jsonerror" report, fall-back),
# endpoint 1 lists two installer URLs; the first breaks off midway (a "urlerror" report), the
# second resumes the partial file, the digest matches, the installer runs with the window
# hidden, its file is deleted and the "success" report ends the stub.
#
# Everything it starts ends with it, also on Ctrl-C. It exits 0 only when that road was
# travelled to its end, and otherwise with 1 and a line saying what was missing.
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
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  end_programs_from_run
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted" >&2; exit 130' INT
trap 'exit 143' TERM

rm -rf "$run"
mkdir -p "$run/home" "$run/certs"

echo "== building the fixture server and the stand-in installer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTUB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target fixture-server fake-installer last-frame >/dev/null
server="$build/tools/fixture_server/fixture-server"
last_frame="$build/tools/last_frame/last-frame"
fake="$(find "$build/tests" -name fake-installer -type f -perm -u+x | head -n 1)"
[ -x "$server" ] && [ -x "$last_frame" ] && [ -n "$fake" ] || fail "the demo's helper programs were not built"

"$server" --make-certs "$run/certs" >/dev/null
"$fake" --make "$run/installer.bin" --run-ms 3000 --marker "$run/installer-ran" --pad $((6 * 1024 * 1024)) --tag demo
md5=$(md5sum "$run/installer.bin" | cut -d' ' -f1)
# {port} is the server's HTTP port, known once it listens.
cat > "$run/routes.json" <<JSON
{ "routes": [
  { "path": "/client.php", "body": "<html><body>maintenance</body></html>", "contentType": "text/html" },
  { "path": "/e1/client.php", "json": {
      "md5": "$md5", "sessionid": "demo-session",
      "url": [ { "u": "http://127.0.0.1:{port}/mirror-a/Pelkyn_Setup.exe", "c": 0 },
               { "u": "http://127.0.0.1:{port}/mirror-b/Pelkyn_Setup.exe", "c": 0 } ] } },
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

endpoints="https://127.0.0.1:$https_port/client.php;http://127.0.0.1:$http_port/e1/client.php;http://127.0.0.1:$http_port/e2/client.php"
echo "== building the stub for the endpoints $endpoints"
cmake -S . -B "$build" "-DSTUB_ENDPOINTS=$endpoints" "-DSTUB_CA_BUNDLE=$run/certs/ca.pem" \
  "-DSTUB_HELP_URL=https://127.0.0.1:$https_port/faq/115.html/" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target download-stub >/dev/null
stub="$build/src/app/download-stub"

echo "== fixture server on 127.0.0.1:$https_port (https) and :$http_port (http); requests as they arrive:"
tail -n +1 -f --pid="$server_pid" "$run/server.log" &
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
echo "== reports received:"
grep REPORT "$run/server.log" || echo "(none)"
echo "== screenshots: $run/screenshot-download.png $run/screenshot-end.png"

[ "$code" -eq 0 ] || fail "the road did not complete: the stub ended with exit code $code"
grep -q "^GET /client.php" "$run/server.log" ||
  fail "the road did not start: the stub asked no endpoint (another copy of it running in this session ends a new one at once)"
grep -q "REPORT res=failed reason=jsonerror" "$run/server.log" ||
  fail "the road did not complete: no jsonerror report from the fall-back over endpoint 0"
grep -q "REPORT res=failed reason=urlerror" "$run/server.log" ||
  fail "the road did not complete: no urlerror report from the broken first mirror"
[ -f "$run/installer-ran" ] || fail "the road did not complete: the installer did not run"
grep -q "REPORT res=success" "$run/server.log" || fail "the road did not complete: no success report reached the server"
[ -z "$(ls -A "$run/home/Downloads" 2>/dev/null)" ] ||
  fail "the road did not complete: the Downloads folder still holds $(ls -A "$run/home/Downloads" | tr '\n' ' ')"
[ -f "$run/screenshot-download.png" ] && [ -f "$run/screenshot-end.png" ] ||
  fail "the road was travelled but a screenshot is missing"
echo "== the road was travelled to its end"
