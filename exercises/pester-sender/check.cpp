// pester-sender: the parent tells the child's SIGINT from the terminal's.
#include <csignal>
#include <string>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

// The pid after `label` on the screen, or an empty text.
std::string pid_after(const std::string &screen, const std::string &label)
{
    size_t at = screen.find(label);
    if (at == std::string::npos) return "";
    at += label.size();
    return screen.substr(at, screen.find_first_not_of("0123456789", at) - at);
}

void check(const std::string &pester)
{
    Terminal terminal(pester, {});
    const std::string child_line = "Je suis le fils : pid : ";
    if (!terminal.wait_for(child_line, 5s) || !terminal.wait_for("ppid", 5s))
        fail("pester wrote no \"" + child_line + "\" line",
             "keep the lines that introduce both processes");
    terminal.read_for(100ms);
    std::string child = pid_after(terminal.screen(), child_line);

    const std::string from_child =
        "J'ignore le signal SIGINT envoye par le processus " + child + "\r\n";
    if (!terminal.wait_for(from_child, 4s))
        fail("the child " + child + " signalled, and the parent wrote \"" +
                 last_line(terminal.screen()) + "\"",
             "for a signal from a process, write \"J'ignore le signal SIGINT envoye par le "
             "processus " +
                 child + "\"");
    terminal.type(std::string(1, ctrl_c));
    const std::string from_terminal = "J'ignore le signal SIGINT envoye par le terminal\r\n";
    if (!terminal.wait_for(from_terminal, 4s))
        fail("at Ctrl+C the parent wrote no \"J'ignore le signal SIGINT envoye par le terminal\"",
             "si_code tells a signal from the terminal (SI_KERNEL) from one a process sent");
    terminal.type(std::string(1, ctrl_backslash));
    Result ended = terminal.wait(5s);
    if (ended.signal() != SIGQUIT)
        fail("at Ctrl+\\, pester " + ending(ended), "Ctrl+\\ must still end it");
    pass("the parent named its child " + child +
         " as the sender of its SIGINTs, and the terminal "
         "as the sender of Ctrl+C's");
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
