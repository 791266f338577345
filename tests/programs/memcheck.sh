#!/usr/bin/env bash
# valgrind memcheck over the main paths of the programs that end normally.
#   tests/programs/memcheck.sh BUILD_DIR
# tally's object must not be the machine's: the script re-runs itself
# through libexec/private-shm.
set -uo pipefail
build=$1
if [ -z "${MEMCHECK_PRIVATE_SHM:-}" ]; then
    exec "$(dirname "$0")/../../libexec/private-shm" env MEMCHECK_PRIVATE_SHM=1 "$0" "$@"
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0

# check STATUS PROGRAM ARGS...: memcheck finds nothing, and the program ends
# with the status it should.
check() {
    local want=$1 name=$2
    shift 2
    valgrind --quiet --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --child-silent-after-fork=yes \
        "$build/$name/$name" "$@" >/dev/null 2>"$log"
    local got=$?
    if [ "$got" != "$want" ]; then
        echo "FAIL: $name $* ended with $got, not $want"
        cat "$log"
        failed=1
    else
        echo "ok: $name $*"
    fi
}

check 0 tally -create
check 0 tally -use
check 2 tally -bad
check 1 tally
check 0 laps x
check 1 laps
check 0 thrice true
check 0 snooze 1
check 1 snooze
exit "$failed"
