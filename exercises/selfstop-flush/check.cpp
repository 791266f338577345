// selfstop-flush: both lines reach a pipe and a file despite SIGKILL.
#include <csignal>
#include <string>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

// Gathers all three runs before judging any, then reports the pipe and the file first and the
// terminal last. The arrays below share an index: 0 is the pipe, 1 the file.
void check(const std::string &selfstop)
{
    const char *const into[] = {_("into a pipe"), _("into a file")};
    // Both at once: each takes its three seconds.
    Options pipe;
    pipe.out = Output::Pipe;
    Options file;
    file.out = Output::File;
    Child to_pipe(selfstop, pipe);
    Child to_file(selfstop, file);
    // And at a terminal, where each line shows as it is printed: the
    // second must still come about three seconds after the first.
    Terminal terminal(selfstop, {});
    bool first = terminal.wait_for("Je commence", 5s);
    // Taken when the first line is seen, not when it is written, so a late look makes the measured
    // gap shorter than the real one.
    Clock::time_point started = Clock::now();
    // Without the first line the second is not waited for, and counts as missing.
    bool second = first && terminal.wait_for("je me suicide", 10s);
    auto apart = std::chrono::duration_cast<Duration>(Clock::now() - started);
    const Child *children[] = {&to_pipe, &to_file};
    Result results[] = {to_pipe.finish(), to_file.finish()};

    for (size_t i = 0; i < 2; ++i) {
        // Each child prints its own pid, so the expected text differs between the two runs.
        const std::string expected =
            "\nJe commence et j'attends 3 secondes...\n"
            "\n... puis je me suicide par kill - " +
            std::to_string(children[i]->pid()) + " - \n";
        const Result &result = results[i];
        // How it ended is judged before what it wrote: a program that exits normally flushes its
        // buffer and could show both lines without the kill.
        if (result.signal() != SIGKILL)
            fail(with(_("%s, selfstop %s"), {into[i], ending(result)}),
                 _("it must still die of its own SIGKILL"));
        if (result.out != expected)
            fail(result.out.empty()
                     ? with(_("%s, selfstop wrote nothing before SIGKILL"), {into[i]})
                     : with(_("%s, selfstop wrote only \"%s\" before SIGKILL"),
                            {into[i], last_line(result.out)}),
                 _("both lines must be out of the buffer before the kill"));
    }
    if (!second)
        fail(with(_("at a terminal, selfstop wrote \"%s\", and %s"),
                  {last_line(terminal.screen()), terminal.running()
                                                     ? std::string(_("then nothing for 10 s"))
                                                     : ending(terminal.wait())}),
             _("it must write both lines, three seconds apart"));
    // Two seconds rather than three leaves room for the delay in seeing the first line. The gap
    // means something only once both lines have been seen, hence its place after that test.
    if (apart < std::chrono::seconds(2))
        fail(with(_("at a terminal, the second line came %s ms after the first"),
                  {std::to_string(apart.count())}),
             _("selfstop must still wait three seconds between them"));
    pass(with(_("into a pipe and into a file, selfstop wrote both lines, then died of SIGKILL; at "
                "a terminal the second line came %s ms after the first"),
              {std::to_string(apart.count())}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
