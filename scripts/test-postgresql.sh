#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the storage tests, in a temporary folder (in $TMPDIR, else /tmp),
# reached only through a Unix socket in that folder (no TCP port, so test runs beside each other
# never meet).
#   test-postgresql.sh start STATE [--durable]   starts it; STATE/url then holds the libpq URL
#                                  (--durable: commits reach the disk, as on a real server; the
#                                  tests leave fsync off for speed)
#   test-postgresql.sh stop STATE    stops it and removes its folder
#   test-postgresql.sh restart STATE  stops it (fast: sessions are ended) and starts it again
#   test-postgresql.sh pause STATE   freezes every process of it (SIGSTOP), as a host that stops
#                                  answering; resume STATE lets them go on
# The cluster runs as the calling user; as root (which PostgreSQL refuses) as the postgres user.
set -euo pipefail
action=${1:?start or stop}
state=${2:?state folder}
fsync=off
[ "${3:-}" = --durable ] && fsync=on
bin=/usr/lib/postgresql/15/bin
run=()
if [ "$(id -u)" -eq 0 ]; then
  run=(runuser -u postgres --)
fi

case "$action" in
  start)
    [ -x "$bin/initdb" ] || { echo "PostgreSQL 15 is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
    mkdir -p "$state"
    if [ -f "$state/folder" ]; then "$0" stop "$state" || true; fi
    folder=$(mktemp -d "${TMPDIR:-/tmp}/stub-postgresql.XXXXXX")
    [ ${#run[@]} -eq 0 ] || chown postgres: "$folder"
    echo "$folder" >"$state/folder"
    "${run[@]}" "$bin/initdb" -D "$folder/data" -U postgres -A trust -E UTF8 --locale=C --no-sync >"$folder/initdb.log" 2>&1 ||
      { cat "$folder/initdb.log" >&2; exit 1; }
    "${run[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$folder' -c fsync=$fsync -c max_connections=200" start >/dev/null ||
      { cat "$folder/server.log" >&2; exit 1; }
    echo "postgresql:///postgres?host=$folder&user=postgres" >"$state/url"
    echo "PostgreSQL for the tests at $folder"
    ;;
  stop)
    [ -f "$state/folder" ] || exit 0
    folder=$(cat "$state/folder")
    "${run[@]}" "$bin/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$folder" "$state/folder" "$state/url"
    ;;
  restart)
    folder=$(cat "$state/folder")
    "${run[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -m fast -w -t 60 restart >/dev/null ||
      { cat "$folder/server.log" >&2; exit 1; }
    ;;
  pause|resume)
    folder=$(cat "$state/folder")
    postmaster=$(head -n 1 "$folder/data/postmaster.pid")
    signal=STOP
    [ "$action" = resume ] && signal=CONT
    # The postmaster first, so that it starts no new process while its children are stopped.
    kill -s "$signal" "$postmaster"
    for pid in $(ps -o pid= --ppid "$postmaster"); do kill -s "$signal" "$pid" 2>/dev/null || true; done
    ;;
  *) echo "usage: $0 start|stop|restart|pause|resume STATE [--durable]" >&2; exit 2 ;;
esac
