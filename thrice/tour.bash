# shellcheck shell=bash
# The thrice part of ./tour: a shell command run three times by system().
# shellcheck disable=SC2154  # build, here, tour_*: set by ./tour and lib/tour/

# The shell of thrice's current run: its child that is not a copy of
# thrice, which is what fork made before its exec (a sanitizer's system()
# forks so), and no run.
thrice_run() { # <thrice's pid>
    local run comm runs=()
    read -ra runs 2>/dev/null <"/proc/$1/task/$1/children"
    for run in "${runs[@]}"; do
        read -r comm 2>/dev/null <"/proc/$run/comm" || continue
        [ "$comm" = thrice ] && continue
        echo "$run"
        return 0
    done
    return 1
}
thrice_run_over() { # <the run's pid>
    [ ! -d "/proc/$1" ] || [ "$(ps -o stat= -p "$1")" = Z ]
}

# The watcher: Ctrl+C during the first run, then how long that run lasted
# and how many runs came after it, from the shells thrice starts.
thrice_watcher() {
    trap '' TTOU
    local job thrice first='' start run after=() int_note
    # Translated before the job is looked for: the loops below poll.
    int_note=$(gettext "(during the first run, the tour sends SIGINT to thrice's whole process group, as Ctrl+C would)")
    job=$(tour_job_pid) || return
    for _ in $(seq 100); do
        thrice=$(tour_job_command "$job" thrice) && first=$(thrice_run "$thrice") && break
        sleep 0.02
    done
    [ -n "$first" ] || return
    start=$(tour_now)
    if ((tour_film)); then
        tour_pause "$job" thrice 0.5
        tour_say "$int_note"
    fi
    tour_press Ctrl+C INT "$job" thrice "$thrice_wait" thrice_run_over "$first"
    while ! thrice_run_over "$first"; do
        tour_continue_stopped "$job" thrice || sleep 0.02
    done
    tour_note first_run_ms $((($(tour_now) - start) / 1000))
    # Noted at each new run: the tour ends the watcher as soon as thrice ends.
    tour_note runs_after 0
    while kill -0 "$thrice" 2>/dev/null; do
        run=$(thrice_run "$thrice")
        if [ -n "$run" ] && [ "$run" != "$first" ] && [[ " ${after[*]} " != *" $run "* ]]; then
            after+=("$run")
            tour_note runs_after ${#after[@]}
        fi
        tour_continue_stopped "$job" thrice || sleep 0.02
    done
}

# Where thrice's separators came, among the commands' lines: each H a
# command's line, each S a separator.
thrice_order() { # <file>
    local hello=${thrice_hello//[.[\*^$\/]/\\&}
    sed -n -e "s/^$hello .*/H/p" -e 's/^ \.\.\. Au suivant \.\.\.$/S/p' "$1" | tr -d '\n'
}

# The run that timeline traces and the tour draws after the part
# (lib/tour/timeline.bash): the third, where thrice ignores the Ctrl+C
# that ends its shell.
# shellcheck disable=SC2034  # read by lib/tour/timeline.bash
tour_traced_run[thrice]=3

part_thrice() {
    tour_heading "$(gettext 'thrice: runs one shell command three times through system(), with a separator after each run.')"
    # The commands are the learner's to paste, in the learner's words.
    # TRANSLATORS: the words the shell command echoes before its $0: letters
    # and spaces only, no quote or dollar.
    thrice_hello=$(gettext 'hello from')
    # shellcheck disable=SC2016  # for the shell that thrice starts
    local command="echo \"$thrice_hello "'$0, pid $$"'
    tour_typed "$typed/thrice/thrice" "$command"
    tour_run "$typed/thrice/thrice" "$command"

    tour_ask thrice_pipe "$(gettext 'Now into a pipe, thrice ... | cat. Where will its three separators land?')" \
        "$(gettext "after each run's line, as at the terminal")" \
        "$(gettext "all after the three runs' lines")" \
        "$(gettext 'all before them')"
    tour_typed "$typed/thrice/thrice" "$command" '|' cat
    tour_run tour_capture "$tour_state/thrice" "$typed/thrice/thrice" "$command"
    local order
    order=$(thrice_order "$tour_state/thrice")
    case $order in
        HHHSSS)
            tour_say "$(gettext "(into a pipe, thrice's own lines wait in its buffer until it ends: the separators come after the shells' lines)")"
            tour_judge thrice_pipe 2 "$(gettext "Into a pipe, thrice's stdout is block-buffered and nothing flushes it before a run, while each shell writes its line at once, and ends.")"
            ;;
        HSHSHS) tour_judge thrice_pipe 1 ;;
        SSSHHH) tour_judge thrice_pipe 3 ;;
        *)
            [ -n "$order" ] || order=$(gettext 'nothing')
            # TRANSLATORS: $order is a string of letters H and S, as the text
            # says, or the word "nothing" translated.
            tour_say "$(eval_gettext "(through the pipe came, in this order, H for a shell's line and S for a separator: \$order)")"
            tour_unjudged thrice_pipe "$(eval_gettext "thrice ended with status \$tour_status, and the lines came in no order the question foresaw")"
            ;;
    esac

    # At the keys the runs are longer, to leave time to press Ctrl+C: the
    # tour waits that long less 2 s for the key, then sends SIGINT itself,
    # before the first run ends on its own.
    local nap=1 thrice_wait=0
    ((tour_film)) || nap=8 thrice_wait=6
    command="sleep $nap; echo $(gettext 'finished')"
    # TRANSLATORS: $command is the shell command that thrice runs, in quotes
    # as the shell needs them.
    tour_ask thrice_key "$(eval_gettext "thrice '\$command': you will press Ctrl+C during its first run. How many runs will follow it?")" \
        "$(gettext 'none: thrice dies with the first run')" "$(gettext 'one')" "$(gettext 'two: the second and the third')"
    tour_typed "$typed/thrice/thrice" "$command"
    tour_job thrice_watcher "$typed/thrice/thrice" "$command"
    local lasted runs
    lasted=$(tour_seen first_run_ms)
    runs=$(tour_seen runs_after)
    # Left alone, a run lasts its whole nap at least.
    if [ -n "$lasted" ] && ((lasted < nap * 1000 - 100)); then
        if ((runs == 2 && tour_status == 0)); then
            tour_say "$(eval_gettext "(SIGINT ended the first run only: system() has thrice ignore it while a command runs; exit status \$tour_status)")"
        else
            # TRANSLATORS: $runs is the number of runs after the first one.
            tour_say "$(eval_ngettext "(SIGINT ended the first run; \$runs runs came after it; exit status \$tour_status)" \
                "(SIGINT ended the first run; \$runs runs came after it; exit status \$tour_status)" "$runs")"
        fi
        case $runs in
            0 | 1 | 2) tour_judge thrice_key $((runs + 1)) "$(gettext "While system() waits for a run, thrice ignores SIGINT and SIGQUIT: the key ends that run's shell only, and thrice goes on with the next.")" ;;
            *) tour_unjudged thrice_key "$(eval_ngettext "the watcher saw \$runs runs after the first" "the watcher saw \$runs runs after the first" "$runs")" ;;
        esac
    else
        if tour_is_ignored INT; then
            tour_say "$(eval_gettext "(the first run went on to its end: SIGINT is ignored in the tour, and so in thrice and its shells; exit status \$tour_status)")"
        else
            tour_say "$(eval_gettext "(the first run went on to its end: no SIGINT ended it; exit status \$tour_status)")"
        fi
        tour_unjudged thrice_key "$(gettext 'the first run was not cut short')"
    fi
    local program
    # shellcheck disable=SC2034  # read by eval_gettext
    program=$(prog thrice)
    # TRANSLATORS: $program is the command that starts thrice, as typed from here.
    try_it "$(eval_gettext "\$program 'sleep 3', and Ctrl+C during a run.")"
}
