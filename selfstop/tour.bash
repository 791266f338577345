# shellcheck shell=bash
# The selfstop part of ./tour: a process that kills itself, and the output it
# loses.
# shellcheck disable=SC2154  # bin, here, tour_*: set by ./tour and tools/tour-lib.bash

part_selfstop() {
    tour_heading "selfstop: waits 3 s, then kills itself with SIGKILL. Then again through a pipe."
    tour_ask selfstop_status "selfstop ends by sending itself SIGKILL. What will the shell's \$? be?" \
        "0: it ran to its end" "9: the signal's number" "137: 128 + 9, killed by signal 9"
    tour_typed "$shown/selfstop/selfstop"
    tour_run quietly "$shown/selfstop/selfstop"
    local status=$tour_status
    if ((status == 137)); then
        tour_say "(the shell's \$? is $status = 128 + $((status - 128)): selfstop was killed by signal $((status - 128)), SIGKILL; \"... je suis mort\" never came)"
        tour_judge selfstop_status 3 "A process killed by a signal has no exit status of its own: the shell's \$? is then 128 plus the signal's number."
    elif ((status > 128)); then
        tour_say "(the shell's \$? is $status = 128 + $((status - 128)): selfstop was killed by signal $((status - 128)), SIG$(kill -l $((status - 128))), before it could kill itself)"
        tour_unjudged selfstop_status "another signal ended selfstop first"
    else
        tour_say "(exit status $status: SIGKILL did not end it, as happens to the first process of a pid namespace, whose signals to itself the kernel discards)"
        if ((status == 0)); then
            tour_judge selfstop_status 1 "The kernel discards the signals that the first process of a pid namespace sends itself."
        else
            tour_unjudged selfstop_status "selfstop ended with status $status"
        fi
    fi

    tour_ask selfstop_pipe "Now through a pipe, selfstop | cat. How many of its two messages will reach cat?" \
        "none" "the first only" "both"
    tour_typed "$shown/selfstop/selfstop" '|' cat
    tour_run quietly tour_capture "$tour_state/selfstop" "$shown/selfstop/selfstop" 2>/dev/null
    local bytes came=0
    bytes=$(wc -c <"$tour_state/selfstop")
    grep -q '^Je commence' "$tour_state/selfstop" && came=1
    grep -q '^\.\.\. puis je me suicide' "$tour_state/selfstop" && came=$((came + 1))
    if ((bytes == 0)); then
        tour_say "(nothing came through the pipe: both lines were still in selfstop's buffer when SIGKILL ended it)"
    else
        tour_say "($bytes bytes came through the pipe: selfstop's buffer was written out before it ended)"
    fi
    if ((tour_status == 137)); then
        tour_judge selfstop_pipe $((came + 1)) "Into a pipe, stdout is block-buffered: printf only fills the buffer, and SIGKILL ends the process before anything writes it out."
    elif ((tour_status == 0)); then
        tour_judge selfstop_pipe $((came + 1)) "Into a pipe, stdout is block-buffered: printf only fills the buffer. Here SIGKILL did not end selfstop, so it ran to its end, and exit() wrote the buffer out."
    else
        tour_unjudged selfstop_pipe "selfstop ended with status $tour_status, not by its own SIGKILL"
    fi
    try_it "$(prog selfstop) | wc -c (0 bytes); or Ctrl+C during the 3 s."
}
