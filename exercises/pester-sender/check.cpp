// pester-sender: the parent tells the child's SIGINT from the terminal's.
#include <csignal>
#include <string>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

// The two senders are tried one after the other: first the child's signal with no key typed, then
// Ctrl+C, so each message can be put down to its cause.
void check(const std::string &pester)
{
    Terminal terminal(pester, {});
    std::string child = pester_child(terminal);

    // The line end after the pid makes the match exact: 81 would not pass for 812. It is "\r\n"
    // because the terminal adds the "\r"; the message to the learner leaves both out.
    const std::string from_child =
        "J'ignore le signal SIGINT envoye par le processus " + child + "\r\n";
    if (!terminal.wait_for(from_child, 4s))
        fail(with(_("the child %s signalled, and the parent wrote \"%s\""),
                  {child, last_line(terminal.screen())}),
             with(_("for a signal from a process, write \"%s\""),
                  {"J'ignore le signal SIGINT envoye par le processus " + child}));
    terminal.type(std::string(1, ctrl_c));
    const std::string from_terminal = "J'ignore le signal SIGINT envoye par le terminal\r\n";
    if (!terminal.wait_for(from_terminal, 4s))
        fail(with(_("at Ctrl+C the parent wrote no \"%s\""),
                  {"J'ignore le signal SIGINT envoye par le terminal"}),
             _("si_code tells a signal from the terminal (SI_KERNEL) from one a process sent"));
    // Ignoring SIGINT must not make the program impossible to stop from the keyboard: SIGQUIT
    // still has to kill it.
    terminal.type(std::string(1, ctrl_backslash));
    Result ended = terminal.wait(5s);
    if (ended.signal() != SIGQUIT)
        fail(with(_("at Ctrl+\\, pester %s"), {ending(ended)}), _("Ctrl+\\ must still end it"));
    pass(with(_("the parent named its child %s as the sender of its SIGINTs, and the terminal as "
                "the sender of Ctrl+C's"),
              {child}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
