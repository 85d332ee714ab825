#!/usr/bin/env sh
# Runs a command in a UTF-8 locale of the tests' own, made once with localedef into FOLDER (the
# machine need not have it installed): Wine takes its ANSI code page and language from it.
#   in-locale.sh FOLDER LOCALE command [arguments...]      (LOCALE such as zh_CN.UTF-8)
set -eu
folder=$1
name=$2
shift 2
mkdir -p "$folder"
# Several tests may ask at once; one of them makes it.
(
  flock 9
  if [ ! -f "$folder/$name/LC_CTYPE" ]; then
    # Warnings about the source's details end localedef with 1; what counts is the result.
    localedef -i "${name%%.*}" -f UTF-8 "$folder/$name" >/dev/null 2>&1 || true
  fi
) 9>"$folder/.lock"
if [ ! -f "$folder/$name/LC_CTYPE" ]; then
  echo "in-locale.sh: cannot make $name in $folder (localedef, locales package)" >&2
  exit 2
fi
exec env LOCPATH="$folder" LANG="$name" LC_ALL="$name" "$@"
