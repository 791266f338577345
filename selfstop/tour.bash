# shellcheck shell=bash
# The selfstop part of ./tour: a process that kills itself, and the output it
# loses.
# shellcheck disable=SC2154  # build, here, tour_*: set by ./tour and lib/tour/

# The run that timeline traces and the tour draws after the part
# (lib/tour/timeline.bash): selfstop's first, with its $?.
# shellcheck disable=SC2034  # read by lib/tour/timeline.bash
tour_traced_run[selfstop]=1

part_selfstop() {
    tour_heading "$(gettext 'selfstop: waits 3 s, then kills itself with SIGKILL. Then again through a pipe.')"
    tour_ask selfstop_status "$(gettext "selfstop ends by sending itself SIGKILL. What will the shell's \$? be?")" \
        "$(gettext '0: it ran to its end')" "$(gettext "9: the signal's number")" \
        "$(gettext '137: 128 + 9, killed by signal 9')"
    tour_typed "$typed/selfstop/selfstop"
    tour_run quietly "$typed/selfstop/selfstop"
    local status=$tour_status line
    # The texts that quote the shell's $? are printf formats: eval_gettext
    # would take a $ for a name.
    if ((status == 137)); then
        # shellcheck disable=SC2059  # the format is the catalog's
        # TRANSLATORS: a printf format: the status, then the signal's number
        # twice. "... je suis mort" is selfstop's own line: keep it as it is.
        printf -v line "$(gettext "(the shell's \$? is %d = 128 + %d: selfstop was killed by signal %d, SIGKILL; \"... je suis mort\" never came)")" \
            "$status" $((status - 128)) $((status - 128))
        tour_say "$line"
        tour_judge selfstop_status 3 "$(gettext "A process killed by a signal has no exit status of its own: the shell's \$? is then 128 plus the signal's number.")"
    elif ((status > 128)); then
        # shellcheck disable=SC2059  # the format is the catalog's
        # TRANSLATORS: a printf format: the status, the signal's number twice,
        # then its name, such as SIGTERM.
        printf -v line "$(gettext "(the shell's \$? is %d = 128 + %d: selfstop was killed by signal %d, %s, before it could kill itself)")" \
            "$status" $((status - 128)) $((status - 128)) "SIG$(kill -l $((status - 128)))"
        tour_say "$line"
        tour_unjudged selfstop_status "$(gettext 'another signal ended selfstop first')"
    else
        tour_say "$(eval_gettext "(exit status \$status: SIGKILL did not end it, as happens to the first process of a pid namespace, whose signals to itself the kernel discards)")"
        if ((status == 0)); then
            tour_judge selfstop_status 1 "$(gettext 'The kernel discards the signals that the first process of a pid namespace sends itself.')"
        else
            tour_unjudged selfstop_status "$(eval_gettext "selfstop ended with status \$status")"
        fi
    fi

    tour_ask selfstop_pipe "$(gettext 'Now through a pipe, selfstop | cat. How many of its two messages will reach cat?')" \
        "$(gettext 'none')" "$(gettext 'the first only')" "$(gettext 'both')"
    tour_typed "$typed/selfstop/selfstop" '|' cat
    tour_run quietly tour_capture "$tour_state/selfstop" "$typed/selfstop/selfstop" 2>/dev/null
    local bytes came=0
    bytes=$(wc -c <"$tour_state/selfstop")
    grep -q '^Je commence' "$tour_state/selfstop" && came=1
    grep -q '^\.\.\. puis je me suicide' "$tour_state/selfstop" && came=$((came + 1))
    if ((bytes == 0)); then
        tour_say "$(gettext "(nothing came through the pipe: both lines were still in selfstop's buffer when SIGKILL ended it)")"
    else
        tour_say "$(eval_ngettext "(\$bytes bytes came through the pipe: selfstop's buffer was written out before it ended)" \
            "(\$bytes bytes came through the pipe: selfstop's buffer was written out before it ended)" "$bytes")"
    fi
    if ((tour_status == 137)); then
        tour_judge selfstop_pipe $((came + 1)) "$(gettext 'Into a pipe, stdout is block-buffered: printf only fills the buffer, and SIGKILL ends the process before anything writes it out.')"
    elif ((tour_status == 0)); then
        tour_judge selfstop_pipe $((came + 1)) "$(gettext 'Into a pipe, stdout is block-buffered: printf only fills the buffer. Here SIGKILL did not end selfstop, so it ran to its end, and exit() wrote the buffer out.')"
    else
        tour_unjudged selfstop_pipe "$(eval_gettext "selfstop ended with status \$tour_status, not by its own SIGKILL")"
    fi
    local program
    # shellcheck disable=SC2034  # read by eval_gettext
    program=$(prog selfstop)
    # TRANSLATORS: $program is the command that starts selfstop, as typed from here.
    try_it "$(eval_gettext "\$program | wc -c (0 bytes); or Ctrl+C during the 3 s.")"
}
