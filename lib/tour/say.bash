# shellcheck shell=bash
# lib/tour/say.bash: what the tour says, and how, sourced by ./tour with
# the rest of lib/tour/: jobs.bash runs a command or a job at the terminal
# and waits for the learner's key, ask.bash asks and judges, start.bash
# makes the checks before the first part and sets the machinery up,
# timeline.bash draws the traced runs. Each lesson is in its program's
# folder (NAME/tour.bash).
#
# Set by ./tour: build (the built programs), typed (the same, as typed from
# the current directory, and run so), here (the clone), tour_film (1 for
# the film), tour_terminal (1 when standard input, output and error are all
# the terminal: only then can a job hold it), tour_redirected (1 when that
# alone made the film).
#
# The parts pass their words already in the learner's language, as
# $(gettext '...') or $(eval_gettext "... \$name"): tour_heading, tour_say,
# try_it, tour_ask's question and choices, tour_judge's why, tour_unjudged's
# what. The words the machinery puts around them are its own, in tour_text.
# shellcheck disable=SC2154,SC2034  # the machinery's state: set and read across lib/tour/

# What the machinery says, in one place: printf formats, in the learner's
# language (lib/i18n.bash), translated once, here. INT to CONT are said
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
    tour_quote "$typed/$1/$1"
}

# tour_typed <word>...: the command line as the learner would type it. A
# program of this build is shown by its path from here; a lone | is the
# pipe.
tour_typed() {
    local word line=
    for word; do
        case $word in
            '|') line+=' |' ;;
            "$build"/*) line+=" $(tour_quote "$typed/${word#"$build"/}")" ;;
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
