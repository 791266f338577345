// pester-reap: after Ctrl+C the parent collects its child, no zombie left.
#include <csignal>
#include <string>
#include <thread>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

void check(const std::string &pester)
{
    Terminal terminal(pester, {});
    pid_t child = std::stoi(pester_child(terminal));

    terminal.type(std::string(1, ctrl_c));
    // The terminal turns each "\n" into "\r\n", so the expected line ends that way.
    const std::string said = "Mon fils " + std::to_string(child) + " est mort du signal 2\r\n";
    // A missing message is not reported yet: the child's state is read first, so that one verdict
    // can tell both.
    bool told = terminal.wait_for(said, 3s);
    char state = process_state(child);
    // Up to 30 waits of 100 ms, 3 s in all, stopping as soon as the state is 0, taken here to mean
    // that the process is gone.
    for (int tries = 0; state != 0 && tries < 30; ++tries) {
        std::this_thread::sleep_for(100ms);
        state = process_state(child);
    }
    const std::string pid = std::to_string(child);
    std::string was = state == 'Z' ? with(_("the child %s is still a zombie (state Z) 3 s after "
                                            "Ctrl+C"),
                                          {pid})
                      : state != 0 ? with(_("the child %s is still there, in state %s"),
                                          {pid, std::string(1, state)})
                                   : with(_("the child %s is gone"), {pid});
    if (state != 0 || !told)
        fail(told ? was
                  : with(_("%s, and the parent wrote no \"%s\""),
                         {was, "Mon fils " + pid + " est mort du signal 2"}),
             state == 'Z' ? _("nobody collected it: the parent must waitpid for it at SIGCHLD")
                          : _("the parent must collect it with waitpid and say how it died"));
    if (!terminal.running())
        fail(with(_("the parent %s"), {ending(terminal.wait())}), _("it must go on running"));
    // The terminal sends SIGQUIT for this key. It comes after the running test, or a parent that
    // had already died would be blamed on the wrong key.
    terminal.type(std::string(1, ctrl_backslash));
    Result ended = terminal.wait(5s);
    if (ended.signal() != SIGQUIT)
        fail(with(_("at Ctrl+\\, pester %s"), {ending(ended)}), _("Ctrl+\\ must still end it"));
    pass(with(_("at Ctrl+C the child %s died of SIGINT, and its parent collected it at once and "
                "said so: no zombie"),
              {pid}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
