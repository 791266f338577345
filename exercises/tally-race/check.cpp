// tally-race: without its lock, tally loses updates when runs overlap.
#include <string>

#include "check.h"

namespace {

// The verdict is the reverse of a usual test: the counter and the number of runs must differ,
// since equal numbers mean that no update was lost.
void check(const std::string &tally)
{
    using demo::check::_;
    using demo::check::with;
    demo::check::Race race = demo::check::race(tally, 10, 40);
    const std::string runs = std::to_string(race.runs);
    const std::string counter = std::to_string(race.counter);
    // Failed runs are ruled out before the count is judged: a run that stopped may add nothing to
    // the counter, and that shortfall would pass for a lost update.
    if (race.failed != 0)
        demo::check::fail(
            with(_("%s runs of tally -use, 10 at a time: %s shells stopped at a failed run: %s"),
                 {runs, std::to_string(race.failed), race.why}),
            _("every run must succeed, lock or no lock"));
    if (race.counter == race.runs)
        demo::check::fail(
            with(_("%s runs of tally -use, 10 at a time: the counter ends at %s"), {runs, counter}),
            _("no update was lost: take the lock away, and pause 1 ms between the read and the "
              "store"));
    // With, say, 400 runs and a counter at 130, the message reports 400 - 130 = 270 updates lost.
    demo::check::pass(with(_("%s runs of tally -use, 10 at a time: the counter ends at %s: %s "
                             "updates lost, each run having read a value another run was "
                             "replacing"),
                           {runs, counter, std::to_string(race.runs - race.counter)}));
}

}  // namespace

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, check);
}
