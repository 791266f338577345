#!/usr/bin/env bash
# The catalogs of the tools' words: in step with the sources (and the pages'
# with the pages), in each language of po/LINGUAS every entry translated and
# none fuzzy, msgfmt's checks passed, and each translation keeping its
# text's placeholders: the same $names, and the same printf conversions in
# the same order.
#   tests/docs/catalog_test.sh
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in xgettext msgattrib msgexec msgfmt po4a; do
    command -v "$tool" >/dev/null || { echo "no $tool here"; exit 77; }
done
failed=0
fail() {
    echo "$*"
    failed=1
}

"$top/tools/update-po" --check || fail "the templates are not in step with the sources"

for language in $(grep '^[a-z]' "$top/po/LINGUAS"); do
    catalog=$top/po/$language.po
    msgfmt --check -o /dev/null "$catalog" || fail "msgfmt --check refuses $catalog"
    for kind in untranslated only-fuzzy; do
        left=$(msgattrib --"$kind" --no-obsolete "$catalog" | grep -c '^msgid ')
        # The header is an entry of its own, counted once when anything is left.
        ((left == 0)) || fail "po/$language.po: entries $kind: $(msgattrib --"$kind" --no-obsolete "$catalog")"
    done

    # msgexec runs the check once for each entry, the translation on its input.
    # shellcheck disable=SC2016  # for the shell msgexec starts
    mismatches=$(msgexec -i "$catalog" sh -c '
        [ -n "$MSGEXEC_MSGID" ] || exit 0
        marks() { grep -o -e "\$[A-Za-z_][A-Za-z0-9_]*" -e "\${[A-Za-z_][A-Za-z0-9_]*}" | sort -u | tr "\n" " "; }
        conversions() { grep -o "%[-+ 0-9.]*[a-z%]" | tr "\n" " "; }
        text=$(cat)
        if [ "$(printf %s "$MSGEXEC_MSGID" | marks)" != "$(printf %s "$text" | marks)" ] ||
            [ "$(printf %s "$MSGEXEC_MSGID" | conversions)" != "$(printf %s "$text" | conversions)" ]; then
            printf "%s\n  -> %s\n" "$MSGEXEC_MSGID" "$text"
        fi')
    [ -z "$mismatches" ] || fail "po/$language.po: translations that change the placeholders:
$mismatches"
done
exit $failed
