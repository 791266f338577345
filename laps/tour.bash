# shellcheck shell=bash
# The laps part of ./tour: the three laps of a main loop.
# shellcheck disable=SC2154  # build, here, tour_*: set by ./tour and lib/tour/

# Its lines went to the terminal, where the tour cannot read them back: it
# counts them in a second run, and says so.
laps_judge() {
    tour_say "$(gettext '(to count the lap lines, the tour runs laps x once more, into a file of its own)')"
    "$typed/laps/laps" x >"$tour_state/laps" 2>/dev/null
    local laps
    laps=$(grep -c '^MAIN : Tour de boucle nO ' "$tour_state/laps")
    case $laps in
        0) tour_judge laps 1 ;;
        1) tour_judge laps 2 ;;
        3) tour_judge laps 3 "$(gettext "main's loop runs three times; the argument is read, but nothing that is written depends on it.")" ;;
        *) tour_unjudged laps "$(eval_ngettext "laps wrote \$laps lap lines" "laps wrote \$laps lap lines" "$laps")" ;;
    esac
}

part_laps() {
    tour_heading "$(gettext 'laps: three numbered laps of the main loop.')"
    tour_ask laps "$(gettext 'laps x: how many lap lines will it write?')" \
        "$(gettext 'none: x is not a number')" "$(gettext 'one')" "$(gettext 'three, whatever the argument')"
    tour_typed "$typed/laps/laps" x
    tour_run "$typed/laps/laps" x
    if ((tour_status != 0)); then
        tour_say "$(eval_gettext "(laps ended with status \$tour_status)")"
        tour_unjudged laps "$(gettext 'laps did not end normally')"
    elif ((!tour_film)); then
        laps_judge
    fi
    local program
    # shellcheck disable=SC2034  # read by eval_gettext
    program=$(prog laps)
    # TRANSLATORS: $program is the command that starts laps, as typed from here.
    try_it "$(eval_gettext "\$program anything: the argument changes nothing.")"
}
