# shellcheck shell=bash
# lib/tour/timeline.bash: the timelines of the tour, sourced by ./tour.
# One run of each part that signals (the one that tells) runs under
# timeline, which records with strace what its processes did; after the
# part the tour draws it. Where it cannot trace, one line says why.
#
# timeline -n -l LOG runs the command as a shell would: same pid, timeline
# as its parent, in the job's process group, the tracer apart. So the
# lesson's pids, keys and statuses are those of an untraced run; only the
# job's first process is timeline, not the program (tour_job_command).
# shellcheck disable=SC2154  # build, typed, tour_*: set by ./tour and lib/tour/

# The traced run of a part: the count of its commands, through tour_run or
# tour_job. Each lesson that signals sets its own, in its NAME/tour.bash,
# sourced after this file: tour_traced_run[NAME]=N.
declare -gA tour_traced_run=()
declare -g tour_runs_part='' tour_runs=0 tour_untraced=''
declare -ga tour_command=()

# Why this machine cannot trace, said by timeline itself, or nothing. Asked
# once, of a run of true.
tour_trace_refused() {
    local tool=$build/timeline/timeline
    if [ -z "$tour_untraced" ]; then
        if [ ! -x "$tool" ]; then
            # TRANSLATORS: $typed is the build's directory.
            tour_untraced=$(eval_gettext "not built in \$typed")
        elif ! "$tool" -n -l "$tour_state/timeline.check" true 2>"$tour_state/timeline.why" &&
            [ ! -s "$tour_state/timeline.check" ]; then
            # Its first line, less its name (before a colon, in any language).
            tour_untraced=$(sed -n '1s/^timeline *: //p' "$tour_state/timeline.why")
            tour_untraced=${tour_untraced:-$(gettext 'cannot trace')}
        else
            tour_untraced=none
        fi
    fi
    [ "$tour_untraced" != none ] && printf '%s\n' "$tour_untraced"
}

# tour_trace_command <command>...: sets tour_command to the command, with
# timeline slipped in before this build's program (by its path or as shown)
# if this is the part's traced run.
tour_trace_command() {
    tour_command=("$@")
    if [ "$tour_part" != "$tour_runs_part" ]; then
        tour_runs_part=$tour_part
        tour_runs=0
    fi
    tour_runs=$((tour_runs + 1))
    [ "${tour_traced_run[$tour_part]:-0}" = "$tour_runs" ] || return 0
    tour_trace_refused >/dev/null && return 0
    local i
    for i in "${!tour_command[@]}"; do
        if [[ ${tour_command[i]} == "$build"/* || ${tour_command[i]} == "$typed"/* ]]; then
            tour_command=("${@:1:i}" tour_traced "$tour_state/$tour_part.trace" "${@:i+1}")
            return 0
        fi
    done
}

# tour_traced <log> <command>...: the command under timeline. Should timeline
# still refuse (125, nothing recorded; it says why), the command runs as is.
tour_traced() {
    local log=$1 status
    shift
    : >"$log"
    # A build with LeakSanitizer, which cannot run under a tracer, would end
    # each traced program with its complaint and status 1.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        "$build/timeline/timeline" -n -l "$log" "$@"
    status=$?
    if ((status == 125)) && [ ! -s "$log" ]; then
        "$@"
        status=$?
    fi
    return "$status"
}

# In a watcher: the pid of the job's command once it runs <program>, past
# timeline when it traces it. Until then it is a copy of the shell, then
# of timeline, then strace, whose own child is the tracer on its way out:
# a lesson that took that child for the program's would see it end at once.
tour_job_command() { # <job> <program>
    local first='' name='' children=()
    # The list ends with no line feed: read fails, but reads it.
    read -r first _ 2>/dev/null <"/proc/$1/task/$1/children"
    [ -n "$first" ] || return 1
    read -r name 2>/dev/null <"/proc/$first/comm"
    if [ "$name" = timeline ]; then
        read -ra children 2>/dev/null <"/proc/$first/task/$first/children"
        first=${children[0]:-}
        [ -n "$first" ] || return 1
        read -r name 2>/dev/null <"/proc/$first/comm"
    fi
    [ "$name" = "$2" ] || return 1
    echo "$first"
}

# After a part: its traced run drawn, or why there is none. (No word
# "timeline" before a blank: "line " is how bash's own errors read.)
tour_show_timeline() { # <part>
    [ -n "${tour_traced_run[$1]:-}" ] || return 0
    local log=$tour_state/$1.trace why width=()
    # shellcheck disable=SC2034  # why: in the text
    if [ -s "$log" ]; then
        tour_find_width
        ((tour_width >= 20)) && width=(-w "$tour_width")
        printf '\n'
        local tool
        tool=$(prog timeline)
        # TRANSLATORS: $tool is the timeline program, as typed.
        tour_say "$(eval_gettext "What just happened, from strace's record: a lane per process, time going down, as drawn by \$tool.")"
        "$build/timeline/timeline" -d "$log" "${width[@]}"
        rm -f "$log"
    elif [ -e "$log" ]; then
        tour_say "$(gettext '(no timeline: the tracer failed on this run)')"
    elif why=$(tour_trace_refused); then
        # TRANSLATORS: $why is why this machine cannot trace, in the words
        # of the timeline program.
        tour_say "$(eval_gettext "(no timeline: \$why)")"
    fi
}
