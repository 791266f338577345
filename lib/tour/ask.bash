# shellcheck shell=bash
# lib/tour/ask.bash: asking, judging and the score, and what a Ctrl+C or a
# Ctrl+Z at the tour itself does (see say.bash).
# shellcheck disable=SC2154,SC2034  # the machinery's state: set and read across lib/tour/
# --- Asking and judging ------------------------------------------------------

# tour_ask <id> <question> <choice>...: at the keys, asks the question and
# reads one key: a choice's number, or Enter to skip. The film asks nothing.
tour_ask() {
    ((tour_film)) && return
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
    # Asking from before the prompt shows: a Ctrl+C as it appears is one at
    # the question, not at the tour.
    tour_asking=$# tour_warned=0
    # Keys typed before the question are not its answer.
    while read -rn1 -t 0.05 _; do :; done
    # shellcheck disable=SC2059  # the formats are the tour's own
    printf "${tour_text[prompt]}" $#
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
    ((tour_film)) && return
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
    ((tour_film)) && return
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
    if ((tour_film)); then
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
    [ -n "$language" ] && [ -f "$build/man/$language/$1.1" ] && page=$build/man/$language/$1.1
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
    ((tour_film)) && command+=" --watch"
    if [ "${rest[*]}" = "$(tour_from "$tour_part")" ]; then
        command+=" --from $tour_part"
    else
        command+=" ${rest[*]}"
    fi
    ((tour_film)) || tour_summary_so_far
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
