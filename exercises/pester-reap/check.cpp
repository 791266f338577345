// pester-reap: the parent collects its child whenever it dies, says of
// which signal, and leaves no zombie.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

const std::string answer = "J'ignore le signal SIGINT (<Ctrl + \\C>)";

std::string death(pid_t child, int sig)
{
    return "Mon fils " + std::to_string(child) + " est mort du signal " + std::to_string(sig);
}

// What the parent wrote of its child since `from`: its "Mon fils" lines.
std::string said(const std::string &screen, size_t from)
{
    std::string quoted;
    for (const std::string &line : screen_lines_with(screen.substr(from), "Mon fils")) {
        if (!quoted.empty()) quoted += ", ";
        quoted += "\"" + line + "\"";
    }
    return quoted.empty() ? std::string(_("nothing of it")) : quoted;
}

// The child's state, after giving its parent up to 3 s to collect it.
char collected(pid_t child)
{
    char state = process_state(child);
    for (int tries = 0; state != 0 && tries < 60; ++tries) {
        std::this_thread::sleep_for(50ms);
        state = process_state(child);
    }
    return state;
}

// Fails on the first requirement the run broke: the child, dead of `sig`
// as `how` says, must be collected and named.
void judge(Terminal &terminal, pid_t child, int sig, size_t from, const std::string &how)
{
    const std::string line = death(child, sig) + "\r\n";
    bool told = terminal.wait_for(line, 3s);
    char state = collected(child);
    const std::string &screen = terminal.screen();
    if (state != 0)
        unmet(1, with(state == 'Z' ? _("%s, and was still a zombie (state Z) 3 s later; the "
                                       "parent wrote %s")
                                   : _("%s, and was still there 3 s later; the parent wrote %s"),
                      {how, said(screen, from)}));
    if (!told) unmet(2, with(_("%s, and is gone; the parent wrote %s"), {how, said(screen, from)}));
    size_t at = screen.find(line, from);
    if (at < 4 || screen.compare(at - 4, 4, "\r\n\r\n") != 0)
        unmet(2, with(_("the parent wrote \"%s\" straight after the line before"),
                      {death(child, sig)}));
}

// SIGINT answered again since `from` (Ctrl+C typed, up to three times).
void goes_on(Terminal &terminal, pid_t parent, size_t from, const std::string &after)
{
    for (int tries = 0; tries < 3; ++tries) {
        terminal.type(std::string(1, ctrl_c));
        auto until = Clock::now() + Duration(1000);
        while (Clock::now() < until && alive(parent)) {
            terminal.read_for(50ms);
            if (terminal.screen().find(answer, from) != std::string::npos) return;
        }
        if (!alive(parent)) break;
    }
    unmet(3, alive(parent) ? with(_("after %s, at Ctrl+C, the parent wrote nothing"), {after})
                           : with(_("after %s, at Ctrl+C, the parent %s was no longer running"),
                                  {after, std::to_string(parent)}));
}

// Core dumps on, where they leave nothing behind: written into a folder of
// the checker's own, or piped to the machine's handler, which is passed
// RLIMIT_CORE and keeps nothing at 0. The checker probes that its own child
// dumps core so, and tells whether pester's did.
class Cores {
  public:
    Cores()
    {
        std::string pattern = read_file("/proc/sys/kernel/core_pattern");
        if (!pattern.empty() && pattern.back() == '\n') pattern.pop_back();
        piped_ = pattern.starts_with("|");
        if (!piped_ && pattern.find('/') != std::string::npos)
            cannot(with(_("core files go to %s here (kernel.core_pattern), where the check must "
                          "not leave them"),
                        {pattern}));
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        limit_ = {piped_ ? 0 : core.rlim_max, core.rlim_max};
        if (!piped_ && limit_.rlim_cur == 0)
            cannot(
                _("core dumps are off (ulimit -H -c is 0); the check needs a process to "
                  "dump core"));
        char name[] = "/tmp/exercise-cores-XXXXXX";
        if (mkdtemp(name) == nullptr) cannot(std::string("mkdtemp: ") + std::strerror(errno));
        folder_ = name;
        char *here = getcwd(nullptr, 0);
        if (here != nullptr) back_ = here;
        std::free(here);
        if (chdir(folder_.c_str()) != 0) cannot(std::string("chdir: ") + std::strerror(errno));

        pid_t probe = fork();
        if (probe == -1) cannot(_("fork failed"));
        if (probe == 0) {
            setrlimit(RLIMIT_CORE, &limit_);
            std::signal(SIGQUIT, SIG_DFL);
            sigset_t quit;
            sigemptyset(&quit);
            sigaddset(&quit, SIGQUIT);
            sigprocmask(SIG_UNBLOCK, &quit, nullptr);
            kill(getpid(), SIGQUIT);
            _exit(0);
        }
        int status = 0;
        waitpid(probe, &status, 0);
        bool dumped = WIFSIGNALED(status) && WCOREDUMP(status);
        clear();
        if (!dumped)
            cannot(with(_("a process killed by SIGQUIT dumps no core here (kernel.core_pattern "
                          "is %s); the check needs one"),
                        {pattern}));
    }
    ~Cores() { remove(); }
    Cores(const Cores &) = delete;
    Cores &operator=(const Cores &) = delete;

    void enable(pid_t pid) const { prlimit(pid, RLIMIT_CORE, &limit_, nullptr); }

    // Whether a core file was written, piped cores aside; then none is left.
    [[nodiscard]] bool written() const
    {
        bool any = !files().empty();
        clear();
        return any || piped_;
    }

    void clear() const
    {
        for (const std::string &file : files())
            unlink((folder_ + "/" + file).c_str());
    }

    // Back to the folder the checker was started in, and none of its own left.
    void remove() const
    {
        clear();
        if (!back_.empty() && chdir(back_.c_str()) != 0) chdir("/");
        rmdir(folder_.c_str());
    }

  private:
    [[nodiscard]] std::vector<std::string> files() const
    {
        std::vector<std::string> found;
        DIR *dir = opendir(folder_.c_str());
        if (dir == nullptr) return found;
        while (dirent *entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                found.emplace_back(entry->d_name);
        closedir(dir);
        return found;
    }

    bool piped_ = false;
    rlimit limit_{};
    std::string folder_;
    std::string back_;
};

// The handler a call of the traced process sets for `sig` (its address),
// "SIG_DFL" or "SIG_IGN"; "" if the call sets none.
std::string handler_set(const Call &call, const std::string &sig)
{
    if (call.name != "rt_sigaction" && call.name != "sigaction" && call.name != "signal") return "";
    const std::string head = call.name + "(" + sig + ", ";
    if (!call.text.starts_with(head) || call.result == -1) return "";
    std::string rest = call.text.substr(head.size());
    if (rest.starts_with("{sa_handler=")) rest = rest.substr(12);
    if (rest.starts_with("NULL")) return "";
    return rest.substr(0, rest.find_first_of(",}"));
}

// pester's first two seconds traced: the handlers its parent sets, for
// SIGINT and SIGCHLD. One at most, SIGINT's or one for both; a signal taken
// in main's own flow needs none.
void one_handler(const std::string &pester)
{
    Options options;
    options.deadline = std::chrono::seconds(2);
    Traced seen = check::traced(pester, "rt_sigaction,rt_sigprocmask,signal", options);
    if (seen.trace.empty())
        cannot(with(_("strace recorded nothing of %s: tracing may be refused here (a container's "
                      "seccomp profile, kernel.yama.ptrace_scope); run the check where strace -f "
                      "works"),
                    {"pester"}));
    std::string first;
    for (const Call &call : calls_of_first(seen.trace)) {
        for (const char *sig : {"SIGINT", "SIGCHLD"}) {
            std::string handler = handler_set(call, sig);
            if (!handler.starts_with("0x")) continue;
            if (first.empty()) first = handler;
            if (handler != first)
                unmet(6, with(_("pester's parent set a handler of its own for %s, besides the one "
                                "at %s: %s"),
                              {sig, first, call.text}));
        }
    }
}

void check(const std::string &given)
{
    // The program by a path that holds in another folder.
    char *resolved = realpath(given.c_str(), nullptr);
    if (resolved == nullptr) cannot(given + ": " + std::strerror(errno));
    const std::string pester = resolved;
    std::free(resolved);

    one_handler(pester);

    // At a terminal, in a pipeline's process group: Ctrl+C kills the child.
    {
        auto terminal = in_pipeline(pester, {});
        auto [parent, child] = pester_pids(*terminal, 5);
        if (!terminal->wait_for_count(answer, 2, 4s))
            unmet(3, alive(parent)
                         ? with(_("in the 4 s after both processes introduced themselves, the "
                                  "parent answered %s SIGINT"),
                                {std::to_string(count_of(terminal->screen(), answer))})
                         : with(_("the parent %s was no longer running 4 s after both processes "
                                  "introduced themselves"),
                                {std::to_string(parent)}));
        size_t from = terminal->screen().size();
        terminal->type(std::string(1, ctrl_c));
        judge(*terminal, child, SIGINT, from,
              with(_("at Ctrl+C the child %s died"), {std::to_string(child)}));
        goes_on(*terminal, parent, terminal->screen().size(), _("its child's death"));
        terminal->type(std::string(1, ctrl_backslash));
        terminal->wait(5s);
    }

    // Killed alone, by a signal that dumps core: the status's low byte is
    // then 128 + the signal's number, and only WTERMSIG gives the number.
    std::string core;
    {
        Cores cores;
        Terminal terminal(pester, {});
        auto [parent, child] = pester_pids(terminal, 5);
        cores.enable(child);
        size_t from = terminal.screen().size();
        kill(child, SIGQUIT);
        // Once the parent has written, the core has long been dumped.
        if (!terminal.wait_for(death(child, SIGQUIT) + "\r\n", 3s))
            terminal.wait_for(death(child, 128 + SIGQUIT) + "\r\n", 10ms);
        if (!cores.written())
            cannot(with(_("the child %s, killed by SIGQUIT, dumped no core, though a process of "
                          "the checker's did"),
                        {std::to_string(child)}));
        cores.remove();
        core = with(_(", dumping core (wait status %s)"), {std::to_string(128 + SIGQUIT)});
        judge(terminal, child, SIGQUIT, from,
              with(_("the checker killed the child %s with SIGQUIT; it died%s"),
                   {std::to_string(child), core}));
        goes_on(terminal, parent, terminal.screen().size(), _("its child's death"));
    }

    // Started with SIGCHLD ignored, as a launcher may leave it: the kernel
    // would reap the child itself and keep no status.
    TerminalOptions ignoring;
    ignoring.ignored = {SIGCHLD};
    Terminal terminal(pester, {}, ignoring);
    auto [parent, child] = pester_pids(terminal, 5);
    size_t from = terminal.screen().size();
    kill(child, SIGTERM);
    const std::string line = death(child, SIGTERM) + "\r\n";
    if (!terminal.wait_for(line, 3s))
        unmet(4, with(_("pester started with SIGCHLD ignored, the checker killed the child %s "
                        "with SIGTERM; it is gone, and the parent wrote %s"),
                      {std::to_string(child), said(terminal.screen(), from)}));
    judge(terminal, child, SIGTERM, from,
          with(_("the checker killed the child %s with SIGTERM"), {std::to_string(child)}));
    pass(with(_("the parent collected its child whenever it died, at Ctrl+C in a pipeline, "
                "killed by SIGQUIT%s, or by SIGTERM with SIGCHLD ignored at the start, and said "
                "of which signal after an empty line; no zombie was left, and the parent went on "
                "answering SIGINTs"),
              {core}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
