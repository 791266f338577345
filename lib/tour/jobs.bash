# shellcheck shell=bash
# lib/tour/jobs.bash: running the lessons' commands, as commands or as jobs
# at the terminal, and waiting for the learner's key (see say.bash).
# shellcheck disable=SC2154,SC2034  # the machinery's state: set and read across lib/tour/
# --- Running the lessons' commands -------------------------------------------
# Every command of a lesson goes through tour_run or tour_job, so that what
# is done around each run is done in one place.

# tour_run <command>...: a plain command. In the film it runs in the tour's
# own process group, as it always has; when the learner is at the keys it
# runs as a job at the terminal, so that a key pressed then reaches it, not
# the tour. Sets tour_status.
tour_run() {
    if ((tour_film)); then
        tour_trace_command "$@"
        "${tour_command[@]}"
        tour_status=$?
    else
        tour_job tour_watch_stops "$@"
    fi
}

# Runs a command with its own standard error, while the shell's reports on
# it ("Killed", "Quit", "Stopped") go nowhere: the tour says what happened in
# its own words.
quietly() {
    { "$@" 2>&4; } 4>&2 2>/dev/null
}

# tour_capture <file> <command>...: runs `command | cat`, as the lesson
# shows it, and copies what comes out of cat into <file> for the tour to
# read. The command writes into the pipe to cat, as shown, whatever cat's
# own output is. Returns the command's status.
tour_capture() {
    local file=$1
    shift
    "$@" | cat | tee "$file"
    return "${PIPESTATUS[0]}"
}

# Whatever happens, no job of the tour outlives it.
tour_end_tree() { # <pid>
    local child children=()
    kill -KILL -- "-$1" 2>/dev/null
    read -ra children 2>/dev/null <"/proc/$1/task/$1/children"
    # The parent first: alive, it could report a child's end ("Killed") on
    # the terminal between the two kills.
    kill -KILL "$1" 2>/dev/null
    for child in "${children[@]}"; do
        kill -KILL "$child" 2>/dev/null
    done
}
# The terminal as it was before a question, should one have changed it.
tour_restore_terminal() {
    [ -n "$tour_tty" ] && stty "$tour_tty" 2>/dev/null
    tour_tty=''
}
tour_cleanup() {
    # Nothing cuts it short: a second signal (SIGHUP when the terminal's
    # session ends after Ctrl+C) would exit from the middle of it.
    trap '' INT QUIT TERM HUP PIPE
    tour_restore_terminal
    local pid
    for pid in $(jobs -p); do
        tour_end_tree "$pid"
    done
    wait 2>/dev/null
}

# In a watcher: the job's pid, once the shell has started it. The job is the
# tour's child that leads a process group of its own.
tour_job_pid() {
    local child stat children
    for _ in $(seq 200); do
        children=()
        read -ra children 2>/dev/null <"/proc/$$/task/$$/children"
        for child in "${children[@]}"; do
            [ "$child" = "$BASHPID" ] && continue
            read -r stat 2>/dev/null <"/proc/$child/stat" || continue
            # shellcheck disable=SC2086  # the fields after the name
            set -- ${stat##*) }
            [ "$3" = "$child" ] && {
                echo "$child"
                return 0
            }
        done
        sleep 0.05
    done
    return 1
}

# tour_job <watcher> <command>...: runs the command as a shell runs a job at
# a terminal, in a process group of its own that holds the terminal, so that
# the keys' signals reach it and not the tour, and `stty tostop` does not
# stop it. Not at a terminal (bash gives the terminal to a job through its
# standard error, so all three must be it), the group runs in the
# background, its SIGINT
# and SIGQUIT at their default actions all the same (job control). The
# watcher runs beside it and does what the learner does, or waits for it:
# it signals that group.
#
# The job's leader is a subshell that catches the keys' signals (a caught
# signal is back to its default action in the program it then runs), so
# that it, not the tour, waits for the program and takes the shell's report
# ("Quit", "Killed") into /dev/null; a stopped program is continued by the
# watcher. Core dumps are off: SIGQUIT would leave a core file here. What the
# watcher saw is in tour_seen; sets tour_status.
tour_job() {
    local watcher=$1 watcher_pid
    shift
    tour_trace_command "$@"; set -- "${tour_command[@]}"
    : >"$tour_state/seen"
    "$watcher" &
    watcher_pid=$!
    set -m
    if ((tour_terminal)); then
        (trap : INT QUIT TSTP; ulimit -c 0; "$@" 2>&4) 4>&2 2>/dev/null
        tour_status=$?
    else
        (trap : INT QUIT TSTP; ulimit -c 0; "$@" 2>&4) 4>&2 2>/dev/null &
        wait "$!"
        tour_status=$?
    fi
    set +m
    tour_end_tree "$watcher_pid"
    wait "$watcher_pid" 2>/dev/null
}

# In a watcher: notes what it saw, for the lesson to read after the job.
tour_note() { # <name> <value>
    printf '%s=%s\n' "$1" "$2" >>"$tour_state/seen"
}
# After the job: what the watcher noted under <name>, or nothing.
tour_seen() { # <name>
    sed -n "s/^$1=//p" "$tour_state/seen" | tail -n 1
}

# In a watcher, at each turn: should the tour itself be gone (killed by a
# signal it cannot catch), ends the job, and the watcher: no program
# outlives the tour.
tour_end_if_orphaned() { # <job>
    local stat
    if ! read -r stat 2>/dev/null <"/proc/$$/stat" || [[ ${stat##*) } == Z* ]]; then
        kill -KILL -- "-$1" 2>/dev/null
        exit 1
    fi
}

# In a watcher: continues the job if Ctrl+Z stopped it, and says so. The
# name is a program's; none for "the program".
tour_continue_stopped() { # <job> [<name>]
    local pid stat state
    tour_end_if_orphaned "$1"
    for pid in $(tour_group "$1"); do
        read -r stat 2>/dev/null <"/proc/$pid/stat" || continue
        state=${stat##*) }
        if [ "${state%% *}" = T ]; then
            if [ -n "${2:-}" ]; then
                tour_sayf stopped "$2"
            else
                tour_sayf stopped_program
            fi
            kill -CONT -- "-$1" 2>/dev/null
            return 0
        fi
    done
    return 1
}

# The processes of the job's group: the leader and its descendants.
tour_group() { # <job>
    local pid children=()
    echo "$1"
    read -ra children 2>/dev/null <"/proc/$1/task/$1/children"
    for pid in "${children[@]}"; do
        tour_group "$pid"
    done
}

# The default watcher: only keeps the job going, should Ctrl+Z stop it.
tour_watch_stops() {
    trap '' TTOU
    local job
    job=$(tour_job_pid) || return
    while kill -0 "$job" 2>/dev/null; do
        tour_continue_stopped "$job" || sleep 0.1
    done
}

# In a watcher, at the end: keeps the job going until it ends, should Ctrl+Z
# have stopped it (a SIGCONT to a running process does nothing).
tour_keep_going() { # <job>
    while kill -CONT -- "-$1" 2>/dev/null; do
        tour_end_if_orphaned "$1"
        sleep 0.5
    done
}

# In a watcher: tour_press <key> <signal> <job> <name> <seconds> <done> [<args>...]
# The film sends the signal at once. At the keys the learner is asked to
# press the key, and the watcher waits until <done> <args> is true, which
# tells from the run that the key did its work; after <seconds> it sends the
# signal itself and says so. A key pressed before the question counts. Notes
# in tour_seen who sent it: "key", "early" or "tour".
tour_press() {
    local key=$1 signal=$2 job=$3 name=$4 seconds=$5 ticks
    shift 5
    if ((tour_film)); then
        kill "-$signal" -- "-$job" 2>/dev/null
        tour_note "$signal" tour
        return
    fi
    if "$@"; then
        tour_sayf early "$key"
        tour_note "$signal" early
        return
    fi
    tour_sayf press "$key"
    for ((ticks = 0; ticks < seconds * 10; ++ticks)); do
        tour_continue_stopped "$job" "$name" && continue
        if "$@"; then
            tour_note "$signal" key
            return
        fi
        sleep 0.1
    done
    # A key pressed in the last tenth of a second: the tour's signal would
    # reach what the program does next (thrice's next run).
    if "$@"; then
        tour_note "$signal" key
        return
    fi
    if tour_is_ignored "$signal"; then
        tour_sayf fallback_ignored "$seconds" "SIG$signal"
    else
        tour_sayf fallback "$seconds" "SIG$signal"
    fi
    tour_note "$signal" tour
    kill "-$signal" -- "-$job" 2>/dev/null
    for ((ticks = 0; ticks < 20; ++ticks)); do
        "$@" && return
        sleep 0.1
    done
}

# In a watcher: sleeps, continuing the job should Ctrl+Z stop it meanwhile.
tour_pause() { # <job> <name> <seconds, to a tenth>
    local whole=${3%.*} tenths=0
    [[ $3 == *.* ]] && tenths=${3#*.}
    local until=$(($(tour_now) + whole * 1000000 + tenths * 100000))
    while (($(tour_now) < until)); do
        tour_continue_stopped "$1" "$2" || sleep 0.05
    done
}
