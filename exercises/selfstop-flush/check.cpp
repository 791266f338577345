// selfstop-flush: both lines reach a pipe and a file despite SIGKILL.
#include <csignal>
#include <string>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

void check(const std::string &selfstop)
{
    static const char *const into[] = {"into a pipe", "into a file"};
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
    Clock::time_point started = Clock::now();
    bool second = first && terminal.wait_for("je me suicide", 10s);
    auto apart = std::chrono::duration_cast<Duration>(Clock::now() - started);
    const Child *children[] = {&to_pipe, &to_file};
    Result results[] = {to_pipe.finish(), to_file.finish()};

    for (size_t i = 0; i < 2; ++i) {
        const std::string expected =
            "\nJe commence et j'attends 3 secondes...\n"
            "\n... puis je me suicide par kill - " +
            std::to_string(children[i]->pid()) + " - \n";
        const Result &result = results[i];
        if (result.signal() != SIGKILL)
            fail(std::string(into[i]) + ", selfstop " + ending(result),
                 "it must still die of its own SIGKILL");
        if (result.out != expected)
            fail(std::string(into[i]) + ", selfstop " +
                     (result.out.empty() ? std::string("wrote nothing")
                                         : "wrote only \"" + last_line(result.out) + "\"") +
                     " before SIGKILL",
                 "both lines must be out of the buffer before the kill");
    }
    if (!second)
        fail("at a terminal, selfstop wrote \"" + last_line(terminal.screen()) + "\", and " +
                 (terminal.running() ? "then nothing for 10 s" : ending(terminal.wait())),
             "it must write both lines, three seconds apart");
    if (apart < std::chrono::seconds(2))
        fail("at a terminal, the second line came " + std::to_string(apart.count()) +
                 " ms after the first",
             "selfstop must still wait three seconds between them");
    pass(
        "into a pipe and into a file, selfstop wrote both lines, then died of SIGKILL; at a "
        "terminal the second line came " +
        std::to_string(apart.count()) + " ms after the first");
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
