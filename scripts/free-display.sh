#!/usr/bin/env bash
# Prints a display number that no X server here uses: no lock file, no socket in /tmp/.X11-unix
# and none in the abstract namespace, which a chroot or container may share with its host.
for n in $(seq 99 299); do
  [ -e "/tmp/.X$n-lock" ] && continue
  [ -e "/tmp/.X11-unix/X$n" ] && continue
  grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null && continue
  echo "$n"
  exit 0
done
echo "no free X display number" >&2
exit 1
