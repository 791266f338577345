#!/usr/bin/env bash
# Where pidfd_open fails (ENOSYS before Linux 5.3, or no descriptor left),
# pester's child signals its parent by pid with kill(), and the parent is
# pestered all the same. strace makes the real call fail, as no preloaded
# library could where pester reaches it through syscall(2).
#   tests/programs/pester_without_pidfds.sh PESTER
set -uo pipefail
pester=$1
command -v strace >/dev/null || { echo "SKIP: no strace"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $error: $*"
    sed 's/^/  | /' "$log"
    failed=1
}
# The child's SIGINTs sent by kill(), in strace's log: "CHILD kill(PARENT, SIGINT) = 0".
# strace, pester and its child form a process group of their own (job
# control), to be killed whole.
set -m
kills() {
    local count=0
    [ -f "$log" ] && count=$(grep -Ec ' kill\([0-9]+, SIGINT\) *= 0$' "$log")
    echo "$count"
}

for error in ENOSYS EMFILE; do
    log=$work/$error.log
    strace -f -qq -o "$log" -e trace=pidfd_open,pidfd_send_signal,kill -e signal=SIGINT \
        -e inject=pidfd_open:error="$error" "$pester" >/dev/null &
    tracer=$!
    for _ in $(seq 300); do
        (($(kills) >= 3)) && break
        sleep 0.1
    done
    child='' parent=''
    read -r child parent < <(sed -En 's/^([0-9]+) +kill\(([0-9]+), SIGINT\) *= 0$/\1 \2/p' "$log")
    parent_state=gone
    [ -n "$parent" ] && [ "$(cut -d ' ' -f 3 "/proc/$parent/stat" 2>/dev/null)" = S ] &&
        parent_state=waiting
    kill -KILL -- "-$tracer"
    { wait "$tracer"; } 2>/dev/null  # its report of the SIGKILL

    if ! grep -q "pidfd_open(.*= -1 $error .*(INJECTED)" "$log"; then
        fail "pidfd_open did not fail"
    elif (($(kills) < 3)); then
        fail "$(kills) kill() of SIGINT within 30 s, not 3"
    elif grep -q pidfd_send_signal "$log"; then
        fail "the child still used pidfd_send_signal"
    elif (($(grep -Ec "^$parent +--- SIGINT {.*si_pid=$child, " "$log") < 3)); then
        fail "the parent did not receive the child's SIGINTs"
    elif [ "$parent_state" != waiting ]; then
        fail "the parent did not survive them"
    else
        echo "ok: $error: pidfd_open failed, and the child signalled its parent by pid"
    fi
done
exit "$failed"
