// laps-fork: each lap written by a child of its own, in order.
#include <algorithm>
#include <set>
#include <string>

#include "check.h"

namespace demo::check {
namespace {

// Laps in order may be luck: children run at once often end in the order
// they were forked. The trace shows whether each was waited for first.
void one_at_a_time(const std::string &laps)
{
    // The argument sets how many characters a lap writes, not how many laps there are, so "1"
    // still makes three children.
    Options options;
    options.args = {"1"};
    Traced seen = check::traced(laps, "clone,clone3,fork,vfork,wait4,waitid", options);
    // The pid of the child forked and not yet collected, 0 when there is none.
    long running = 0;
    int forks = 0;
    for (const Call &call : calls_of_first(seen.trace)) {
        bool creates = call.name == "clone" || call.name == "clone3" || call.name == "fork" ||
                       call.name == "vfork";
        // A fork call returns the child's pid to the parent and -1 on failure, so a failed one is
        // not counted. With "clone = 812" then "clone = 813" and no wait between, the second stops
        // the check, naming child 2 and child 1.
        if (creates && call.result > 0) {
            ++forks;
            if (running != 0)
                fail(with(_("laps forked child %s while child %s (pid %s) still ran"),
                          {std::to_string(forks), std::to_string(forks - 1),
                           std::to_string(running)}),
                     _("the parent must wait for each child before the next fork"));
            running = call.result;
        }
        // wait4 returns the pid it collected, but waitid returns 0 and names the pid in its
        // siginfo. The comma after the number keeps 81 from matching 812.
        bool reaped =
            (call.name == "wait4" && call.result == running) ||
            (call.name == "waitid" && call.result == 0 &&
             call.text.find("si_pid=" + std::to_string(running) + ",") != std::string::npos);
        if (running != 0 && reaped) running = 0;
    }
    if (running != 0)
        fail(with(_("laps 1 ended without waiting for its last child (pid %s)"),
                  {std::to_string(running)}),
             _("the parent must wait for each child"));
}

// Goes from the coarse to the exact, so that the learner gets the most telling message: number of
// laps, exit status, order, whole text, then pids. The trace comes last, once the output is known
// to be right.
void check(const std::string &laps)
{
    struct Case {
        Output out;
        const char *into;
        int valeur;
    };
    // stdout is not line buffered into a pipe or a file, so text left in the buffer at a fork
    // would be written twice here, though not at a terminal.
    const Case cases[] = {{Output::Pipe, _("laps 4 into a pipe"), 4},
                          {Output::File, _("laps 2 into a file"), 2}};
    static const char tab[] = {'/', '*', '='};
    for (const Case &c : cases) {
        Options options;
        options.args = {std::to_string(c.valeur)};
        options.out = c.out;
        Child child(laps, options);
        Result result = child.finish();
        std::string what = c.into;

        std::vector<std::string> lines = lines_of(result.out);
        auto laps_seen = static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
                return line.find("Tour de boucle") != std::string::npos;
            }));
        // More than three lines points to a child that went on round the loop or wrote inherited
        // buffer text; fewer, to a missing lap.
        if (laps_seen != 3)
            fail(with(_("%s wrote %s lap lines, and %s"),
                      {what, std::to_string(laps_seen), ending(result)}),
                 laps_seen > 3 ? _("each child must end after its lap, and write it once")
                               : _("each of the 3 children must write its lap line"));
        if (result.code() != 0) fail(what + " " + ending(result), _("laps must end with status 0"));

        std::string order;
        for (const std::string &line : lines) {
            // 18 is the length of the text searched for, so what is kept is the lap number: laps
            // in order give "1 2 3 ".
            size_t at = line.find("Tour de boucle nO ");
            if (at != std::string::npos) order += line.substr(at + 18) + " ";
        }
        if (order != "1 2 3 ")
            fail(with(_("%s wrote the laps in the order %s"),
                      {what, order.substr(0, order.size() - 1)}),
                 _("the laps came out of order: the parent must wait for each child before the "
                   "next fork"));

        std::set<std::string> pids;
        std::string expected;
        for (int tour = 1; tour <= 3; ++tour) {
            // A lap takes three lines, an empty one, the FILS line and the characters, so the FILS
            // lines are at indexes 1, 4 and 7.
            size_t at = 3 * static_cast<size_t>(tour - 1) + 1;
            const std::string prefix = "FILS ";
            const std::string suffix = " : Tour de boucle nO " + std::to_string(tour);
            std::string pid;
            // The pid is whatever stands between prefix and suffix. It goes into the expected text
            // as found, so the comparison judges the layout and the set judges the pids. A line
            // that does not fit leaves it empty, and the comparison then fails.
            if (at < lines.size() && lines[at].starts_with(prefix) && lines[at].ends_with(suffix))
                pid = lines[at].substr(prefix.size(),
                                       lines[at].size() - prefix.size() - suffix.size());
            pids.insert(pid);
            expected += "\n";
            expected += prefix;
            expected += pid;
            expected += suffix;
            expected += "\n";
            expected.append(static_cast<size_t>(c.valeur), tab[tour - 1]);
            expected += "\n";
        }
        if (result.out != expected)
            fail(with(_(R"(%s wrote "%s" ... "%s")"),
                      {what, first_line(result.out), last_line(result.out)}),
                 with(_("each lap: an empty line, \"%s\", then %s of the lap's character and a "
                        "line feed"),
                      {"FILS PID : Tour de boucle nO N", std::to_string(c.valeur)}));
        // The set drops duplicates, so three entries mean three different pids; the parent's own
        // must not be among them.
        if (pids.size() != 3 || pids.contains(std::to_string(child.pid())))
            fail(with(_("%s named the pids %s ... %s (laps itself is %s)"),
                      {what, *pids.begin(), *pids.rbegin(), std::to_string(child.pid())}),
                 _("each lap must be written by a child of its own, with its own pid"));
    }
    one_at_a_time(laps);
    pass(
        _("laps 4 into a pipe and laps 2 into a file: three children, one lap each, in order, "
          "each waited for before the next fork"));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
