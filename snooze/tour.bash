# shellcheck shell=bash
# The snooze part of ./tour: an alarm, and the handler that ends the process.
# shellcheck disable=SC2154  # bin, here, tour_*: set by ./tour and tools/tour-lib.bash

part_snooze() {
    tour_heading "snooze: one message, an alarm in 2 s, and SIGALRM's handler ends the process with status 0."
    tour_ask snooze "snooze 2 arms an alarm for 2 s and waits. How will it end?" \
        "SIGALRM kills it: \$? is 142, 128 + 14" \
        "its handler ends it: \$? is 0" \
        "it never ends: the alarm only wakes it up"
    tour_typed "$shown/snooze/snooze" 2
    local start ms
    start=$(tour_now)
    tour_run "$shown/snooze/snooze" 2
    ms=$((($(tour_now) - start) / 1000))
    local slept
    printf -v slept '(exit status %d, after %d.%02d s of sleep)' \
        "$tour_status" $((ms / 1000)) $((ms % 1000 / 10))
    tour_say "$slept"
    if ((tour_status == 0 && ms >= 1900)); then
        tour_judge snooze 2 "Its handler, rep_SIGALRM, catches the alarm and calls exit(0), which flushes the output too; without a handler, SIGALRM's default action would have killed it, and \$? would be 142."
    elif ((tour_status > 128)); then
        tour_say "(killed by signal $((tour_status - 128)), SIG$(kill -l $((tour_status - 128))), before its alarm)"
        tour_unjudged snooze "a signal ended snooze before its alarm came"
    else
        tour_unjudged snooze "snooze ended with status $tour_status"
    fi
    try_it "$(prog snooze) 5; or $(prog snooze) 0, which arms no alarm and waits until Ctrl+C."
}
