// pester-sender: the parent tells who sent each SIGINT: its child, another
// process, or the terminal.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

const std::string from_process = "J'ignore le signal SIGINT envoye par le processus ";
const std::string from_terminal = "J'ignore le signal SIGINT envoye par le terminal";

// The parent's answers written since `from`, quoted, each once.
std::string answers_since(const std::string &screen, size_t from)
{
    std::string quoted;
    for (const std::string &line : screen_lines_with(screen.substr(from), "J'ignore")) {
        if (quoted.find("\"" + line + "\"") != std::string::npos) continue;
        if (!quoted.empty()) quoted += ", ";
        quoted += "\"" + line + "\"";
    }
    return quoted.empty() ? std::string(_("nothing")) : quoted;
}

// A process of the checker's own, neither pester's parent nor its child,
// sends SIGINT to the parent; returns its pid.
pid_t outsider_sends(pid_t parent)
{
    pid_t sender = fork();
    if (sender == -1) cannot(_("fork failed"));
    if (sender == 0) _exit(kill(parent, SIGINT) == 0 ? 0 : 1);
    int status = 0;
    waitpid(sender, &status, 0);
    return sender;
}

struct Answer {
    bool found = false;
    bool after_empty_line = false;
};

// Sends a SIGINT with `send` and waits for `line` (given the send's
// number, from 0) since `from`. A SIGINT that comes while another is still
// pending merges with it, so up to three are sent, a moment apart.
Answer answered(Terminal &terminal, pid_t parent, size_t from,
                const std::function<std::string(int)> &send)
{
    std::vector<std::string> lines;
    for (int tries = 0; tries < 3; ++tries) {
        lines.push_back(send(tries) + "\r\n");
        auto until = Clock::now() + Duration(1500);
        while (Clock::now() < until) {
            terminal.read_for(50ms);
            const std::string &screen = terminal.screen();
            for (const std::string &line : lines) {
                size_t at = screen.find(line, from);
                if (at == std::string::npos) continue;
                return {true, at >= 4 && screen.compare(at - 4, 4, "\r\n\r\n") == 0};
            }
            if (!alive(parent)) return {};
        }
    }
    return {};
}

void parent_there(pid_t parent, const std::string &after)
{
    if (!alive(parent))
        unmet(4, with(_("the parent %s was no longer running after %s"),
                      {std::to_string(parent), after}));
}

// pester in a pid namespace of its own, and a SIGINT from a process
// outside it: a process sent it (SI_USER), yet its pid means nothing
// there, and si_pid is 0, which a test of si_pid takes for the terminal.
void outside_namespace(const std::string &pester)
{
    std::vector<std::string> args = {"--pid", "--fork", "--kill-child"};
    if (geteuid() != 0) args = {"--user", "--map-root-user", "--pid", "--fork", "--kill-child"};
    args.push_back(pester);
    std::string unshare;
    for (const char *path : {"/usr/bin/unshare", "/bin/unshare"})
        if (access(path, X_OK) == 0) unshare = path;
    if (unshare.empty()) cannot(_("unshare is not installed (apt-get install util-linux)"));
    Terminal terminal(unshare, args);
    pid_t parent = child_of(terminal.pid());
    if (parent == 0 || !terminal.wait_for_count("ppid : ", 2, 5s)) {
        Result ended = terminal.wait(5s);
        if (ended.code() == 1 && ended.out.find("unshare") != std::string::npos)
            cannot(
                with(_("no pid namespace of the checker's own here: %s"), {first_line(ended.out)}));
        unmet(5, with(_("in a pid namespace of its own, pester wrote \"%s\" and no more"),
                      {last_line(ended.out)}));
    }
    std::string line = from_process + "0";
    size_t mark = terminal.screen().size();
    std::string senders;
    Answer seen = answered(terminal, parent, mark, [&](int tries) {
        senders += (tries == 0 ? "" : ", ") + std::to_string(outsider_sends(parent));
        return line;
    });
    if (!seen.found)
        unmet(1,
              with(_("pester in a pid namespace of its own, the checker's processes %s, outside "
                     "it, sent SIGINT (si_code SI_USER, si_pid 0 there), and the parent wrote %s"),
                   {senders, answers_since(terminal.screen(), mark)}));
}

void check(const std::string &pester)
{
    auto terminal = in_pipeline(pester, {});
    auto pids = pester_pids(*terminal, 5);
    pid_t parent = pids.first;
    const std::string child_pid = std::to_string(pids.second);

    // The child's own SIGINTs, one a second.
    size_t mark = terminal->screen().size();
    if (!terminal->wait_for(from_process + child_pid + "\r\n", 4s)) {
        parent_there(parent, _("4 s"));
        unmet(1, with(_("waiting 4 s for the SIGINTs of the child %s, the checker saw the parent "
                        "write %s"),
                      {child_pid, answers_since(terminal->screen(), mark)}));
    }

    // A sender that is neither the parent nor its child: the child's pid
    // alone would prove nothing of si_pid.
    std::string senders;
    auto outsider = [&](int tries) {
        std::string sender = std::to_string(outsider_sends(parent));
        senders += (tries == 0 ? "" : ", ") + sender;
        return from_process + sender;
    };
    mark = terminal->screen().size();
    Answer seen = answered(*terminal, parent, mark, outsider);
    parent_there(parent, _("a SIGINT from another process"));
    if (!seen.found)
        unmet(1, with(_("the checker's own processes %s, neither parent nor child, sent "
                        "SIGINT, and the parent wrote %s"),
                      {senders, answers_since(terminal->screen(), mark)}));
    if (!seen.after_empty_line)
        unmet(3, with(_("the parent wrote \"%s\" straight after the line before"),
                      {from_process + senders.substr(senders.rfind(' ') + 1)}));

    // Ctrl+C: the terminal sends SIGINT to the whole foreground group, the
    // shell, its loop and both of pester's processes; the child dies of it.
    mark = terminal->screen().size();
    seen = answered(*terminal, parent, mark, [&](int) {
        terminal->type(std::string(1, ctrl_c));
        return from_terminal;
    });
    parent_there(parent, "Ctrl+C");
    if (!seen.found)
        unmet(2,
              with(_("at Ctrl+C the parent wrote %s"), {answers_since(terminal->screen(), mark)}));
    if (!seen.after_empty_line)
        unmet(3,
              with(_("the parent wrote \"%s\" straight after the line before"), {from_terminal}));

    // And it goes on: another process's SIGINT once more.
    senders.clear();
    mark = terminal->screen().size();
    seen = answered(*terminal, parent, mark, outsider);
    parent_there(parent, _("Ctrl+C and one more SIGINT"));
    if (!seen.found)
        unmet(1, with(_("after Ctrl+C, the checker's own processes %s sent SIGINT, and the "
                        "parent wrote %s"),
                      {senders, answers_since(terminal->screen(), mark)}));

    terminal->type(std::string(1, ctrl_backslash));
    Result ended = terminal->wait(5s);
    if (ended.signal() != SIGQUIT || alive(parent))
        unmet(4, with(_("at Ctrl+\\, pester %s"), {ending(ended)}));
    terminal.reset();
    outside_namespace(pester);
    pass(with(_("the parent named its child %s and a process of the checker's (%s) as the senders "
                "of their SIGINTs, and the terminal as that of Ctrl+C's, each after an empty line, "
                "and went on until Ctrl+\\; in a pid namespace of its own, it named a sender "
                "from outside as process 0"),
              {child_pid, senders}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
