// pester-orphan: the child names the process that adopted it, and ends.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "check.h"

namespace demo::check {
namespace {

// The parent left alive, and the child's hundred rounds made at once: its
// sleeps return at once (strace's inject). It must not call itself an
// orphan, nor end.
void parent_alive(const std::string &pester)
{
    Options options;
    options.deadline = std::chrono::seconds(3);
    // The injected value 0 tells the child that each sleep ran its full time, so a hundred rounds
    // fit well inside the 3 s deadline. exit_group is traced to show whether the child ended.
    Traced seen = traced_with(pester,
                              {"-e", "trace=nanosleep,clock_nanosleep,exit_group", "-e",
                               "inject=nanosleep,clock_nanosleep:retval=0"},
                              options);
    std::vector<std::string> lines = lines_of(seen.trace);
    if (seen.trace.empty())
        cannot(with(_("strace recorded nothing of %s: tracing may be refused here (a container's "
                      "seccomp profile, kernel.yama.ptrace_scope); run the check where strace -f "
                      "works"),
                    {"pester"}));
    // The child is the one that sleeps; its parent waits in pause().
    std::map<std::string, size_t> injected;
    // Each trace line starts with the pid that made the call, so the text up to the first space is
    // the key: "812 clock_nanosleep(...) = 0 (INJECTED)" adds one to "812".
    for (const std::string &line : lines)
        if (shown(line).ends_with("(INJECTED)")) ++injected[line.substr(0, line.find(' '))];
    std::string child;
    size_t sleeps = 0;
    for (const auto &[pid, count] : injected)
        if (count > sleeps) std::tie(child, sleeps) = std::tie(pid, count);
    bool ended = false;
    // The space after the pid keeps 812 from matching the lines of 8125.
    for (const std::string &line : lines)
        if (line.starts_with(child + " ") && shown(line).starts_with("exit_group(")) ended = true;
    // With fewer than 100 shortened sleeps the hundred rounds are not proven, so this comes before
    // any verdict on the child.
    if (sleeps < 100)
        cannot(with(_("strace made %s of the child's sleeps return at once, not 100"),
                    {std::to_string(sleeps)}));
    std::string wrote;
    for (const std::string &line : lines_of(seen.result.out))
        if (line.find("orphelin") != std::string::npos) wrote = line;
    if (!wrote.empty() || ended)
        unmet(4, with(wrote.empty() ? _("its parent still there, the child %s made its 100 "
                                        "rounds at once (its sleeps cut short by strace), and "
                                        "ended")
                                    : _("its parent still there, the child %s made its 100 "
                                        "rounds at once (its sleeps cut short by strace), and "
                                        "wrote \"%s\""),
                      {child, wrote}));
}

// Runs sh, pester's parent and its child as a chain, kills the middle one and reaps the orphan
// itself. The subreaper flag must be set before that kill, since the kernel picks the adopter when
// the parent dies.
void check(const std::string &pester)
{
    // A run is traced later on: where tracing cannot be done, nothing is
    // judged at all.
    tracer();
    // The orphan comes here, a subreaper, and not to init, nor to the shell
    // between this checker and pester, its parent's parent.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) cannot(_("prctl(PR_SET_CHILD_SUBREAPER) failed"));
    Options options;
    // $0 is pester's path. The command after it keeps sh from replacing itself with pester, so a
    // shell really stands between the checker and pester's parent.
    options.args = {"-c", "\"$0\"; exit $?", pester};
    options.deadline = std::chrono::seconds(8);
    Child shell("/bin/sh", options);
    auto start = Clock::now();
    pid_t parent = child_of(shell.pid());
    pid_t child = parent == 0 ? 0 : child_of(parent);
    // Nothing below may run with a pid of 0: kill(0, SIGKILL) would hit the checker's own process
    // group.
    if (child == 0) {
        Result result = shell.finish();
        unmet(1,
              with(_("pester, started by sh, made no child within 3 s: sh %s"), {ending(result)}));
    }
    // Counted from the start, so the time spent finding the two pids is part of the 1.5 s.
    std::this_thread::sleep_until(start + Duration(1500));
    kill(parent, SIGKILL);

    // The orphan is this process's child now: ended, or still running.
    int status = 0;
    bool ended = false;
    // At most 500 tries 10 ms apart, about 5 s. waitpid gives 0 while the orphan runs and -1 while
    // it is not yet this process's child; both just lead to another try.
    for (int tries = 0; !ended && tries < 500; ++tries) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    // The orphan holds the shell's output open, so it must be gone before that output can reach
    // its end. Its status is dropped here, and ended stays false for the verdict below.
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    Result result = shell.finish();

    const std::string me = std::to_string(getpid());
    const std::string line = "Je suis orphelin : adopte par le processus ";
    // The closing line feed makes the pid match whole: 421 is not found in "processus 4217".
    const std::string expected = line + me + "\n";
    const std::string who =
        with(_("pester's parent %s killed (started by sh, pid %s), its child %s"),
             {std::to_string(parent), std::to_string(shell.pid()), std::to_string(child)});
    if (!ended)
        unmet(3, with(_("%s was still running 5 s later; what it wrote to the pipe had not come"),
                      {who}));
    // Only the wait status is filled in, so that exited, code and ending can read the orphan's end
    // as they do a run's.
    Result orphan;
    orphan.status = status;
    std::vector<std::string> lines = lines_of(result.out);
    std::string wrote;
    for (const std::string &each : lines)
        if (each.find("orphelin") != std::string::npos) wrote = each;
    if (result.out.find(expected) == std::string::npos)
        unmet(1, wrote.empty()
                     ? (result.out.empty()
                            ? with(_("%s wrote nothing to the pipe"), {who})
                            : with(_("%s wrote \"%s\" and no more"), {who, last_line(result.out)}))
                     : with(_("%s wrote \"%s\": the checker, pid %s, had adopted it"),
                            {who, wrote, me}));
    // The first line feed ends the line before, the second is the empty line itself.
    if (result.out.find("\n\n" + expected) == std::string::npos)
        unmet(2, with(_("the orphan wrote \"%s\" straight after the line before"), {line + me}));
    if (!orphan.exited() || orphan.code() != 0)
        unmet(3, with(_("%s wrote \"%s\", then %s"), {who, line + me, ending(orphan)}));
    parent_alive(pester);
    pass(with(_("%s wrote \"%s\" after an empty line, and exited with status 0: the checker, a "
                "subreaper, had adopted it; with its parent alive, it went on after its 100 "
                "rounds"),
              {who, line + me}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
