#!/usr/bin/env bash
# The translated pages as a user meets them: the catalog of each language of
# po/LINGUAS has no paragraph left untranslated or stale; a change to an
# English page makes the French paragraph stale and stops that page, and
# once installed, man shows the French page under a French locale and the
# English one under C.
#   tests/docs/man_french_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for language in $(grep '^[a-z]' "$source/po/LINGUAS"); do
    catalog=$source/po/man/$language.po
    for kind in untranslated only-fuzzy; do
        left=$(msgattrib --"$kind" --no-obsolete "$catalog" | grep -c '^msgid ')
        # The header alone is no entry.
        ((left <= 1)) || fail "po/man/$language.po has $((left - 1)) entries $kind"
    done
    msgfmt --check -o /dev/null "$catalog" || fail "msgfmt --check po/man/$language.po"
done
(cd "$source" && tools/update-po --check >/dev/null 2>&1) ||
    fail "po/man/procdemo-man.pot or po/procdemo.pot is not in step (tools/update-po --check)"

# A change to an English paragraph makes its French one fuzzy in the catalog,
# and that page is no longer written until it is translated again. po4a
# reads the configuration the build wrote, its lists filled in.
config=$build/po/man/po4a.cfg
tree=$work/tree
for name in $(grep '^[a-z]' "$source/PROGRAMS") timeline; do
    mkdir -p "$tree/$name"
    cp "$source/$name/$name.1" "$tree/$name/"
done
mkdir -p "$tree/po"
cp -r "$source/po/man" "$tree/po/man"
sed -i 's/^changes nothing\.$/changes nothing at all./' "$tree/laps/laps.1"
(cd "$tree" && po4a --no-translations "$config" >/dev/null 2>&1)
fuzzy=$(msgattrib --only-fuzzy "$tree/po/man/fr.po" | grep -A2 '^msgid ' | tr -d '\n')
[[ $fuzzy == *"changes nothing at all."* ]] ||
    fail "a changed paragraph of laps.1 does not come out fuzzy: $fuzzy"
mkdir "$tree/out"
(cd "$tree" && po4a --no-update --srcdir "$tree" --destdir "$tree/out" "$config" >/dev/null 2>&1)
[ -f "$tree/out/man/fr/laps.1" ] && fail "po4a wrote the French laps.1 though a paragraph is stale"

DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install"
man=$work/root/usr/share/man
# PROGRAM|FRENCH HEADING|ENGLISH HEADING
pages=("tally|SIGNAUX|ASYNCHRONOUS EVENTS" "pester|AVERTISSEMENTS|CAVEATS"
       "snooze|CODE DE RETOUR|EXIT STATUS" "selfstop|VOIR AUSSI|SEE ALSO"
       "thrice|EXEMPLES D'UTILISATION|EXAMPLES" "laps|CODE DE RETOUR|EXIT STATUS"
       "timeline|Les options sont :|The options are:")
for page in "${pages[@]}"; do
    IFS='|' read -r name french english <<<"$page"
    [ -f "$man/fr/man1/$name.1.gz" ] || fail "no $man/fr/man1/$name.1.gz"
    for way in "LC_ALL=C.UTF-8 LANGUAGE=fr" "LC_ALL=C.UTF-8 LANG=fr_FR.UTF-8 -L fr" "LC_ALL=C"; do
        read -ra words <<<"$way"
        options=() settings=()
        for word in "${words[@]}"; do
            case $word in -L | fr) options+=("$word") ;; *) settings+=("$word") ;; esac
        done
        text=$(env -u LANGUAGE -u LANG "${settings[@]}" MANPATH="$man" MANWIDTH=80 \
            man "${options[@]}" -P cat "$name" 2>&1)
        if [ "$way" = LC_ALL=C ]; then want=$english unwanted=$french; else want=$french unwanted=$english; fi
        if ! grep -qF -- "$want" <<<"$text" || grep -qF -- "$unwanted" <<<"$text"; then
            fail "man $name under $way does not show \"$want\" alone"
            head -n 5 <<<"$text" | sed 's/^/  | /'
        fi
    done
done
((failed)) && exit 1
echo "the French pages show under man in French, the English ones in C; the catalog is complete"
