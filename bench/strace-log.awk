# bench/strace-log.awk: a log as `timeline -l` keeps it (strace -f -ttt),
# of one of the shapes that cost the timeline most:
#
#   awk -v shape=SHAPE -v n=N -f bench/strace-log.awk
#
#   processes  a shell that runs N short commands one after another: fork,
#              exec, a line written, exit, SIGCHLD, reaped (6 lines each)
#   writer     one process writing N lines
#   blocker    one process blocking and unblocking SIGINT N times
#   mixed      the three in turn, N times each (a log of any size)
function line(pid, text) {
    t += 7
    printf "%d %d.%06d %s\n", pid, 1797921465 + int(t / 1000000), t % 1000000, text
}
function processes(count,    i, child) {
    for (i = 0; i < count; ++i) {
        child = next_pid++
        line(shell, "clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f0000000a10) = " child)
        line(child, "execve(\"/bin/echo\", [\"echo\", \"" i "\"], 0x7ffd00000000 /* 20 vars */) = 0")
        line(child, "write(1, \"" i "\\n\", " length(i "") + 1 ") = " length(i "") + 1)
        line(child, "+++ exited with 0 +++")
        line(shell, "--- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=" child ", si_uid=1000, si_status=0, si_utime=0, si_stime=0} ---")
        line(shell, "wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], WNOHANG, NULL) = " child)
    }
}
function writer(count,    i) {
    for (i = 0; i < count; ++i)
        line(shell, "write(1, \"line " i " of the one writer\\n\", " length("line " i " of the one writer") + 1 ") = " length("line " i " of the one writer") + 1)
}
function blocker(count,    i) {
    for (i = 0; i < count; ++i) {
        line(shell, "rt_sigprocmask(SIG_BLOCK, [INT], [], 8) = 0")
        line(shell, "rt_sigprocmask(SIG_UNBLOCK, [INT], [INT], 8) = 0")
    }
}
BEGIN {
    shell = 1000
    next_pid = 1001
    t = 0
    line(shell, "execve(\"/bin/sh\", [\"sh\", \"-c\", \"bench\"], 0x7ffd00000000 /* 20 vars */) = 0")
    if (shape == "processes") processes(n)
    else if (shape == "writer") writer(n)
    else if (shape == "blocker") blocker(n)
    else if (shape == "mixed") { processes(n); writer(n); blocker(n) }
    line(shell, "+++ exited with 0 +++")
}
