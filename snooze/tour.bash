# shellcheck shell=bash
# The snooze part of ./tour: an alarm, and the handler that ends the process.
# shellcheck disable=SC2154  # build, here, tour_*: set by ./tour and lib/tour/

# The run that timeline traces and the tour draws after the part
# (lib/tour/timeline.bash): snooze's one run.
# shellcheck disable=SC2034  # read by lib/tour/timeline.bash
tour_traced_run[snooze]=1

part_snooze() {
    tour_heading "$(gettext "snooze: one message, an alarm in 2 s, and SIGALRM's handler ends the process with status 0.")"
    tour_ask snooze "$(gettext 'snooze 2 arms an alarm for 2 s and waits. How will it end?')" \
        "$(gettext 'SIGALRM kills it: $? is 142, 128 + 14')" \
        "$(gettext 'its handler ends it: $? is 0')" \
        "$(gettext 'it never ends: the alarm only wakes it up')"
    tour_typed "$typed/snooze/snooze" 2
    local start ms
    start=$(tour_now)
    tour_run "$typed/snooze/snooze" 2
    ms=$((($(tour_now) - start) / 1000))
    local slept
    # shellcheck disable=SC2059  # the format is the catalog's
    # TRANSLATORS: a printf format: the exit status, then the seconds slept
    # and their hundredths.
    printf -v slept "$(gettext '(exit status %d, after %d.%02d s of sleep)')" \
        "$tour_status" $((ms / 1000)) $((ms % 1000 / 10))
    tour_say "$slept"
    if ((tour_status == 0 && ms >= 1900)); then
        tour_judge snooze 2 "$(gettext "Its handler, rep_SIGALRM, catches the alarm and calls exit(0), which flushes the output too; without a handler, SIGALRM's default action would have killed it, and \$? would be 142.")"
    elif ((tour_status > 128)); then
        # shellcheck disable=SC2034  # read by eval_gettext
        local number=$((tour_status - 128)) name
        # shellcheck disable=SC2034  # read by eval_gettext
        name=SIG$(kill -l "$number")
        # TRANSLATORS: $number is a signal's number, $name its name, such as SIGTERM.
        tour_say "$(eval_gettext "(killed by signal \$number, \$name, before its alarm)")"
        tour_unjudged snooze "$(gettext 'a signal ended snooze before its alarm came')"
    else
        tour_unjudged snooze "$(eval_gettext "snooze ended with status \$tour_status")"
    fi
    local program
    # shellcheck disable=SC2034  # read by eval_gettext
    program=$(prog snooze)
    # TRANSLATORS: $program is the command that starts snooze, as typed from here.
    try_it "$(eval_gettext "\$program 5; or \$program 0, which arms no alarm and waits until Ctrl+C.")"
}
