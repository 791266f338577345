# shellcheck shell=bash
# lib/tour/start.bash: the checks before the first part, and the
# machinery's set-up (see say.bash).
# shellcheck disable=SC2154,SC2034  # the machinery's state: set and read across lib/tour/
# --- Before the first part -----------------------------------------------------

# Conditions that change a lesson, each said in one line with what to do.
# A part may add its own in NAME_check.
tour_check() { # <part>...
    local sig bits ignored part
    bits=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)
    for sig in INT QUIT; do
        ignored=$((0x$bits >> ($(kill -l "$sig") - 1) & 1))
        if ((ignored)); then
            local keyname=Ctrl+C
            [ "$sig" = QUIT ] && keyname="Ctrl+\\"
            tour_sayf ignored "SIG$sig" "$keyname"
            tour_ignored+=("$sig")
        fi
    done
    ((tour_redirected)) && tour_sayf redirected
    if ((!tour_film)) && ! { : </dev/tty; } 2>/dev/null; then
        tour_sayf no_tty
        tour_film=1
    fi
    ((tour_film)) || tour_sayf welcome
    for part; do
        if declare -F "${part}_check" >/dev/null; then
            "${part}_check"
        fi
    done
}

# Whether the tour started with this signal ignored (its programs then
# inherit it so).
tour_is_ignored() { # <signal>
    local sig
    for sig in "${tour_ignored[@]}"; do
        [ "$sig" = "$1" ] && return 0
    done
    return 1
}

# Called after each part: the timeline of its traced run
# (lib/tour/timeline.bash).
tour_after_part() { # <part>
    tour_show_timeline "$1"
}

# Sets up the machinery; state goes to a directory of the run's own (or to
# the one of the tour that started this one, for a part run apart).
tour_init() {
    declare -gA tour_answer=() tour_choices=()
    declare -ga tour_ignored=()
    # shellcheck disable=SC2034  # read by the parts
    declare -g tour_part='' tour_status=0 tour_width=0 tour_blank=0 tour_asking=0 tour_tty=''
    declare -g tour_warned=0
    tour_find_width
    if [ -n "${TOUR_STATE:-}" ]; then
        tour_state=$TOUR_STATE
        tour_own_state=0
    else
        tour_state=$(mktemp -d)
        # shellcheck disable=SC2034  # read by the EXIT trap
        tour_own_state=1
        : >"$tour_state/verdicts"
    fi
    trap 'tour_cleanup; ((tour_own_state)) && rm -rf "$tour_state"' EXIT
    trap 'tour_interrupted INT' INT
    trap 'tour_interrupted QUIT' QUIT
    trap 'tour_interrupted TERM' TERM
    trap 'tour_interrupted HUP' HUP
    # Its reader gone (Ctrl+C ends a pipe's every command), the tour would
    # die of SIGPIPE at its next line, leaving its job running: it ends as
    # any other way, without a word, since none can reach anyone.
    trap 'exit 141' PIPE
    ((tour_film)) || trap tour_continued CONT
}
