#!/usr/bin/env bash
# The install rule and the systemd unit it installs.
#   install_test.sh stage BUILD STAGING   installs BUILD into STAGING (cmake --install --prefix), checks
#                                         what is there, and runs the installed program on the
#                                         installed example releases file
#   install_test.sh unit STAGING          checks the installed unit with systemd-analyze (skips, exit
#                                         77, where there is none)
#   install_test.sh server-only SOURCE WORK  builds SOURCE with -DSTUB_BUILD_SERVER_ONLY=ON in WORK and
#                                         installs it: stub-server and nothing of the stub's window,
#                                         tests or benchmark; install-deps.sh --server names no
#                                         window toolkit, display, browser or Wine
set -euo pipefail
action=$1

case "$action" in
  stage)
    build=$2 staging=$3
    rm -rf "$staging"
    cmake --install "$build" --prefix "$staging" >"$staging.log" 2>&1 || { cat "$staging.log" >&2; exit 1; }
    for file in bin/stub-server share/doc/stub-server/releases.example.json share/doc/stub-server/server.md \
                lib/systemd/system/stub-server.service; do
      [ -f "$staging/$file" ] || { echo "not installed: $file" >&2; exit 1; }
    done
    [ -x "$staging/bin/stub-server" ] || { echo "bin/stub-server is not executable" >&2; exit 1; }
    # Nothing but the server: no stub, no test program, no library.
    unexpected=$(cd "$staging" && find . -type f | grep -v -e '^./bin/stub-server$' -e '^./share/doc/stub-server/' \
                 -e '^./lib/systemd/system/stub-server.service$' || true)
    [ -z "$unexpected" ] || { echo "installed beyond the server: $unexpected" >&2; exit 1; }
    grep -q "^ExecStart=$staging/bin/stub-server " "$staging/lib/systemd/system/stub-server.service" ||
      { echo "the unit does not start the installed program" >&2; exit 1; }
    "$staging/bin/stub-server" --version | grep -q '^stub-server [0-9]' || { echo "--version says nothing" >&2; exit 1; }
    # The installed program serves the installed example (whose mirrors are not hosts to fetch).
    log=$staging/run.log
    "$staging/bin/stub-server" --listen-http 127.0.0.1:0 --releases "$staging/share/doc/stub-server/releases.example.json" \
      --database "sqlite:$staging/reports.db" --no-mirror-checks >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 200); do grep -q "listening on 127.0.0.1:" "$log" && break; sleep 0.1; done
    port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)
    answer=$(curl -sS --max-time 20 "http://127.0.0.1:$port/client.php?p=win10&x=64&d=1" || true)
    kill -TERM "$pid"
    wait "$pid" || { cat "$log" >&2; exit 1; }
    case "$answer" in
      *5d41402abc4b2a76b9719d911017c592*) ;;
      *) echo "no answer from the example releases file: $answer" >&2; cat "$log" >&2; exit 1 ;;
    esac
    echo "installed into $staging and served the example"
    ;;
  unit)
    staging=$2
    unit=$staging/lib/systemd/system/stub-server.service
    if ! command -v systemd-analyze >/dev/null; then
      echo "systemd-analyze is not installed (Debian's systemd package): the unit is not checked"
      exit 77
    fi
    # verify prints what it ignores and still exits 0: any line is a fault.
    found=$(systemd-analyze verify "$unit" 2>&1) || { echo "$found" >&2; exit 1; }
    [ -z "$found" ] || { echo "$found" >&2; exit 1; }
    # The hardening as systemd rates it: 2.0 of 10 at most ("OK").
    systemd-analyze security --offline=yes --threshold=20 "$unit" >"$staging.security" 2>&1 ||
      { cat "$staging.security" >&2; exit 1; }
    tail -n 1 "$staging.security"
    ;;
  server-only)
    source=$2 work=$3
    rm -rf "$work"
    mkdir -p "$work"
    deps=$(bash "$source/scripts/install-deps.sh" --server --print)
    if echo "$deps" | grep -E -i 'gtk|x11|xvfb|xauth|chromium|wine|mingw|postgresql$|gtest|clang'; then
      echo "install-deps.sh --server names more than a server host needs" >&2
      exit 1
    fi
    cmake -S "$source" -B "$work/build" -DSTUB_BUILD_SERVER_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
    if grep -E -i 'gtk|pangocairo|x11' "$work/build/CMakeCache.txt" | grep -v -i '^//' | grep -q -i 'found'; then
      echo "the server-only build looked for the window toolkit" >&2
      exit 1
    fi
    cmake --build "$work/build" -j 2 >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
    built=$(find "$work/build" -type f -perm -u+x -name '*' ! -name '*.so*' ! -path '*/CMakeFiles/*' | sed "s|$work/build/||")
    [ "$built" = "server/stub-server" ] || { echo "the server-only build made more programs: $built" >&2; exit 1; }
    cmake --install "$work/build" --prefix "$work/staging" >"$work/install.log" 2>&1 ||
      { cat "$work/install.log" >&2; exit 1; }
    "$work/staging/bin/stub-server" --version
    ;;
  *) echo "usage: $0 stage BUILD STAGING | unit STAGING | server-only SOURCE WORK" >&2; exit 2 ;;
esac
