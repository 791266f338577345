#!/usr/bin/env bash
# pester's child must never signal a process that was given its dead
# parent's pid.
#   tests/pester_pid_reuse.sh PESTER
# In a pid namespace of its own, where the next pid can be chosen through
# ns_last_pid, strace holds the child's first signal back for 3 s, between
# its check of getppid() and the send. Meanwhile the parent is killed and
# reaped, and a new process is given its pid: that process must not die of
# the SIGINT that was meant for the parent.
set -uo pipefail
pester=$1
if [ -z "${PID_REUSE_INSIDE:-}" ]; then
    command -v strace >/dev/null || { echo "SKIP: no strace"; exit 77; }
    flags=(--pid --fork --mount-proc)
    [ "$(id -u)" = 0 ] || flags+=(--map-root-user)
    exec unshare "${flags[@]}" env PID_REUSE_INSIDE=1 "$0" "$@"
fi

# Job control: a background job of a script would otherwise ignore SIGINT,
# and the victim could not show that it was sent one.
set -m

children_of() { cat "/proc/$1/task/$1/children" 2>/dev/null; }
wait_for_child() {
    for _ in $(seq 100); do
        [ -n "$(children_of "$1")" ] && return 0
        sleep 0.05
    done
    return 1
}

strace -f -qq -o /dev/null -e trace=kill,pidfd_send_signal \
    -e inject=kill,pidfd_send_signal:delay_enter=3000000:when=1 \
    "$pester" >/dev/null &
tracer=$!
wait_for_child "$tracer" || { echo "FAIL: pester did not start"; exit 1; }
parent=$(children_of "$tracer")
parent=${parent%% *}
wait_for_child "$parent" || { echo "FAIL: pester did not fork"; exit 1; }

sleep 1  # the child has checked its parent and is held at its first send
kill -KILL "$parent"
for _ in $(seq 100); do
    [ -e "/proc/$parent" ] || break
    sleep 0.05
done
[ -e "/proc/$parent" ] && { echo "FAIL: the parent was not reaped"; exit 1; }

echo $((parent - 1)) >/proc/sys/kernel/ns_last_pid
sleep 30 &
victim=$!
if [ "$victim" != "$parent" ]; then
    echo "SKIP: the new process got pid $victim, not $parent"
    exit 77
fi

sleep 4  # the held send has gone out
kill -TERM "$victim" 2>/dev/null
wait "$victim"
status=$?
if [ "$status" = 143 ]; then
    echo "ok: pid $victim, given the dead parent's pid, received no SIGINT"
    exit 0
fi
echo "FAIL: pid $victim, given the dead parent's pid, ended with status $status"
exit 1
