// tally-race: without its lock, tally loses updates when runs overlap.
#include <string>

#include "check.h"

namespace {

void check(const std::string &tally)
{
    demo::check::Race race = demo::check::race(tally, 10, 40);
    std::string counted = std::to_string(race.runs) + " runs of tally -use, 10 at a time: ";
    if (race.failed != 0)
        demo::check::fail(
            counted + std::to_string(race.failed) + " shells stopped at a failed run: " + race.why,
            "every run must succeed, lock or no lock");
    if (race.counter == race.runs)
        demo::check::fail(counted + "the counter ends at " + std::to_string(race.counter),
                          "no update was lost: take the lock away, and pause 1 ms between the "
                          "read and the store");
    demo::check::pass(counted + "the counter ends at " + std::to_string(race.counter) + ": " +
                      std::to_string(race.runs - race.counter) +
                      " updates lost, each run having read a value another run was replacing");
}

}  // namespace

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, check);
}
