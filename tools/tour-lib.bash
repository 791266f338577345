# shellcheck shell=bash
# tools/tour-lib.bash: the tour's machinery, sourced by ./tour. Each lesson
# is in its program's folder (NAME/tour.bash); what they share is here:
# saying, asking and judging, running a command or a job at the terminal,
# waiting for the learner's key, and the checks made before the first part.
#
# Set by ./tour: bin (the built programs), shown (the same, as typed from
# the current directory, and run so), here (the clone), tour_watch (1 for
# the film), tour_terminal (1 when standard input, output and error are all
# the terminal: only then can a job hold it), tour_redirected (1 when that
# alone made the film).
#
# The parts pass their words already in the learner's language, as
# $(gettext '...') or $(eval_gettext "... \$name"): tour_heading, tour_say,
# try_it, tour_ask's question and choices, tour_judge's why, tour_unjudged's
# what. The words the machinery puts around them are its own, in tour_text.
# shellcheck disable=SC2154

# What the machinery says, in one place: printf formats, in the learner's
# language (tools/i18n.bash), translated once, here. INT to CONT are said
# as they are, not as formats.
declare -A tour_text=(
    # xgettext:c-format
    [welcome]="$(gettext 'Before each telling moment the tour asks what you expect: press the number of your choice, or Enter to skip; it then runs the programs and judges your answer from what the run shows. When it asks for a key, press it yourself. Ctrl+C twice at a question leaves the tour; ./tour --watch shows the film instead.')"
    # TRANSLATORS: %d is the number of the last choice; the learner's key
    # is echoed just after the blank that ends it.
    # xgettext:c-format
    [prompt]="$(gettext 'Your answer (1-%d, Enter to skip): ')"
    # TRANSLATORS: one numbered choice of a question, under it: its number
    # and its text.
    # xgettext:c-format
    [choice]="$(gettext '  %d) %s')"
    # TRANSLATORS: echoed after the prompt when the learner presses Enter.
    # xgettext:c-format
    [skip]="$(gettext '(skipped)')"
    # TRANSLATORS: %s is the choice the run showed, number and text: "2) one".
    # xgettext:c-format
    [right]="$(gettext 'Right: the run showed %s.')"
    # TRANSLATORS: the learner's choice, then the one the run showed, each
    # as "2) its text".
    # xgettext:c-format
    [wrong]="$(gettext 'Not so: you said %s; the run showed %s.')"
    # TRANSLATORS: after a skipped question; %s is the choice the run showed.
    # xgettext:c-format
    [skipped]="$(gettext 'The run showed %s.')"
    # TRANSLATORS: %s says what happened instead, in the lesson's words.
    # xgettext:c-format
    [unjudged]="$(gettext 'Not judged: %s.')"
    # TRANSLATORS: %s is a key as written on the keyboard: Ctrl+C or Ctrl+\.
    # xgettext:c-format
    [press]="$(gettext 'Now press %s yourself.')"
    # TRANSLATORS: %s is a key: Ctrl+C or Ctrl+\.
    # xgettext:c-format
    [early]="$(gettext '(%s came before the tour asked for it)')"
    # TRANSLATORS: a number of seconds, then a signal's name (SIGINT).
    # xgettext:c-format
    [fallback]="$(gettext '(no key came within %d s: the tour sends %s itself, as the key would)')"
    # TRANSLATORS: a number of seconds, then a signal's name (SIGINT).
    # xgettext:c-format
    [fallback_ignored]="$(gettext '(%d s went by, and nothing ended it: %s is ignored in this tour, and so in the program, whether the key sends it or the tour, which now does)')"
    # TRANSLATORS: %d is the number of the last choice.
    # xgettext:c-format
    [keys]="$(gettext '(keys 1 to %d answer, Enter skips)')"
    # TRANSLATORS: %s is a program's name: pester, thrice.
    # xgettext:c-format
    [stopped]="$(gettext '(Ctrl+Z: the terminal sent SIGTSTP to %s, which stopped; the tour continues it with SIGCONT, as fg would)')"
    # xgettext:c-format
    [stopped_program]="$(gettext '(Ctrl+Z: the terminal sent SIGTSTP to the program, which stopped; the tour continues it with SIGCONT, as fg would)')"
    # TRANSLATORS: the predictions that matched, of those judged (2 or more).
    # xgettext:c-format
    [score]="$(gettext '%d of %d predictions matched the run.')"
    # xgettext:c-format
    [score_one_matched]="$(gettext 'Your one judged prediction matched the run.')"
    # xgettext:c-format
    [score_one_missed]="$(gettext 'Your one judged prediction did not match the run.')"
    # TRANSLATORS: follows the score, after a blank; %s is what to read: a
    # program's source and its page.
    # xgettext:c-format
    [reread]="$(gettext ' For the one missed or skipped, read %s.')"
    # TRANSLATORS: follows the score, after a blank; %d (2 or more) are the
    # predictions missed or skipped, %s what to read: for each part, a
    # program's source and its page, separated by "; ".
    # xgettext:c-format
    [reread_many]="$(gettext ' For the %d missed or skipped, read %s.')"
    # TRANSLATORS: %s lists the parts shown: "tally, pester and laps", then
    # the command that shows their pages: keep it as it is.
    # xgettext:c-format
    [film_end]="$(gettext 'That was %s. Read the sources in each directory, and the pages: %s')"
    # TRANSLATORS: as the line above.
    # xgettext:c-format
    [no_score]="$(gettext 'That was %s. No prediction was judged; read the sources in each directory, and the pages: %s')"
    # TRANSLATORS: the last two of a list of programs: "tally, pester and
    # laps"; the others are separated by ", ".
    # xgettext:c-format
    [and]="$(gettext '%s and %s')"
    # TRANSLATORS: after each part; %s is a command to type, and what to see.
    # xgettext:c-format
    [try_it]="$(gettext 'Try it: %s')"
    [again]="$(gettext '(Ctrl+C at a question: press it once more to leave the tour, or a key to answer)')"
    # TRANSLATORS: %s is the command that runs the tour again from the part
    # it was left in: ./tour --from thrice, or ./tour thrice laps.
    # xgettext:c-format
    [go_on]="$(gettext 'To go on from this part: %s')"
    [INT]="$(gettext '(Ctrl+C: SIGINT reached the tour itself, not a program of a lesson: the tour stops here, and leaves nothing running. ./tour NAME runs one part only.)')"
    [QUIT]="$(gettext '(Ctrl+\: SIGQUIT reached the tour itself, not a program of a lesson: the tour stops here, and leaves nothing running.)')"
    [TERM]="$(gettext '(SIGTERM: the tour stops here, and leaves nothing running.)')"
    [HUP]="$(gettext '(SIGHUP: the terminal went away; the tour stops here.)')"
    [CONT]="$(gettext '(the tour was stopped, by Ctrl+Z at its own prompt, and continued: it goes on)')"
    # TRANSLATORS: a signal's name (SIGINT), then its key (Ctrl+C).
    # xgettext:c-format
    [ignored]="$(gettext '%s is ignored in this tour (started as a background job of a script, or by a program or a terminal that ignores it), and so in the programs it starts: %s does nothing to those that set no handler, and the lessons that need it show what happens instead. Start ./tour from a shell at a terminal.')"
    # xgettext:c-format
    [redirected]="$(gettext "The tour's output is not the terminal (redirected, or into a pipe), so it asks nothing and shows the film (--watch): the keys could not reach the programs. Run ./tour with nothing redirected to answer and press the keys.")"
    # xgettext:c-format
    [no_tty]="$(gettext 'No controlling terminal: the keys cannot send signals here, so the tour shows the film (--watch) instead. Run it from a shell at a terminal.')"
)

# tour_say <text>...: one note, folded at spaces to the terminal's width,
# as it is now: the learner may have resized it since the last note. There
# it starts at the line's start, over the ^C that the terminal echoes when a
# key is pressed.
tour_say() {
    tour_blank=0
    tour_find_width
    ((tour_width > 0)) && [ -t 1 ] && printf '\r'
    i18n_fold "$tour_width" "$*"
}
tour_sayf() { # <text key> [<printf args>...]
    local line
    # shellcheck disable=SC2059  # the formats are the tour's own
    printf -v line "${tour_text[$1]}" "${@:2}"
    tour_say "$line"
}

# The width to fold at: COLUMNS if set, else the terminal's (the output's,
# or the input's), else none.
tour_find_width() {
    tour_width=0
    if [[ ${COLUMNS:-} =~ ^[0-9]+$ ]]; then
        tour_width=$COLUMNS
    elif [ -t 1 ]; then
        local size
        # The terminal, not the pipe of $(...): fd 3.
        { size=$(stty size <&3 2>/dev/null) && tour_width=${size#* }; } 3<&1
    elif [ -t 0 ]; then
        # Piped at a terminal (./tour | tee log): the notes end up there.
        local size
        size=$(stty size 2>/dev/null) && tour_width=${size#* }
    fi
    [[ $tour_width =~ ^[0-9]+$ ]] || tour_width=0
}

tour_heading() {
    printf '\n'
    tour_say "==== $*"
}

# A word as a shell needs it typed: quoted when it holds anything but
# letters, digits and the few marks that are safe everywhere.
tour_quote() { # <word>
    local safe='^[A-Za-z0-9_./:=@%+,-]+$'
    if [[ $1 =~ $safe ]]; then
        printf '%s' "$1"
    else
        printf "'%s'" "${1//\'/\'\\\'\'}"
    fi
}

# A program of this build as typed from the current directory.
prog() { # <name>
    tour_quote "$shown/$1/$1"
}

# tour_typed <word>...: the command line as the learner would type it. A
# program of this build is shown by its path from here; a lone | is the
# pipe.
tour_typed() {
    local word line=
    for word; do
        case $word in
            '|') line+=' |' ;;
            "$bin"/*) line+=" $(tour_quote "$shown/${word#"$bin"/}")" ;;
            *) line+=" $(tour_quote "$word")" ;;
        esac
    done
    printf '$%s\n' "$line"
    tour_blank=0
}

try_it() {
    tour_sayf try_it "$*"
}

# A time stamp in microseconds, whatever the locale's decimal sign: bash
# writes EPOCHREALTIME with it (a comma in French).
tour_now() {
    local now=$EPOCHREALTIME
    printf '%s' "${now//[!0-9]/}"
}

# --- Running the lessons' commands -------------------------------------------
# Every command of a lesson goes through tour_run or tour_job, so that what
# is done around each run is done in one place.

# tour_run <command>...: a plain command. In the film it runs in the tour's
# own process group, as it always has; when the learner is at the keys it
# runs as a job at the terminal, so that a key pressed then reaches it, not
# the tour. Sets tour_status.
tour_run() {
    if ((tour_watch)); then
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
    if ((tour_watch)); then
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

# --- Asking and judging ------------------------------------------------------

# tour_ask <id> <question> <choice>...: at the keys, asks the question and
# reads one key: a choice's number, or Enter to skip. The film asks nothing.
tour_ask() {
    ((tour_watch)) && return
    local id=$1 question=$2 n key got
    shift 2
    tour_choices[$id.count]=$#
    ((tour_blank)) || printf '\n'
    tour_say "? $question"
    for ((n = 1; n <= $#; ++n)); do
        tour_choices[$id.$n]=${!n}
        tour_sayf choice "$n" "${!n}"
    done
    # One key at a time, unechoed, for the whole question. bash's read looks
    # for a trapped signal only before it blocks: Ctrl+C pressed as a read
    # begins would wait there for a key. So each read gives up after a
    # quarter of a second, and the trap runs between two of them.
    [ -t 0 ] && tour_tty=$(stty -g 2>/dev/null) && stty -echo -icanon min 1 time 0 2>/dev/null
    # Keys typed before the question are not its answer.
    while read -rn1 -t 0.05 _; do :; done
    # shellcheck disable=SC2059  # the formats are the tour's own
    printf "${tour_text[prompt]}" $#
    tour_asking=$# tour_warned=0
    while :; do
        IFS= read -rn1 -t 0.25 key
        got=$?
        if ((tour_warned == 1)); then
            tour_warned=2
            printf '\n'
            tour_say "${tour_text[again]}"
            # shellcheck disable=SC2059  # the formats are the tour's own
            printf "${tour_text[prompt]}" $#
        fi
        ((got > 128)) && continue
        if [ -z "$key" ]; then
            tour_answer[$id]=
            printf '%s\n' "${tour_text[skip]}"
            break
        fi
        if [[ $key =~ ^[1-9]$ ]] && ((key <= $#)); then
            tour_answer[$id]=$key
            printf '%s\n' "$key"
            break
        fi
        # The rest of what one key sends (an arrow sends three bytes).
        while read -rn1 -t 0.05 _; do :; done
        printf '\n'
        tour_sayf keys $#
        # shellcheck disable=SC2059  # the formats are the tour's own
        printf "${tour_text[prompt]}" $#
    done
    tour_asking=0
    tour_restore_terminal
    printf '\n'
    tour_blank=1
}

# tour_judge <id> <choice the run showed> <why>...: compares the learner's
# answer with the run, then says why it came out so.
tour_judge() {
    ((tour_watch)) && return
    local id=$1 shown_choice=$2 answer=${tour_answer[$1]-}
    shift 2
    local showed="$shown_choice) ${tour_choices[$id.$shown_choice]}"
    if [ -z "$answer" ]; then
        tour_sayf skipped "$showed"
        tour_score "$id" skipped
    elif [ "$answer" = "$shown_choice" ]; then
        tour_sayf right "$showed"
        tour_score "$id" matched
    else
        tour_sayf wrong "$answer) ${tour_choices[$id.$answer]}" "$showed"
        tour_score "$id" missed
    fi
    (($#)) && tour_say "$*"
}

# tour_unjudged <id> <what the run showed instead>: a question whose step
# failed, or whose outcome no choice foresaw, is not judged.
tour_unjudged() {
    ((tour_watch)) && return
    tour_sayf unjudged "$2"
    tour_score "$1" unjudged
}

# The verdicts, kept in a file so that a part run in a /dev/shm of its own
# (another process) counts too.
tour_score() { # <id> <verdict>
    printf '%s %s %s\n' "$tour_part" "$1" "$2" >>"$tour_state/verdicts"
}

# The last line: the film's, or how many predictions matched the run and
# what to read for the others.
tour_summary() { # <part>...
    if ((tour_watch)); then
        tour_sayf film_end "$(tour_listed "$@")" "$(tour_pages "$@")"
        return
    fi
    local judged matched others reread=() part
    judged=$(grep -c -E ' (matched|missed)$' "$tour_state/verdicts")
    matched=$(grep -c ' matched$' "$tour_state/verdicts")
    others=$(grep -c -E ' (missed|skipped)$' "$tour_state/verdicts")
    if ((judged == 0)); then
        tour_sayf no_score "$(tour_listed "$@")" "$(tour_pages "$@")"
        return
    fi
    local source page
    for part in $(grep -E ' (missed|skipped)$' "$tour_state/verdicts" | cut -d ' ' -f 1 | uniq); do
        # shellcheck disable=SC2034  # in the text
        source=$(tour_path "$here/$part/$part.cpp") page=$(tour_page "$part")
        # TRANSLATORS: $source is a program's source file, $page the command
        # that shows its manual page.
        reread+=("$(eval_gettext "\$source and its page, \$page")")
    done
    local line list=
    if ((judged == 1)); then
        if ((matched)); then
            line=${tour_text[score_one_matched]}
        else
            line=${tour_text[score_one_missed]}
        fi
    else
        # shellcheck disable=SC2059  # the formats are the tour's own
        printf -v line "${tour_text[score]}" "$matched" "$judged"
    fi
    for part in "${reread[@]}"; do
        list+=${list:+; }$part
    done
    # shellcheck disable=SC2059  # the formats are the tour's own
    if ((others == 1)); then
        line+=$(printf "${tour_text[reread]}" "$list")
    elif ((others > 1)); then
        line+=$(printf "${tour_text[reread_many]}" "$others" "$list")
    fi
    tour_say "$line"
}

# The score of the parts so far, if one prediction at least was judged.
tour_summary_so_far() {
    grep -q -E ' (matched|missed)$' "$tour_state/verdicts" && tour_summary "$tour_part"
}

# A file of the clone as typed from the current directory.
tour_path() { # <file>
    local path
    path=$(realpath -s --relative-to="$PWD" "$1")
    [[ $path == /* || $path == .* ]] || path=./$path
    tour_quote "$path"
}

# The command that shows a part's page: in the learner's language where the
# build made it, else the English page beside the source.
tour_page() { # <part>
    # The catalog's header, from gettext's empty text, names its language.
    local language page=$here/$1/$1.1 header=''
    language=$(gettext "$header" | sed -n 's/^Language: *//p')
    [ -n "$language" ] && [ -f "$bin/man/$language/$1.1" ] && page=$bin/man/$language/$1.1
    printf 'man %s' "$(tour_path "$page")"
}

# The pages of several parts, in one command.
tour_pages() { # <part>...
    local part line=
    for part; do
        line+=" $(tour_page "$part" | cut -d ' ' -f 2-)"
    done
    printf 'man%s' "$line"
}

# The parts' names as a sentence says them: "a", "a and b", "a, b and c".
tour_listed() { # <part>...
    local line=$1
    (($# > 2)) && line=$(printf '%s, ' "${@:1:$#-1}") && line=${line%, }
    (($# == 2)) && line=$1
    # shellcheck disable=SC2059  # the formats are the tour's own
    (($# > 1)) && printf -v line "${tour_text[and]}" "$line" "${*: -1}"
    printf '%s' "$line"
}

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
    if ((!tour_watch)) && ! { : </dev/tty; } 2>/dev/null; then
        tour_sayf no_tty
        tour_watch=1
    fi
    ((tour_watch)) || tour_sayf welcome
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
# (tools/tour-timeline.bash).
tour_after_part() { # <part>
    tour_show_timeline "$1"
}

tour_interrupted() { # <signal>
    # At a question the learner's hand is on the keys, and a question may
    # be about Ctrl+C: the first one there only says what a second does.
    # The question's loop says so, out of this trap: a second Ctrl+C that
    # comes while the trap for the first still runs could be lost.
    if [ "$1" = INT ] && ((tour_asking && !tour_warned)); then
        tour_warned=1
        return
    fi
    # SIGPIPE too: through a pipe, Ctrl+C has ended the reader, and dying
    # of the first line written would skip the cleanup, leaving the job.
    trap '' INT QUIT TERM HUP PIPE
    printf '\n'
    tour_say "${tour_text[$1]}"
    tour_left
    case $1 in
        INT) exit 130 ;;
        QUIT) exit 131 ;;
        TERM) exit 143 ;;
        *) exit 129 ;;
    esac
}

# Left in a part: the score so far, and the command that goes on from that
# part, with the parts this tour was to run after it.
tour_left() {
    [ -n "$tour_part" ] || return 0
    # A trap that ran during a question's `IFS= read` has that IFS.
    local IFS=$' \t\n' part rest=() command
    for part in "${tour_parts[@]}"; do
        [ "$part" = "$tour_part" ] && rest=("$part") && continue
        ((${#rest[@]})) && rest+=("$part")
    done
    command=$(tour_path "$here/tour")
    ((tour_watch)) && command+=" --watch"
    if [ "${rest[*]}" = "$(tour_from "$tour_part")" ]; then
        command+=" --from $tour_part"
    else
        command+=" ${rest[*]}"
    fi
    ((tour_watch)) || tour_summary_so_far
    tour_sayf go_on "$command"
}

# The parts from one to the last, as --from runs them.
tour_from() { # <part>
    local IFS=' ' part started=0 from=()
    for part in "${all[@]}"; do
        [ "$part" = "$1" ] && started=1
        ((started)) && from+=("$part")
    done
    printf '%s' "${from[*]}"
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
    ((tour_watch)) || trap tour_continued CONT
}

# Continued after Ctrl+Z at the tour's own prompt: the shell that continued
# it has put the terminal back as it likes it, so a question that waits for
# its key sets it again and asks again.
tour_continued() {
    tour_say "${tour_text[CONT]}"
    if ((tour_asking)); then
        stty -echo -icanon min 1 time 0 2>/dev/null
        # shellcheck disable=SC2059  # the formats are the tour's own
        printf "${tour_text[prompt]}" "$tour_asking"
    fi
}
