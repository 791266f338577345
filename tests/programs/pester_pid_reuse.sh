#!/usr/bin/env bash
# pester's child must never signal a process that was given its dead
# parent's pid.
#   tests/programs/pester_pid_reuse.sh PESTER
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
    # util-linux 2.36 (Debian 11) leaves SIGINT and SIGTERM ignored
    # in what unshare --fork starts, and the victim could not die of either.
    exec unshare "${flags[@]}" env --default-signal=INT,TERM PID_REUSE_INSIDE=1 "$0" "$@"
fi

# Job control: a background job of a script would otherwise ignore SIGINT,
# and the victim could not show that it was sent one.
set -m

# The child of $1 that runs pester (strace starts test processes of its own).
pester_child_of() {
    local pid
    for pid in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pester ] && { echo "$pid"; return 0; }
    done
    return 1
}
state_of() { local stat; read -r stat <"/proc/$1/stat" 2>/dev/null && set -- ${stat##*) } && echo "$1"; }
# until CONDITION...: polls it for up to 30 s (a busy machine is slow).
until_true() {
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
has_child() { pester_child_of "$1" >/dev/null; }
held() { [ "$(state_of "$1")" = t ]; }
not_held() { ! held "$1"; }
gone() { [ ! -e "/proc/$1" ]; }

# With --seccomp-bpf the child stops only at the traced calls, so a tracing
# stop ("t") means it is held at its send.
strace -f --seccomp-bpf -qq -o /dev/null -e trace=kill,pidfd_send_signal \
    -e inject=kill,pidfd_send_signal:delay_enter=3000000:when=1 \
    "$pester" >/dev/null &
tracer=$!
until_true has_child "$tracer" || { echo "FAIL: pester did not start"; exit 1; }
parent=$(pester_child_of "$tracer")
until_true has_child "$parent" || { echo "FAIL: pester did not fork"; exit 1; }
child=$(pester_child_of "$parent")
until_true held "$child" || { echo "FAIL: the child's first send was not held"; exit 1; }

# The child has checked its parent and is held at its first send.
kill -KILL "$parent"
until_true gone "$parent" || { echo "FAIL: the parent was not reaped"; exit 1; }

echo $((parent - 1)) >/proc/sys/kernel/ns_last_pid
sleep 30 &
victim=$!
if [ "$victim" != "$parent" ]; then
    echo "SKIP: the new process got pid $victim, not $parent"
    exit 77
fi

until_true not_held "$child" || { echo "FAIL: the held send never went out"; exit 1; }
sleep 0.5  # a signal sent is delivered at once; this is margin
kill -TERM "$victim" 2>/dev/null
wait "$victim"
status=$?
if [ "$status" = 143 ]; then
    echo "ok: pid $victim, given the dead parent's pid, received no SIGINT"
    exit 0
fi
echo "FAIL: pid $victim, given the dead parent's pid, ended with status $status"
exit 1
