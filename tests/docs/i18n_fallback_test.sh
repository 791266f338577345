#!/usr/bin/env bash
# Without gettext.sh, lib/i18n.bash's own eval_gettext and eval_ngettext
# give what gettext.sh's give in English: each $name and ${name} replaced,
# any other dollar ($?, a lone $) left as it is, nothing else expanded.
#   tests/docs/i18n_fallback_test.sh
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v gettext.sh >/dev/null || { echo "no gettext.sh to compare with"; exit 77; }

cases=(
    'plain words'
    'a $n b ${who} c'
    '$? is $status'
    'unset: [$nope], a lone $, and at the end $'
    'no expansion: $(echo hi) `echo hi` ${who:-x} $1'
    "quotes ' and \" and \\ stay"
)
# shellcheck disable=SC2016  # the texts are for eval_gettext
run() { # <gettext.sh|fallback> <text>
    local text=$2
    env -i PATH="$([ "$1" = fallback ] && echo /nonexistent || echo "$PATH")" \
        text="$text" top="$top" /bin/bash -c '
        source "$top/lib/i18n.bash"
        n=3 who="le père" status=137
        eval_gettext "$text"; printf "|"
        eval_ngettext "one: $text" "many: $text" "$n"'
}
failed=0
for text in "${cases[@]}"; do
    want=$(run gettext.sh "$text") got=$(run fallback "$text")
    if [ "$want" != "$got" ]; then
        printf 'for %s\n  gettext.sh: %s\n  fallback:   %s\n' "$text" "$want" "$got"
        failed=1
    fi
done
exit $failed
