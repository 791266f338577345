# shellcheck shell=bash
# The laps part of ./tour: the three laps of a main loop.
# shellcheck disable=SC2154  # bin, here, tour_*: set by ./tour and tools/tour-lib.bash

part_laps() {
    tour_heading "laps: three numbered laps of the main loop."
    tour_ask laps "laps x: how many lap lines will it write?" \
        "none: x is not a number" "one" "three, whatever the argument"
    tour_typed "$bin/laps/laps" x
    tour_run tour_capture "$tour_state/laps" "$bin/laps/laps" x
    local laps
    laps=$(grep -c '^MAIN : Tour de boucle nO ' "$tour_state/laps")
    if ((tour_status != 0)); then
        tour_say "(laps ended with status $tour_status, after $laps laps)"
        tour_unjudged laps "laps did not end normally"
    else
        case $laps in
            0) tour_judge laps 1 ;;
            1) tour_judge laps 2 ;;
            3) tour_judge laps 3 "main's loop runs three times; the argument is read, but nothing that is written depends on it." ;;
            *) tour_unjudged laps "laps wrote $laps lap lines" ;;
        esac
    fi
    try_it "$(prog laps) anything: the argument changes nothing."
}
