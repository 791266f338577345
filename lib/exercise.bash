# shellcheck shell=bash
# lib/exercise.bash: what ./exercise does, sourced by it: the tasks and hints
# in the learner's language, the copies and their state, the checkers' build
# and a copy's, the check, the list, start, hint and watch. Set by
# ./exercise: here (the clone), work (the copies' folder), poll (the watch's
# pause), and message.
# shellcheck disable=SC2154

# A task or a hint, read from standard input, in the learner's language,
# folded to the terminal. Each run of lines that are not blank is one text
# of the catalog, as tools/update-po takes it out of the file; lines
# indented by two spaces are code or a program's output, and stay as they
# are, but for a note in brackets such as "(empty line)".
translated() {
    local line text=""
    i18n_find_width
    while IFS= read -r line; do
        if [ -z "$line" ] || [[ $line == "  "* ]]; then
            [ -n "$text" ] && paragraph "$(gettext "${text%$'\n'}")"
            text=""
            if [[ $line =~ ^(\ \ +)(\(.*\))$ ]]; then
                printf '%s%s\n' "${BASH_REMATCH[1]}" "$(gettext "${BASH_REMATCH[2]}")"
            else
                printf '%s\n' "$line"
            fi
        else
            text+=$line$'\n'
        fi
    done
    [ -n "$text" ] && paragraph "$(gettext "${text%$'\n'}")"
    return 0
}

# A paragraph of a task or hint as written, or, on a terminal narrower than
# its lines, its words folded anew at that width.
paragraph() { # <text>
    local line
    while IFS= read -r line; do
        if ((i18n_width > 0 && ${#line} > i18n_width)); then
            i18n_fold "$i18n_width" "${1//$'\n'/ }"
            return
        fi
    done <<<"$1"
    printf '%s\n' "$1"
}

exercises=()
while read -r line; do
    case $line in
        "" | "#"*) ;;
        *) exercises+=("$line") ;;
    esac
done <"$here/exercises/list"

# The program an exercise changes: the word before its first dash.
program_of() { # <exercise>
    printf '%s' "${1%%-*}"
}

known() { # <exercise>
    local name
    for name in "${exercises[@]}"; do
        [ "$name" = "$1" ] && return 0
    done
    return 1
}

shown() { # <path>
    realpath -m -s --relative-to="$PWD" "$1"
}

copy_of() { # <exercise>
    printf '%s/%s/%s.cpp' "$work" "$1" "$(program_of "$1")"
}

state_of() { # <exercise>
    if [ -e "$work/$1/.done" ]; then
        echo "done"
    elif [ -e "$(copy_of "$1")" ]; then
        echo started
    else
        echo new
    fi
}

# The build the checkers come from, built and up to date.
checkers() {
    if [ -n "${EXERCISE_BUILD_DIR:-}" ]; then
        build=$EXERCISE_BUILD_DIR
        return 0
    fi
    build=$here/build/default
    (
        cd "$here" || exit 1
        # shellcheck source=lib/packages.sh
        source lib/packages.sh
        # As for the tour, and strace for the checkers that trace the
        # system calls.
        local needed
        build_needs strace=strace
        need_packages "$(gettext "to build the exercises and their checkers")" "${needed[@]}"
        log=$(mktemp)
        # Without the tests, and so without GoogleTest, unless they are in.
        if ! { configure_default -DPROCDEMO_TESTS=OFF &&
            cmake --build build/default --target "check_$1"; } \
            >"$log" 2>&1; then
            cat "$log" >&2
            rm -f "$log"
            message "$(gettext "exercise: the build of the checkers failed (output above)")" >&2
            exit 1
        fi
        rm -f "$log"
    )
}

# cache_value BUILD NAME: a variable of that build's CMake cache.
cache_value() { # <build dir> <variable>
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# Builds the copy with the programs' flags, by the compiler and generator
# of the checkers' build; if it fails, shows the compiler's words without
# the build tools' lines (CMake's progress, ninja's FAILED and the command
# after it, make's progress and errors).
build_copy() { # <exercise>
    local name=$1 program log
    program=$(program_of "$name")
    message "$(gettext "Building your copy of %s ...")" "$(shown "$(copy_of "$name")")"
    log=$(mktemp)
    if ! {
        [ -f "$work/$name/build/CMakeCache.txt" ] ||
            cmake -S "$here/exercises/copy" -B "$work/$name/build" \
                -G "$(cache_value "$build" CMAKE_GENERATOR)" \
                -DCMAKE_CXX_COMPILER="$(cache_value "$build" CMAKE_CXX_COMPILER)" \
                -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DPROGRAM="$program" -DSOURCE="$(copy_of "$name")"
    } >"$log" 2>&1 || ! cmake --build "$work/$name/build" >>"$log" 2>&1; then
        awk '/^FAILED: / { command = 1; next }
            command { command = 0; next }
            /^\[|^ninja: |^g?make(\[[0-9]+\])?: |^Scanning dependencies |^-- / { next }
            { print }' "$log"
        rm -f "$log"
        message "$(gettext "Your copy does not build (the compiler's words above). Fix it and check again.")"
        return 1
    fi
    rm -f "$log"
}

# Builds and checks; a pass is recorded, so that the list says "done".
check() { # <exercise>
    local name=$1
    build_copy "$name" || {
        rm -f "$work/$name/.done"
        return 1
    }
    "$build/exercises/$name/check" "$work/$name/build/$(program_of "$name")"
    local status=$?
    case $status in
        0)
            touch "$work/$name/.done"
            message "$(gettext "%s: done.")" "$name"
            ;;
        1)
            rm -f "$work/$name/.done"
            message "$(gettext "%s: not yet. ./exercise hint %s gives a hint.")" "$name" "$name"
            return 1
            ;;
        2)
            message "$(gettext "%s: this machine cannot run the check (the reason above).")" "$name"
            return 2
            ;;
        *)
            # A checker that crashed or was killed says nothing of the copy.
            # TRANSLATORS: the exercise, then the checker's exit status.
            message "$(gettext "%s: the checker ended without a verdict (status %s): a fault of the checker, not of your copy.")" "$name" "$status"
            return 2
            ;;
    esac
}

list() {
    local name state next=""
    # TRANSLATORS: %s is the folder of the copies, as my-exercises.
    message "$(gettext "Exercises on copies of the six programs. For each one:
  1. ./exercise start NAME copies its program into %s/NAME/ and
     shows the task, with the man pages to read first;
  2. you change the copy, in your own editor;
  3. ./exercise check NAME builds it and runs it as a real process, and says
     what it saw and what is still wrong (watch NAME checks at each save);
  4. ./exercise hint NAME, when stuck: three hints, each nearer the answer.
")" "$(shown "$work")"
    # The substitution drops the line feed that ends the text.
    printf '\n'
    message "$(gettext "The exercises, in order:")"
    # Once each, not once an exercise.
    local -A words=([new]="$(gettext "not started")" [started]="$(gettext "started")"
        [done]="$(gettext "done")")
    for name in "${exercises[@]}"; do
        state=$(state_of "$name")
        printf '  %-18s %s\n' "$name" "${words[$state]}"
        [ -z "$next" ] && [ "$state" != "done" ] && next=$name
    done
    if [ -n "$next" ]; then
        # TRANSLATORS: the command (start or check), then the exercise.
        message "$(gettext "Next: ./exercise %s %s")" "$(step_of "$next")" "$next"
    else
        message "$(gettext "All done. The model answers are in exercises/*/solution.patch.")"
    fi
}

start() { # <exercise>
    local name=$1 copy
    copy=$(copy_of "$name")
    if [ -e "$copy" ]; then
        # TRANSLATORS: the exercise, then its copy.
        message "$(gettext "exercise: %s is already started; your copy %s stays as it is.")" "$name" "$(shown "$copy")" >&2
        return 1
    fi
    mkdir -p "$work/$name" || return 1
    cp "$here/$(program_of "$name")/$(program_of "$name").cpp" "$copy" || return 1
    translated <"$here/exercises/$name/task.txt"
    echo
    # TRANSLATORS: the copy, the exercise twice, the built program.
    message "$(gettext "Your copy: %s. Change it, then: ./exercise check %s (or watch %s).
Built, it is %s, to run by hand too.")" "$(shown "$copy")" "$name" "$name" \
        "$(shown "$work/$name/build/$(program_of "$name")")"
}

hint() { # <exercise>
    local name=$1 hints=() hint="" line seen=0
    while IFS= read -r line; do
        if [ "$line" = -- ]; then
            hints+=("$hint")
            hint=""
        else
            hint+=$line$'\n'
        fi
    done <"$here/exercises/$name/hints.txt"
    hints+=("$hint")
    mkdir -p "$work/$name" || return 1
    [ -f "$work/$name/.hints" ] && read -r seen <"$work/$name/.hints"
    ((seen < ${#hints[@]})) && seen=$((seen + 1))
    echo "$seen" >"$work/$name/.hints"
    # TRANSLATORS: the hint's number, how many there are, the exercise.
    message "$(gettext "Hint %d of %d for %s:")" "$seen" "${#hints[@]}" "$name"
    printf '%s' "${hints[seen - 1]}" | translated
    ((seen == ${#hints[@]})) && message "$(gettext "That was the last hint; the model answer is exercises/%s/solution.patch.")" "$name"
    return 0
}

# Polls the copy's time of change: a bare machine has no inotify tools.
watch() { # <exercise>
    local name=$1 copy seen now next
    copy=$(copy_of "$name")
    message "$(gettext "Watching %s: saved changes are checked at once. Ctrl+C to stop.")" "$(shown "$copy")"
    seen=$(stat -c %y "$copy")
    while :; do
        check "$name"
        case $? in
            0)
                next=$(next_after "$name")
                [ -n "$next" ] && message "$(gettext "Well done. Next: ./exercise %s %s")" "$(step_of "$next")" "$next"
                return 0
                ;;
            2) return 2 ;;
        esac
        while now=$(stat -c %y "$copy" 2>/dev/null) && [ "$now" = "$seen" ]; do
            sleep "$poll"
        done
        if [ -z "$now" ]; then
            message "$(gettext "exercise: your copy %s is gone; watching stops.")" "$(shown "$copy")" >&2
            return 1
        fi
        seen=$now
        echo
    done
}

# What to do next with an exercise not yet done: start it, or check the
# copy again (a copy that passed once and then failed is started again).
step_of() { # <exercise>
    if [ "$(state_of "$1")" = new ]; then
        printf start
    else
        printf check
    fi
}

next_after() { # <exercise>
    local i
    for i in "${!exercises[@]}"; do
        [ "${exercises[$i]}" = "$1" ] && printf '%s' "${exercises[$((i + 1))]:-}"
    done
}
