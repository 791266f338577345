# shellcheck shell=bash
# The tally part of ./tour: a counter that lives in a shared-memory object,
# from one process to the next. It resets the learner's own counter, never
# another user's: that one is left byte for byte as it was.
# shellcheck disable=SC2154  # build, here, tour_*: set by ./tour and lib/tour/

tally_object=/dev/shm/demo_mem

# Before the first part: where the tally part runs. Sets tally_where to
# "machine", "apart" (a /dev/shm of its own) or "skip", and says so in one
# line when it is not the machine's.
tally_check() {
    tally_where=machine
    local problem='' owner='' mode why
    if [ -e "$tally_object" ]; then
        if [ "$(stat -c %u "$tally_object")" != "$(id -u)" ]; then
            owner=$(stat -c %U "$tally_object")
            mode=$(stat -c %a "$tally_object")
            if [ -w "$tally_object" ]; then
                # TRANSLATORS: $owner is a user name, $mode the object's octal mode.
                problem=$(eval_gettext "The machine's /dev/shm/demo_mem is \$owner's counter (mode \$mode)")
            else
                # TRANSLATORS: $owner is a user name, $mode the object's octal mode.
                problem=$(eval_gettext "The machine's /dev/shm/demo_mem belongs to \$owner (mode \$mode), and you may not write it")
            fi
        fi
    elif [ ! -d /dev/shm ]; then
        problem=$(gettext '/dev/shm is missing')
    elif [ ! -w /dev/shm ] || [ ! -x /dev/shm ]; then
        problem=$(gettext '/dev/shm is not writable for you')
    elif [ "$(stat -f -c %a /dev/shm)" = 0 ]; then
        problem=$(gettext '/dev/shm is full')
    fi
    [ -n "$problem" ] || return 0
    if why=$("$here/libexec/private-shm" true 2>&1); then
        tally_where=apart
        # TRANSLATORS: $problem is one of the sentences above on the machine's /dev/shm.
        tour_say "$(eval_gettext "\$problem: the tally part runs on a /dev/shm of its own, and leaves the machine's as it is.")"
        return 0
    fi
    local reason=${why##*: }
    [ -n "$reason" ] || reason=$(gettext 'unshare failed')
    # TRANSLATORS: $reason is the system's error message, as the system gives it.
    why=$(eval_gettext "no /dev/shm of the tour's own can be made here (\$reason)")
    if [ -n "$owner" ]; then
        tally_where=skip
        # TRANSLATORS: $problem is one of the sentences above on the machine's
        # /dev/shm, $why the one on a /dev/shm of the tour's own, $owner a user name.
        tour_say "$(eval_gettext "\$problem, and \$why: the tally part is skipped, to leave that counter alone. To share it, ask \$owner to run chmod 666 /dev/shm/demo_mem; or to remove it, and then tally makes yours.")"
        # TRANSLATORS: said again at the tally part; $problem and $why as above.
        tally_skipped=$(eval_gettext "(skipped: \$problem, and \$why)")
    else
        # TRANSLATORS: $problem and $why as above.
        tour_say "$(eval_gettext "\$problem, and \$why: the tally part shows tally failing. Ask for a tmpfs with room on /dev/shm, mode 1777.")"
    fi
}

# The part again, in a tour of its own inside a /dev/shm of its own.
tally_apart() {
    local status watch=()
    ((tour_film)) && watch=(--watch)
    # Caught here, the keys' signals are at their default actions in the
    # tour inside, which says what they did.
    trap : INT QUIT
    TOUR_STATE=$tour_state TOUR_BUILD_DIR=$build TOUR_APART=1 TOUR_PARTS="${tour_parts[*]}" \
        "$here/libexec/private-shm" "$here/tour" "${watch[@]}" tally
    status=$?
    trap 'tour_interrupted INT' INT
    trap 'tour_interrupted QUIT' QUIT
    ((status < 128)) || exit "$status"
}

# The counter in the object: its first 4 bytes, or nothing.
tally_counter() {
    od -A n -t d4 -N 4 "$tally_object" 2>/dev/null | tr -d ' '
}

# What a failed tally means, from its status.
# shellcheck disable=SC2034  # what, status: read by eval_gettext
tally_failed() { # <status>
    local what status=$1
    case $1 in
        0) return 1 ;;
        1) what=$(gettext 'it could not open or create the object') ;;
        2) what=$(gettext 'it could not size the object or reserve its memory') ;;
        3) what=$(gettext 'it could not map the object') ;;
        4) what=$(gettext 'its messages could not be written') ;;
        5) what=$(gettext 'it could not lock the object') ;;
        *) what=$(gettext 'it did not end normally') ;;
    esac
    # TRANSLATORS: $status is tally's exit status, $what one of the texts above.
    tour_say "$(eval_gettext "(tally ended with status \$status: \$what; its message is above)")"
}

part_tally() {
    case ${tally_where:-machine} in
        apart) tally_apart && return ;;
    esac
    tour_heading "$(gettext 'tally: the counter lives in the object /dev/shm/demo_mem, not in any process. Watch it survive from one run to the next.')"
    if [ "${tally_where:-}" = skip ]; then
        tour_say "$tally_skipped"
        return
    fi
    [ -n "${TOUR_APART:-}" ] &&
        tour_say "$(gettext "(on a /dev/shm of the tour's own, which goes away with this part, and where ls may show you as root; the machine's stays as it was)")"
    tour_ask tally_old "$(gettext 'tally -create, then tally -use twice: three processes, one after the other. What will the second -use show as the old value (ANCIENNES VALEURS)?')" \
        "$(gettext '0: each process starts afresh')" "$(gettext '1: what the first -use left in the object')" "2"
    tour_typed "$typed/tally/tally" -create
    tour_run "$typed/tally/tally" -create
    tally_failed "$tour_status"

    tour_ask tally_size "$(gettext 'How many bytes long is /dev/shm/demo_mem now?')" \
        "$(gettext '4: the counter')" "$(gettext '8: the counter and the date')" \
        "$(gettext '100: what tally maps of it')" "$(gettext '4096: a page of memory')"
    tour_typed ls -l "$tally_object"
    tour_run ls -l "$tally_object"
    local size mode
    if ((tour_status == 0)); then
        size=$(stat -c %s "$tally_object")
        mode=$(stat -c %a "$tally_object")
        if ((size == 8)) && [ "$mode" = "$(printf '%o' $((0777 & ~$(umask))))" ]; then
            tour_say "$(gettext '(the object is a file of 8 bytes in a memory file system, mode 0777 less the umask)')"
        else
            # TRANSLATORS: $mode is the object's octal mode.
            tour_say "$(eval_ngettext "(the object is a file of \$size bytes, mode \$mode, in a memory file system)" \
                "(the object is a file of \$size bytes, mode \$mode, in a memory file system)" "$size")"
        fi
        case $size in
            4) tour_judge tally_size 1 ;;
            8) tour_judge tally_size 2 "$(gettext "tally sets the object's length to its record, 8 bytes: it maps 100, but a mapping does not change a file's length.")" ;;
            100) tour_judge tally_size 3 ;;
            4096) tour_judge tally_size 4 ;;
            *) tour_unjudged tally_size "$(eval_ngettext "the object has \$size bytes" "the object has \$size bytes" "$size")" ;;
        esac
    else
        tour_unjudged tally_size "$(gettext 'there is no object to measure')"
    fi
    tour_typed od -A d -t d4 "$tally_object"
    tour_run od -A d -t d4 "$tally_object"
    ((tour_status == 0 && size == 8)) &&
        tour_say "$(gettext '(its 8 bytes: the counter, then the date in seconds since the Epoch, 4 bytes each)')"

    tour_typed "$typed/tally/tally" -use
    tour_run "$typed/tally/tally" -use
    tally_failed "$tour_status"
    tour_typed od -A d -t d4 "$tally_object"
    tour_run od -A d -t d4 "$tally_object"
    # What the second -use reads as the old value: the counter it finds in
    # the object, which it then leaves one higher. Read before and after,
    # so that its lines go to the terminal as shown.
    local old after
    old=$(tally_counter)
    tour_typed "$typed/tally/tally" -use
    tour_run "$typed/tally/tally" -use
    after=$(tally_counter)
    if tally_failed "$tour_status" || [ -z "$old" ] || [ "$after" != $((old + 1)) ]; then
        tour_unjudged tally_old "$(gettext 'the second -use did not run to its end, or another run changed the counter meanwhile')"
    else
        case $old in
            0 | 1 | 2) tour_judge tally_old $((old + 1)) "$(gettext 'The counter is in the object, not in any process: each run finds what the last one stored, and the object stays after every run has ended.')" ;;
            # TRANSLATORS: $old is the counter's value that the second -use read.
            *) tour_unjudged tally_old "$(eval_gettext "it read \$old: another run changed the counter meanwhile")" ;;
        esac
    fi
    local program
    # shellcheck disable=SC2034  # read by eval_gettext
    program=$(prog tally)
    # TRANSLATORS: $program is the command that starts tally, as typed from here.
    try_it "$(eval_gettext "\$program -use, again and from another shell: each run starts from what the last one left.")"
    [ -n "${TOUR_APART:-}" ] &&
        tour_say "$(gettext "(there, on the machine's /dev/shm, it meets the other user's object: see tally(1) on sharing a counter)")"
}
