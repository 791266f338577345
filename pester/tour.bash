# shellcheck shell=bash
# The pester part of ./tour: a fork, a child that sends SIGINT to its
# parent, and the keys that reach both.
# shellcheck disable=SC2154  # build, here, tour_*: set by ./tour and lib/tour/

pester_child() { # <parent>
    local child=''
    # The list ends with no line feed: read fails, but reads it.
    read -r child _ 2>/dev/null <"/proc/$1/task/$1/children"
    [ -n "$child" ] && echo "$child"
}
# The child's state letter (Z once dead and not reaped), or nothing once
# it has gone.
pester_state() { # <child>
    ps -o stat= -p "$1" 2>/dev/null | cut -c 1
}
pester_child_hit() { # <child>
    local state
    state=$(pester_state "$1")
    [ -z "$state" ] || [ "$state" = Z ]
}
pester_over() { # <parent>
    [ ! -d "/proc/$1" ] || [ "$(pester_state "$1")" = Z ]
}
# Whether the process catches or ignores SIGINT, from its status: bit 2 of
# SigCgt or SigIgn.
pester_sigint() { # <pid> <SigCgt|SigIgn>
    local mask
    mask=$(sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status" 2>/dev/null)
    [ -n "$mask" ] && (((0x$mask >> 1) & 1))
}

# The watcher: Ctrl+C, what ps then shows, and Ctrl+\ to end both.
pester_watcher() {
    # Its lines go to the terminal that pester holds: with stty tostop a
    # background writer is stopped, unless it ignores SIGTTOU.
    trap '' TTOU
    local job parent='' child='' int_note quit_note
    # Translated before the job is looked for: the loops below poll.
    int_note=$(gettext "(the tour sends SIGINT to pester's whole process group, as Ctrl+C would: parent and child)")
    quit_note=$(gettext '(the tour sends SIGQUIT to the group, as Ctrl+\ would)')
    job=$(tour_job_pid) || return
    for _ in $(seq 100); do
        parent=$(tour_job_command "$job" pester) && child=$(pester_child "$parent") && break
        sleep 0.02
    done
    if ((tour_film)); then
        tour_pause "$job" pester 2.5
        tour_say "$int_note"
    else
        tour_pause "$job" pester 1.5
    fi
    tour_press Ctrl+C INT "$job" pester 15 pester_child_hit "$child"
    tour_pause "$job" pester 0.5
    if [ -z "$child" ] || pester_over "$parent"; then
        tour_note child gone-with-parent
    else
        tour_typed ps -o pid,ppid,stat,args -p "$parent,$child"
        local seen state
        seen=$(ps -o pid,ppid,stat,args -p "$parent,$child")
        printf '%s\n' "$seen"
        # The child's state as the screen shows it, not read again a moment
        # later, when a running child may be asleep or the other way round.
        state=$(awk -v pid="$child" '$1 == pid { print substr($3, 1, 1) }' <<<"$seen")
        tour_note child "${state:-gone}"
        case $state in
            Z) tour_say "$(gettext '(the child died of SIGINT, but stays defunct, state Z: its parent never reaps it)')" ;;
            '') tour_say "$(gettext '(the child is gone: something reaped it)')" ;;
            *)
                if tour_is_ignored INT; then
                    # TRANSLATORS: $state is the state letter that ps shows, such as S or R.
                    tour_say "$(eval_gettext "(the child is alive, state \$state: SIGINT is ignored in it, inherited from the tour, so Ctrl+C cannot end it, and it goes on sending)")"
                else
                    # TRANSLATORS: $state is the state letter that ps shows, such as S or R.
                    tour_say "$(eval_gettext "(the child is alive, state \$state: no SIGINT reached it)")"
                fi
                ;;
        esac
        if ((!tour_film)); then
            tour_typed grep -E '^Sig(Ign|Cgt)' "/proc/$parent/status"
            grep -E '^Sig(Ign|Cgt)' "/proc/$parent/status"
            if pester_sigint "$parent" SigCgt; then
                tour_note parent caught
            elif pester_sigint "$parent" SigIgn; then
                tour_note parent ignored
            fi
        fi
        tour_pause "$job" pester 1.0
    fi
    ((tour_film)) && tour_say "$quit_note"
    tour_press "Ctrl+\\" QUIT "$job" pester 15 pester_over "$parent"
    # SIGQUIT ignored, as the tour's own may be: nothing else ends pester.
    for _ in $(seq 40); do
        pester_over "$parent" && break
        sleep 0.05
    done
    pester_over "$parent" || kill -KILL -- "-$job" 2>/dev/null
    tour_keep_going "$job"
}

# The run that timeline traces and the tour draws after the part
# (lib/tour/timeline.bash): pester's one run.
# shellcheck disable=SC2034  # read by lib/tour/timeline.bash
tour_traced_run[pester]=1

part_pester() {
    tour_heading "$(gettext "pester: the child sends SIGINT to its parent every second; the parent's handler answers each one.")"
    tour_ask pester_child "$(gettext 'Ctrl+C will reach both processes; the child has no handler. What will ps then show for the child?')" \
        "$(gettext 'nothing: the child is gone')" "$(gettext 'Z: dead, but not reaped (defunct)')" \
        "$(gettext 'S: alive, still sending SIGINT')"
    # TRANSLATORS: "J'ignore le signal SIGINT" is pester's own line: keep it as it is.
    tour_ask pester_parent "$(gettext "The parent's handler writes \"J'ignore le signal SIGINT\". Does the parent ignore SIGINT, or catch it?")" \
        "$(gettext 'it ignores it: the signal is dropped (SIG_IGN)')" "$(gettext 'it catches it: a handler runs at each one')"
    tour_typed "$typed/pester/pester"
    tour_job pester_watcher "$typed/pester/pester"
    if ((tour_status == 131)) && [ "$(tour_seen child)" = Z ]; then
        tour_say "$(gettext '(pester ended by signal 3, SIGQUIT, which ended the parent; its child was dead already, and went with it: orphaned, it was adopted, and reaped, by init or the nearest subreaper)')"
    elif ((tour_status == 131)); then
        tour_say "$(gettext '(pester ended by signal 3, SIGQUIT, which ended both processes)')"
    elif ((tour_status == 137)); then
        tour_say "$(gettext '(SIGQUIT did not end pester: it is ignored in the tour, and so in pester. The tour ended it with SIGKILL)')"
    elif ((tour_status > 128)); then
        # shellcheck disable=SC2034  # read by eval_gettext
        local number=$((tour_status - 128)) name
        # shellcheck disable=SC2034  # read by eval_gettext
        name=SIG$(kill -l "$number")
        # TRANSLATORS: $number is a signal's number, $name its name, such as SIGTERM.
        tour_say "$(eval_gettext "(pester ended by signal \$number, \$name)")"
    fi
    [ -t 1 ] || tour_say "$(gettext "(redirected, pester's lines were still in its buffers when it was killed: none appear)")"

    case $(tour_seen child) in
        gone) tour_judge pester_child 1 ;;
        Z) tour_judge pester_child 2 "$(gettext "A process that has died stays in the process table, state Z, until its parent waits for it, and pester's parent never calls wait().")" ;;
        [SR]) tour_judge pester_child 3 "$(gettext 'SIGINT is ignored in the child: an ignored signal stays ignored across fork and exec, and the child sets no handler.')" ;;
        *) tour_unjudged pester_child "$(gettext 'pester had ended before ps could look at the child')" ;;
    esac
    case $(tour_seen parent) in
        caught) tour_judge pester_parent 2 "$(gettext 'In SigCgt the bit of signal 2, SIGINT, is set (value 2): the parent catches it with its handler, repSIGINT, which runs at each one and writes that line. An ignored signal (SigIgn) runs no code at all.')" ;;
        ignored) tour_judge pester_parent 1 ;;
        *) tour_unjudged pester_parent "$(gettext "the tour could not read the parent's signal masks")" ;;
    esac
    # TRANSLATORS: "(<Ctrl + \C>)" is the end of pester's own line: keep it
    # as it is.
    tour_say "$(gettext "(the \"(<Ctrl + \\C>)\" that ends the parent's answer is pester's way of naming Ctrl+C, the key that sends SIGINT; it has nothing to do with Ctrl+\\, which sends SIGQUIT)")"
    local program
    # shellcheck disable=SC2034  # read by eval_gettext
    program=$(prog pester)
    # TRANSLATORS: $program is the command that starts pester, as typed from here.
    try_it "$(eval_gettext "\$program, then Ctrl+C (the parent answers, the child dies) and Ctrl+\\ to end it.")"
}
