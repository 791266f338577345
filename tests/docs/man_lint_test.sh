#!/usr/bin/env bash
# The pages' lint judges the pages, not the machine: clean pages pass where
# no other manual is installed, and a real mistake fails wherever it is.
#   tests/docs/man_lint_test.sh PAGE...
set -uo pipefail
lint=$(dirname "$0")/man_lint.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# As on a bare machine: no manual at all to refer to.
if MANPATH=$work/none "$lint" "$@" >"$work/out" 2>&1; then
    echo "ok: the pages are clean with no other manual installed"
else
    echo "FAIL: the pages are not clean with no other manual installed"
    sed 's/^/  | /' "$work/out"
    failed=1
fi

# NAME|SED SCRIPT: a mistake of mandoc's warning or error class, made in the
# last page given.
mistakes=("an unknown macro (error)|s/^\\.Sh NAME/.Sh NAME\\n.Zz/"
          "a section out of order (warning)|/^\\.Sh SEE ALSO/i .Sh SYNOPSIS"
          "an empty paragraph (warning)|/^\\.Sh DESCRIPTION/a .Pp"
          "a misspelled section name (style)|s/^\\.Sh SEE ALSO/.Sh SEE ALOS/")
page=${*: -1}
for mistake in "${mistakes[@]}"; do
    name=${mistake%%|*}
    sed -e "${mistake#*|}" "$page" >"$work/${page##*/}"
    for manpath in "" "$work/none"; do
        if MANPATH=$manpath "$lint" "$work/${page##*/}" >"$work/out" 2>&1; then
            echo "FAIL: a page with $name passes${manpath:+, with no other manual}"
            failed=1
        else
            echo "ok: a page with $name fails${manpath:+, with no other manual}: $(head -n 1 "$work/out")"
        fi
    done
done
exit "$failed"
