#!/bin/sh
# Checks the manual pages: each must format without a single groff warning or
# error and document every option of its program's option table (for
# python3 -m ibcc.dask, the long options of its argument parser), and sibcc's
# page must be a redirect to ibcc's. Argument: the project's root directory.
root=${1:?usage: check_manpage.sh PROJECT_ROOT}
page=$root/docs/ibcc.1
labels_page=$root/docs/ibcc-labels.1
dask_page=$root/docs/ibcc-dask.1
status=0

if ! command -v groff >/dev/null 2>&1; then
  echo "SKIPPED: groff is not installed (Debian package groff-base), so $page was not checked"
  exit 0
fi

# A page that groff formats without a word.
check_renders() {
  if ! messages=$(groff -ww -man -z "$1" 2>&1); then
    echo "FAIL: groff -ww -man -z $1 failed"
    status=1
  fi
  if [ -n "$messages" ]; then
    echo "FAIL: groff -ww -man -z $1 printed:"
    printf '%s\n' "$messages"
    status=1
  fi
}

# Every name (argument 3 on: the names found in table file $2) appears as
# --name in page $1.
check_documented() {
  page_=$1
  table=$2
  shift 2
  if [ "$#" -eq 0 ]; then
    echo "FAIL: found no option names in $table"
    status=1
  fi
  for name in "$@"; do
    escaped=$(printf '%s' "$name" | sed 's/-/\\\\-/g')
    if ! grep -q -- "\\\\-\\\\-$escaped" "$page_"; then
      echo "FAIL: option --$name is not documented in $page_"
      status=1
    fi
  done
}

check_renders "$page"
# shellcheck disable=SC2046 # one name per word
check_documented "$page" "$root/paramdefs.cpp" \
  $(sed -n 's/^ *{"\([a-z0-9-]*\)",.*/\1/p' "$root/paramdefs.cpp")
if [ "$(cat "$root/docs/sibcc.1")" != ".so man1/ibcc.1" ]; then
  echo "FAIL: $root/docs/sibcc.1 must hold exactly the line .so man1/ibcc.1"
  status=1
fi
if ! grep -qx 'ibcc, sibcc \\- .*' "$page"; then
  echo "FAIL: the NAME line of $page must list ibcc and sibcc"
  status=1
fi

check_renders "$labels_page"
# shellcheck disable=SC2046
check_documented "$labels_page" "$root/ibcc-labels/Options.cpp" \
  $(sed -n 's/^ *{"\([a-z-]*\)", [a-z_]*_argument.*/\1/p' "$root/ibcc-labels/Options.cpp")

check_renders "$dask_page"
# shellcheck disable=SC2046
check_documented "$dask_page" "$root/python/ibcc/_dask_cli.py" \
  $(sed -n 's/.*add_argument(.*"--\([a-z-]*\)".*/\1/p' "$root/python/ibcc/_dask_cli.py")

[ "$status" -eq 0 ] && echo "ok: $page $labels_page $dask_page"
exit "$status"
