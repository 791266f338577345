// selfstop-flush: both lines reach a pipe and a file despite SIGKILL, and
// the three seconds between them are kept.
#include <csignal>
#include <string>

#include "check.h"
#include "terminal.h"

namespace demo::check {
namespace {

// As requirements.txt numbers them.
enum Requirement { both_lines = 1, own_sigkill = 2, three_seconds = 3, terminal_lines = 4 };

// sleep(3) cannot end sooner, so a right answer lands at or above the
// three seconds counted from before its start; this leaves a busy machine
// most of a second above them, and a two-second wait no way in.
constexpr Duration wait_at_least = 3000ms;
constexpr Duration wait_at_most = 3900ms;
// At a terminal the first line is seen as it comes, a little late at worst.
constexpr Duration first_seen_late = 500ms;

std::string lines(pid_t pid, const std::string &end)
{
    return end + "Je commence et j'attends 3 secondes..." + end + end +
           "... puis je me suicide par kill - " + std::to_string(pid) + " - " + end;
}

std::string ms(Duration time)
{
    return std::to_string(time.count());
}

void check(const std::string &selfstop)
{
    const char *const into[] = {_("into a pipe"), _("into a file")};
    // All three at once: each takes its three seconds. They are gone,
    // their output file too, before the verdict.
    Result results[2];
    pid_t pids[2] = {};
    Result at_terminal;
    pid_t at_terminal_pid = 0;
    bool second = false;
    Clock::time_point started;
    Clock::time_point first_at;
    Clock::time_point second_at;
    {
        Options pipe;
        pipe.out = Output::Pipe;
        pipe.deadline = 8s;
        Options file = pipe;
        file.out = Output::File;
        Child to_pipe(selfstop, pipe);
        Child to_file(selfstop, file);

        // At a terminal each line shows as it is printed: the second must
        // still come three seconds after the first, not both at the end.
        started = Clock::now();
        Terminal terminal(selfstop, {});
        bool first = terminal.wait_for("Je commence", 5s);
        first_at = Clock::now();
        second = first && terminal.wait_for("je me suicide", 8s);
        second_at = Clock::now();
        at_terminal = terminal.wait(5s);
        at_terminal_pid = terminal.pid();

        results[0] = to_pipe.finish();
        results[1] = to_file.finish();
        pids[0] = to_pipe.pid();
        pids[1] = to_file.pid();
    }
    // Everything the terminal showed.
    const std::string &screen = at_terminal.out;

    for (size_t i = 0; i < 2; ++i) {
        const Result &result = results[i];
        if (result.timed_out)
            unmet(three_seconds, with(_("%s, selfstop %s"), {into[i], ending(result)}));
        if (result.signal() != SIGKILL)
            unmet(own_sigkill, with(_("%s, selfstop %s"), {into[i], ending(result)}));
        if (result.out != lines(pids[i], "\n"))
            unmet(both_lines, result.out.empty()
                                  ? with(_("%s, selfstop wrote nothing before SIGKILL"), {into[i]})
                                  : with(_("%s, selfstop wrote only \"%s\" before SIGKILL"),
                                         {into[i], last_line(result.out)}));
        if (result.elapsed < wait_at_least || result.elapsed > wait_at_most)
            unmet(three_seconds, with(_("%s, selfstop died %s ms after its start"),
                                      {into[i], ms(result.elapsed)}));
    }

    if (!second)
        unmet(terminal_lines, with(_("at a terminal, selfstop wrote \"%s\", and %s"),
                                   {last_line(screen), ending(at_terminal)}));
    if (at_terminal.timed_out)
        unmet(three_seconds, with(_("at a terminal, selfstop %s"), {ending(at_terminal)}));
    if (at_terminal.signal() != SIGKILL)
        unmet(own_sigkill, with(_("at a terminal, selfstop %s"), {ending(at_terminal)}));
    if (screen != lines(at_terminal_pid, "\r\n"))
        unmet(terminal_lines, with(_(R"(at a terminal, selfstop wrote "%s" ... "%s")"),
                                   {first_line(screen), last_line(screen)}));
    auto apart = std::chrono::duration_cast<Duration>(second_at - first_at);
    auto after_start = std::chrono::duration_cast<Duration>(second_at - started);
    if (apart < wait_at_least - first_seen_late || after_start < wait_at_least ||
        after_start > wait_at_most)
        unmet(terminal_lines,
              with(_("at a terminal, the second line came %s ms after the first, %s ms after "
                     "the start"),
                   {ms(apart), ms(after_start)}));
    pass(with(_("into a pipe and into a file, selfstop wrote both lines, then died of SIGKILL "
                "after %s and %s ms; at a terminal the second line came %s ms after the first"),
              {ms(results[0].elapsed), ms(results[1].elapsed), ms(apart)}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
