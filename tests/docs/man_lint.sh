#!/usr/bin/env bash
# mandoc's lint over the pages, down to its style messages. The only ones
# let through, but for a French date, say that this machine lacks, or has not indexed, a page that
# the pages refer to (no manpages-dev, no section 2 and 3): a fact about the
# machine, not about the pages.
# Then every quoted text (.Dq) must come out
# whole under mandoc and groff: mdoc reads a word of it such as No or Ns as a
# macro unless the text is in quotes.
set -uo pipefail
# mandoc reads only English dates; a French page's date, as a French reader
# writes it (21 décembre 2026), it shows as it is, which is what is meant.
french_date='WARNING: cannot parse date, using it verbatim: (Dd )?[1-9][0-9]? (janvier|f\\\[u00E9\]vrier|mars|avril|mai|juin|juillet|ao\\\[u00FB\]t|septembre|octobre|novembre|d\\\[u00E9\]cembre) [0-9]{4}$'
messages=$(mandoc -Tlint -W style "$@" 2>&1 |
    grep -v -e 'outdated mandoc.db lacks' -e 'STYLE: referenced manual not found' |
    grep -v -E "$french_date")
if [ -n "$messages" ]; then
    echo "$messages"
    exit 1
fi

# A page as plain text on one line, blanks squeezed.
flat() { # <formatter> <page>
    case $1 in
        mandoc) mandoc -Tascii "$2" ;;
        groff) groff -mdoc -Tascii -P-cbou "$2" 2>/dev/null ;;
    esac | tr -s ' \n' '  '
}
formatters=(mandoc)
command -v groff >/dev/null && formatters+=(groff)
failed=0
for page; do
    for formatter in "${formatters[@]}"; do
        text=$(flat "$formatter" "$page")
        while IFS= read -r quoted; do
            quoted=${quoted#\"}
            quoted=${quoted%%\"*}
            if [[ $text != *"$quoted"* ]]; then
                echo "$page: under $formatter, the quoted text \"$quoted\" does not come out whole"
                failed=1
            fi
        done < <(sed -n -E 's/^\.(Pq )?Dq (.*[^ .,;:])( [.,;:])?$/\2/p' "$page")
    done
done
((failed)) && exit 1
echo "lint-clean: $*"
