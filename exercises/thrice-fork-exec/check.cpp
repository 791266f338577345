// thrice-fork-exec: fork, exec and waitpid in place of system(), with
// SIGINT and SIGQUIT kept from thrice while the command runs.
#include <csignal>
#include <string>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

// Checks the calls of one short run and hands the trace back, so that restored() can read it
// without running thrice again.
Traced trace(const std::string &thrice)
{
    Options options;
    options.args = {"true"};
    Traced result = check::traced(
        thrice, "clone,clone3,fork,vfork,execve,wait4,waitid,rt_sigaction,signal", options);
    // The trace opens with thrice itself, so the number at the head of its first line is the
    // parent's. The loop below skips lines from other processes: a fork or wait made inside a
    // shell must not count as thrice's.
    std::string first = first_line(result.trace);
    std::string pid = first.substr(0, first.find(' '));
    int forks = 0;
    int waits = 0;
    for (const std::string &line : lines_of(result.trace)) {
        if (line.substr(0, line.find(' ')) != pid) continue;
        std::string call = shown(line);
        bool creates = call.starts_with("clone(") || call.starts_with("clone3(") ||
                       call.starts_with("fork(") || call.starts_with("vfork(");
        if (creates && call.find("CLONE_VM") != std::string::npos)
            fail(with(_("thrice makes its children with %s"), {shown(line)}),
                 _("a child that shares the parent's memory (CLONE_VM) is system()'s or "
                   "posix_spawn's: use fork"));
        if (creates) ++forks;
        if (call.starts_with("wait4(") || call.starts_with("waitid(")) ++waits;
    }
    // Counted over the whole trace, unlike forks and waits, because the exec takes place in the
    // children.
    size_t shells = lines_with(result.trace, R"(execve("/bin/sh", ["sh", "-c", "true"])").size();
    // Waits may exceed three: a wait cut short by a signal is called again and leaves one more
    // line.
    if (forks != 3 || shells != 3 || waits < 3)
        fail(with(_("thrice 'true' made %s children, ran sh -c 'true' %s times and waited %s "
                    "times"),
                  {std::to_string(forks), std::to_string(shells), std::to_string(waits)}),
             _("each run must fork, exec /bin/sh as \"sh -c\" in the child, and wait for it"));
    return result;
}

// system() ignores the two signals only while the command runs: between
// runs and after the last, thrice must stop at Ctrl+C again.
void restored(const Traced &seen)
{
    // Index 0 is SIGINT and 1 is SIGQUIT, in step with names. Both start as not ignored, and each
    // change of action in the trace updates them.
    bool ignored[2] = {false, false};
    static const char *const names[] = {"SIGINT", "SIGQUIT"};
    int runs = 0;
    bool waited = false;
    bool back = true;
    // Says nothing until a wait has succeeded, so the first fork, with no run before it, cannot
    // fail.
    auto between = [&](const char *when) {
        if (waited && !back)
            fail(with(when, {std::to_string(runs)}),
                 _("put back the actions it had before (sigaction's old action) after each "
                   "run, as system() does"));
    };
    for (const Call &call : calls_of_first(seen.trace)) {
        bool creates = call.name == "clone" || call.name == "clone3" || call.name == "fork" ||
                       call.name == "vfork";
        // Only a positive result is a child made: a failed fork returns -1 and starts no run.
        if (creates && call.result > 0) {
            between(
                _("thrice still ignored SIGINT or SIGQUIT after run %s, before the next "
                  "fork"));
            ++runs;
            waited = false;
        }
        // Success differs: wait4 returns the child's pid, waitid returns 0. An interrupted wait
        // gives -1 and leaves the state alone.
        if ((call.name == "wait4" && call.result > 0) ||
            (call.name == "waitid" && call.result == 0)) {
            waited = true;
            // If either signal is still ignored when the wait ends, back becomes false until both
            // are restored. It then stays true when thrice ignores them again for the next run,
            // which comes before the fork and is no fault.
            back = !ignored[0] && !ignored[1];
        }
        for (size_t sig = 0; sig < 2; ++sig) {
            const std::string set = call.name + "(" + names[sig] + ", ";
            // A NULL new action only asks for the current one, so it changes nothing here.
            if (!call.text.starts_with(set) || call.text.compare(set.size(), 4, "NULL") == 0)
                continue;
            // The first form is how a sigaction call shows in the trace, the second a plain signal
            // call. Any other action counts as no longer ignored.
            ignored[sig] = call.text.compare(set.size(), 19, "{sa_handler=SIG_IGN") == 0 ||
                           call.text.compare(set.size(), 7, "SIG_IGN") == 0;
            if (waited && !ignored[0] && !ignored[1]) back = true;
        }
    }
    // No fork follows the last run, so its verdict has to be asked for here.
    between(_("thrice still ignored SIGINT or SIGQUIT after run %s, until it ended"));
}

void keys(const std::string &thrice)
{
    // The sleep leaves time to press a key, and "rate" appears only if the command outlives it.
    Terminal terminal(thrice, {"echo debut; sleep 2; echo rate"});
    struct Key {
        char key;
        const char *name;
    };
    static const Key keys[] = {{ctrl_c, "Ctrl+C"}, {ctrl_backslash, "Ctrl+\\"}};
    size_t round = 0;
    for (const Key &key : keys) {
        ++round;
        // The screen keeps the earlier rounds, so the wait is for a count: round 2 needs a second
        // "debut". Once it shows, the shell is past its exec and the key meets the running
        // command.
        if (!terminal.wait_for_count("debut", round, 5s))
            fail(with(_("run %s of the command never started"), {std::to_string(round)}),
                 _("thrice must go on to the next run"));
        terminal.type(std::string(1, key.key));
        // Five seconds outlast the command's sleep of 2, so a command that survived the key has
        // written "rate" by the time the separator shows.
        if (!terminal.wait_for_count(" ... Au suivant ...", round, 5s)) {
            std::string now = terminal.running() ? std::string(_("was still waiting 5 s later"))
                                                 : ending(terminal.wait());
            fail(with(_("at %s during run %s, thrice %s"), {key.name, std::to_string(round), now}),
                 _("thrice must ignore SIGINT and SIGQUIT while the command runs"));
        }
        if (count_of(terminal.screen(), "rate") != 0)
            fail(with(_("%s did not end the command: it wrote \"%s\""), {key.name, "rate"}),
                 _("the child must get back the default actions before exec"));
    }
    // No key is sent in the third run: it must write the only "rate", and the separators must
    // number three.
    Result ended = terminal.wait(10s);
    if (ended.code() != 0 || count_of(ended.out, "rate") != 1 ||
        count_of(ended.out, " ... Au suivant ...") != 3)
        fail(with(count_of(ended.out, "rate") == 1
                      ? _("after the keys, thrice %s with the third run done")
                      : _("after the keys, thrice %s with the third run not done"),
                  {ending(ended)}),
             _("the third run must finish and thrice end with status 0"));
}

void check(const std::string &thrice)
{
    Traced seen = trace(thrice);
    keys(thrice);
    // A thrice that never ignored the signals would pass this step, as there is nothing to put
    // back. It is keys() that catches it.
    restored(seen);
    pass(
        _("thrice forked, ran sh -c in each child and waited for it; Ctrl+C and Ctrl+\\ ended "
          "the command and not thrice, which stopped ignoring them after each run"));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
