#!/usr/bin/env bash
# The demo: builds the stub pointed at loopback endpoints, starts the fixture server with a
# configuration answer and a fake installer, and runs the stub in a window (on this display,
# or on a private Xvfb display when there is none). Screenshots and the server's log of the
# requests (event reports decoded) are left in build/demo-run/.
#
# The road it shows: endpoint 0 answers with a maintenance page (a "jsonerror" report, fall-back),
# endpoint 1 lists two installer URLs; the first breaks off midway (a "urlerror" report), the
# second resumes the partial file, the digest matches, the installer runs with the window
# hidden, its file is deleted and the "success" report ends the stub.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh

https_port=47531
http_port=47532
run="$here/build/demo-run"
build="$here/build/demo"
rm -rf "$run"
mkdir -p "$run/home" "$run/certs"

endpoints="https://127.0.0.1:$https_port/client.php;http://127.0.0.1:$http_port/e1/client.php;http://127.0.0.1:$http_port/e2/client.php"
echo "== building the stub for the endpoints $endpoints"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTUB_BUILD_BENCH=OFF \
  "-DSTUB_ENDPOINTS=$endpoints" "-DSTUB_CA_BUNDLE=$run/certs/ca.pem" \
  "-DSTUB_HELP_URL=https://127.0.0.1:$https_port/faq/115.html/" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target download-stub fixture-server fake-installer >/dev/null

server="$build/tools/fixture_server/fixture-server"
stub="$build/src/app/download-stub"
fake="$(find "$build/tests" -name fake-installer -type f -perm -u+x | head -n 1)"

"$server" --make-certs "$run/certs" >/dev/null
"$fake" --make "$run/installer.bin" --run-ms 3000 --marker "$run/installer-ran" --pad $((6 * 1024 * 1024)) --tag demo
md5=$(md5sum "$run/installer.bin" | cut -d' ' -f1)
cat > "$run/routes.json" <<JSON
{ "routes": [
  { "path": "/client.php", "body": "<html><body>maintenance</body></html>", "contentType": "text/html" },
  { "path": "/e1/client.php", "json": {
      "md5": "$md5", "sessionid": "demo-session",
      "url": [ { "u": "http://127.0.0.1:$http_port/mirror-a/Pelkyn_Setup.exe", "c": 0 },
               { "u": "http://127.0.0.1:$http_port/mirror-b/Pelkyn_Setup.exe", "c": 0 } ] } },
  { "path": "/mirror-a/Pelkyn_Setup.exe", "bodyFile": "$run/installer.bin",
    "breakAfterBytes": 2500000, "bytesPerSecond": 1500000 },
  { "path": "/mirror-b/Pelkyn_Setup.exe", "bodyFile": "$run/installer.bin", "bytesPerSecond": 1500000 }
] }
JSON

cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

echo "== fixture server on 127.0.0.1:$https_port (https) and :$http_port (http); requests as they arrive:"
"$server" --https-port "$https_port" --cert "$run/certs/server-chain.pem" --key "$run/certs/server.key" \
  --port "$http_port" --script "$run/routes.json" | tee "$run/server.log" &
server_pid=$!
sleep 0.5

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -screen 0 1280x800x24 -br -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  sleep 1
  echo "== no display: running on Xvfb $DISPLAY"
fi

shot() { import -window root "$run/$1" 2>/dev/null || true; }

echo "== starting the stub (its Downloads folder: $run/home/Downloads)"
HOME="$run/home" "$stub" >"$run/stub.log" 2>&1 &
stub_pid=$!

took_download=0
while kill -0 "$stub_pid" 2>/dev/null; do
  if xdotool search --onlyvisible --pid "$stub_pid" >/dev/null 2>&1; then
    if [ $took_download -eq 0 ] && grep -q "mirror-b" "$run/server.log" 2>/dev/null; then
      sleep 1
      shot screenshot-download.png
      took_download=1
    else
      shot screenshot-end.png   # the last frame with the window shown is the end state
    fi
  fi
  sleep 0.3
done
wait "$stub_pid" && code=0 || code=$?
sleep 0.3

echo
echo "== the stub ended with exit code $code"
echo "== the installer ran: $([ -f "$run/installer-ran" ] && echo yes || echo no)"
echo "== left in the Downloads folder: $(ls -A "$run/home/Downloads" 2>/dev/null | tr '\n' ' ')"
echo "== reports received:"
grep REPORT "$run/server.log" || echo "(none)"
echo "== screenshots: $run/screenshot-download.png $run/screenshot-end.png"
