#!/bin/sh
# Checks the manual page: it must format without a single groff warning or
# error, document every option of the option table (ibcc-labels's page, every
# option of its own table), and sibcc's page must be
# a redirect to it. Argument: the project's root directory.
root=${1:?usage: check_manpage.sh PROJECT_ROOT}
page=$root/docs/ibcc.1
status=0

if ! command -v groff >/dev/null 2>&1; then
  echo "SKIPPED: groff is not installed (Debian package groff-base), so $page was not checked"
  exit 0
fi

if ! messages=$(groff -ww -man -z "$page" 2>&1); then
  echo "FAIL: groff -ww -man -z $page failed"
  status=1
fi
if [ -n "$messages" ]; then
  echo "FAIL: groff -ww -man -z $page printed:"
  printf '%s\n' "$messages"
  status=1
fi

# Every full name in the option table must appear as --name in the page.
names=$(sed -n 's/^ *{"\([a-z0-9-]*\)",.*/\1/p' "$root/paramdefs.cpp")
if [ -z "$names" ]; then
  echo "FAIL: found no option names in $root/paramdefs.cpp"
  status=1
fi
for name in $names; do
  escaped=$(printf '%s' "$name" | sed 's/-/\\\\-/g')
  if ! grep -q -- "\\\\-\\\\-$escaped" "$page"; then
    echo "FAIL: option --$name is not documented in $page"
    status=1
  fi
done

if [ "$(cat "$root/docs/sibcc.1")" != ".so man1/ibcc.1" ]; then
  echo "FAIL: $root/docs/sibcc.1 must hold exactly the line .so man1/ibcc.1"
  status=1
fi
if ! grep -qx 'ibcc, sibcc \\- .*' "$page"; then
  echo "FAIL: the NAME line of $page must list ibcc and sibcc"
  status=1
fi

# ibcc-labels's page: clean, and naming every long option of its table.
labels_page=$root/docs/ibcc-labels.1
messages=$(groff -ww -man -z "$labels_page" 2>&1) || status=1
if [ -n "$messages" ]; then
  echo "FAIL: groff -ww -man -z $labels_page printed:"
  printf '%s\n' "$messages"
  status=1
fi
labels_names=$(sed -n 's/^ *{"\([a-z-]*\)", [a-z_]*_argument.*/\1/p' "$root/include/labels/Options.cpp")
if [ -z "$labels_names" ]; then
  echo "FAIL: found no option names in $root/include/labels/Options.cpp"
  status=1
fi
for name in $labels_names; do
  escaped=$(printf '%s' "$name" | sed 's/-/\\\\-/g')
  if ! grep -q -- "\\\\-\\\\-$escaped" "$labels_page"; then
    echo "FAIL: option --$name is not documented in $labels_page"
    status=1
  fi
done

[ "$status" -eq 0 ] && echo "ok: $page $labels_page"
exit "$status"
