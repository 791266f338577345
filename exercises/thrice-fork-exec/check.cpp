// thrice-fork-exec: fork, exec and waitpid in place of system(), with
// SIGINT and SIGQUIT kept from thrice while the command runs, and the
// actions thrice found passed on to the command and put back after it.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

const char *const separator = " ... Au suivant ...";
const char *const names[] = {"SIGINT", "SIGQUIT"};

// The action a call of the traced process sets for `sig` ("SIG_IGN",
// "SIG_DFL", a handler's address), or "" if the call sets none.
std::string action_set(const Call &call, const std::string &sig)
{
    if (call.name != "rt_sigaction" && call.name != "sigaction" && call.name != "signal") return "";
    const std::string head = call.name + "(" + sig + ", ";
    if (!call.text.starts_with(head) || call.result == -1) return "";
    std::string rest = call.text.substr(head.size());
    if (rest.starts_with("{sa_handler=")) rest = rest.substr(12);
    if (rest.starts_with("NULL")) return "";
    return rest.substr(0, rest.find_first_of(",}"));
}

// The calls of one process of a trace, whole.
std::vector<Call> calls_of(const std::string &trace, const std::string &pid)
{
    std::string own;
    for (const std::string &line : lines_of(trace))
        if (line.starts_with(pid + " ")) own += line + "\n";
    return calls_of_first(own);
}

bool creates(const Call &call)
{
    return call.name == "clone" || call.name == "clone3" || call.name == "fork" ||
           call.name == "vfork";
}

// The child a wait call of the traced process names, or "" for any.
std::string waited_for(const Call &call)
{
    std::string args = call.text.substr(call.text.find('(') + 1);
    if (call.name == "waitid") {
        if (!args.starts_with("P_PID, ")) return "";
        args = args.substr(7);
    }
    std::string pid = args.substr(0, args.find(','));
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : "";
}

// The children of thrice 'true' in `seen`, each made by fork and running
// sh -c 'true'.
std::vector<std::string> children_made(const Traced &seen, const std::string &world)
{
    std::vector<std::string> children;
    for (const Call &call : calls_of_first(seen.trace)) {
        if (!creates(call) || call.result <= 0) continue;
        if (call.text.find("CLONE_VM") != std::string::npos)
            unmet(1, with(_("thrice makes its children with %s, as posix_spawn or vfork does"),
                          {call.text}));
        children.push_back(std::to_string(call.result));
    }
    if (children.size() != 3)
        unmet(1, with(_("thrice 'true'%s made %s children"),
                      {world, std::to_string(children.size())}));
    for (const std::string &child : children) {
        std::string shell;
        for (const Call &call : calls_of(seen.trace, child)) {
            if (call.name != "execve") continue;
            shell = call.text;
            if (call.result == 0) break;
        }
        bool ran = (shell.starts_with(R"(execve("/bin/sh", ["sh", "-c", "true"])") ||
                    shell.starts_with(R"(execve("/bin/sh", ["/bin/sh", "-c", "true"])")) &&
                   shell.ends_with(" = 0");
        if (!ran)
            unmet(2, shell.empty() ? with(_("thrice's child %s ran no program"), {child})
                                   : with(_("thrice's child %s ran %s"), {child, shell}));
    }
    return children;
}

// thrice's own calls, one at a time: what it waits for, and its actions
// for SIGINT and SIGQUIT around each run.
class Parent {
  public:
    Parent(std::vector<std::string> children, std::string found, std::string world)
        : children_(std::move(children)),
          found_(std::move(found)),
          world_(std::move(world)),
          action_{{names[0], found_}, {names[1], found_}}
    {
    }

    void take(const Call &call)
    {
        if (creates(call) && call.result > 0) forked();
        if ((call.name == "wait4" && call.result > 0) ||
            (call.name == "waitid" && call.result == 0))
            waited(call);
        for (const char *sig : names) {
            std::string set = action_set(call, sig);
            if (!set.empty()) changed(sig, set);
        }
    }

    void ended()
    {
        if (between_) put_back(_("after the last run"));
    }

  private:
    void forked()
    {
        if (between_) put_back(with(_("after run %s"), {std::to_string(number_)}));
        ++number_;
        for (const char *sig : names)
            if (action_[sig] != "SIG_IGN")
                unmet(5, with(_("at the fork of run %s, thrice%s had %s's action %s, not SIG_IGN"),
                              {std::to_string(number_), world_, sig, action_[sig]}));
        waiting_ = true;
    }

    void waited(const Call &call)
    {
        std::string child =
            number_ >= 1 && number_ <= children_.size() ? children_[number_ - 1] : "";
        if (child.empty() || waited_for(call) != child)
            unmet(4, with(_("thrice waited for its child %s with %s"), {child, call.text}));
        waiting_ = false;
        between_ = true;
    }

    void changed(const char *sig, const std::string &set)
    {
        if (between_ && set == "SIG_IGN")
            put_back(with(_("after run %s"), {std::to_string(number_)}));
        action_[sig] = set;
        if (waiting_ && set != "SIG_IGN")
            unmet(5, with(_("while run %s went on, thrice%s set %s's action to %s"),
                          {std::to_string(number_), world_, sig, set}));
    }

    // Between runs and after the last, the actions thrice started with.
    void put_back(const std::string &when)
    {
        for (const char *sig : names)
            if (action_[sig] != found_)
                unmet(7, with(_("thrice%s had %s's action %s %s; before the runs it was %s"),
                              {world_, sig, action_[sig], when, found_}));
        between_ = false;
    }

    std::vector<std::string> children_;
    std::string found_;
    std::string world_;
    std::map<std::string, std::string> action_;
    size_t number_ = 0;     // runs started
    bool waiting_ = false;  // between a fork and the end of its wait
    bool between_ = false;  // after a wait, until the actions are set again
};

// thrice 'true' traced, started with SIGINT and SIGQUIT at the action
// `found` ("SIG_DFL", or "SIG_IGN" left by the launcher): its forks, execs
// and waits, and the actions it sets around them.
void traced_runs(const std::string &thrice, const std::string &found)
{
    Options options;
    options.args = {"true"};
    if (found == "SIG_IGN") options.ignored = {SIGINT, SIGQUIT};
    Traced seen = check::traced(
        thrice, "clone,clone3,fork,vfork,execve,wait4,waitid,rt_sigaction,signal", options);
    if (seen.trace.empty())
        cannot(with(_("strace recorded nothing of %s: tracing may be refused here (a container's "
                      "seccomp profile, kernel.yama.ptrace_scope); run the check where strace -f "
                      "works"),
                    {"thrice"}));
    const std::string world = found == "SIG_IGN"
                                  ? std::string(_(" (started with SIGINT and SIGQUIT ignored)"))
                                  : std::string();
    Parent parent(children_made(seen, world), found, world);
    for (const Call &call : calls_of_first(seen.trace))
        parent.take(call);
    parent.ended();
}

// The actions in force during each run, as /proc shows them: thrice's, and
// the command's own, with thrice started with `ignored` ignored.
void actions_seen(const std::string &thrice, const std::vector<int> &ignored)
{
    Options options;
    options.args = {"grep -h ^SigIgn: /proc/$PPID/status /proc/self/status"};
    options.ignored = ignored;
    Result result = run(thrice, options);
    std::vector<std::string> masks = screen_lines_with(result.out, "SigIgn:");
    if (masks.size() != 6)
        unmet(8, with(_("thrice '%s' %s and wrote \"%s\""),
                      {options.args[0], ending(result), last_line(result.out)}));
    const std::string world =
        ignored.empty() ? std::string()
        : ignored.size() == 1
            ? with(_(" (thrice started with %s ignored)"), {signal_name(ignored[0])})
            : std::string(_(" (thrice started with SIGINT and SIGQUIT ignored)"));
    for (size_t i = 0; i < 6; ++i) {
        unsigned long long mask = std::strtoull(masks[i].substr(7).c_str(), nullptr, 16);
        const std::string number = std::to_string(i / 2 + 1);
        for (int sig : {SIGINT, SIGQUIT}) {
            bool is = (mask >> (sig - 1) & 1) != 0;
            bool launcher = std::find(ignored.begin(), ignored.end(), sig) != ignored.end();
            std::string shown_mask = masks[i];
            std::replace(shown_mask.begin(), shown_mask.end(), '\t', ' ');
            if (i % 2 == 0 && !is)
                unmet(5, with(_("during run %s%s, thrice did not ignore %s (/proc: \"%s\")"),
                              {number, world, signal_name(sig), shown_mask}));
            if (i % 2 == 1 && is != launcher)
                unmet(6, with(is ? _("during run %s%s, the command ignored %s (/proc: \"%s\")")
                                 : _("during run %s%s, the command did not ignore %s (/proc: "
                                     "\"%s\")"),
                              {number, world, signal_name(sig), shown_mask}));
        }
    }
}

// At a terminal, as the last command of a pipeline: the keys reach the
// shell, the pipeline's sleep, thrice, and the command.
void keys(const std::string &thrice)
{
    auto terminal = in_pipeline(thrice, {"echo debut; sleep 2; echo rate"});
    struct Key {
        char key;
        const char *name;
    };
    static const Key keys[] = {{ctrl_c, "Ctrl+C"}, {ctrl_backslash, "Ctrl+\\"}};
    size_t round = 0;
    for (const Key &key : keys) {
        ++round;
        if (!terminal->wait_for_count("debut", round, 5s))
            unmet(5, with(_("run %s of the command never started"), {std::to_string(round)}));
        terminal->type(std::string(1, key.key));
        if (!terminal->wait_for_count(separator, round, 5s)) {
            std::string now = terminal->running() ? std::string(_("was still waiting 5 s later"))
                                                  : ending(terminal->wait());
            unmet(5, with(_("at %s during run %s, thrice %s"),
                          {key.name, std::to_string(round), now}));
        }
        if (count_of(terminal->screen(), "rate") != 0)
            unmet(6, with(_("%s did not end the command: it wrote \"%s\""), {key.name, "rate"}));
    }
    Result ended = terminal->wait(10s);
    if (ended.code() != 0 || count_of(ended.out, "rate") != 1 ||
        count_of(ended.out, separator) != 3)
        unmet(8, with(count_of(ended.out, "rate") == 1
                          ? _("after the keys, thrice %s with the third run done")
                          : _("after the keys, thrice %s with the third run not done"),
                      {ending(ended)}));
}

// /bin/sh not runnable, in a mount namespace of the checker's own: each
// child must end with 127, and write nothing of thrice's.
void without_shell(const std::string &thrice)
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    bool own = uid == 0 ? unshare(CLONE_NEWNS) == 0 : unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (!own)
        cannot(with(_("no mount namespace of the checker's own (%s), where /bin/sh can be made "
                      "unrunnable"),
                    {std::strerror(errno)}));
    if (uid != 0) {
        // The same user inside, so that what thrice sees of itself is as ever.
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("/dev/null", "/bin/sh", nullptr, MS_BIND, nullptr) != 0)
        cannot(with(_("/bin/sh cannot be made unrunnable here (%s)"), {std::strerror(errno)}));

    Options options;
    options.args = {"echo debut"};
    Traced seen = check::traced(thrice, "clone,clone3,fork,vfork,execve,exit_group", options);
    if (seen.trace.empty())
        cannot(with(_("strace recorded nothing of %s: tracing may be refused here (a container's "
                      "seccomp profile, kernel.yama.ptrace_scope); run the check where strace -f "
                      "works"),
                    {"thrice"}));
    std::vector<std::string> children;
    for (const Call &call : calls_of_first(seen.trace))
        if (creates(call) && call.result > 0) children.push_back(std::to_string(call.result));
    for (const std::string &child : children) {
        std::string end;
        for (const Call &call : calls_of(seen.trace, child))
            if (call.name == "exit_group") end = call.text;
        if (!end.starts_with("exit_group(127)"))
            unmet(3, with(_("with /bin/sh not runnable, thrice's child %s ended with %s"),
                          {child, end.empty() ? std::string(_("no exit_group")) : end}));
    }
    size_t lines = count_of(seen.result.out, separator);
    if (children.size() != 3 || lines != 3)
        unmet(3, with(_("with /bin/sh not runnable, thrice made %s children and wrote \"%s\" %s "
                        "times to a pipe"),
                      {std::to_string(children.size()), separator, std::to_string(lines)}));
}

void check(const std::string &thrice)
{
    traced_runs(thrice, "SIG_DFL");
    traced_runs(thrice, "SIG_IGN");
    actions_seen(thrice, {});
    actions_seen(thrice, {SIGINT, SIGQUIT});
    actions_seen(thrice, {SIGINT});
    keys(thrice);
    without_shell(thrice);
    pass(
        _("thrice forked, ran sh -c in each child and waited for that child; it ignored SIGINT "
          "and SIGQUIT from each fork to the end of its wait, passed on to the command the "
          "actions it had found, ignored or not, and put them back after each run; in a "
          "pipeline at a terminal, Ctrl+C and Ctrl+\\ ended the command and not thrice; with "
          "/bin/sh not runnable, each child ended with _exit(127) and wrote nothing"));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
