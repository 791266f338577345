// tally-record-lock: an fcntl record lock that waits, and no update lost.
#include <string>

#include "check.h"
#include "shm.h"

namespace {

// Two kinds of proof, in this order: the system calls of one traced run show how it locks, then
// many overlapping runs show that the lock holds.
void check(const std::string &tally)
{
    using demo::check::_;
    using demo::check::fail;
    using demo::check::with;
    // Before the first run: the learner's own counter is never touched.
    if (auto why = demo::enter_private_shm())
        demo::check::cannot(with(_("no private /dev/shm: %s"), {*why}));
    demo::Options options;
    options.args = {"-use"};
    // Both sleep calls are traced because the C library's nanosleep may enter the kernel as
    // clock_nanosleep.
    auto traced = demo::check::traced(tally, "flock,fcntl,nanosleep,clock_nanosleep", options);
    auto flocks = demo::check::lines_with(traced.trace, " flock(");
    if (!flocks.empty())
        fail(with(_("tally -use calls %s"), {demo::check::shown(flocks.front())}),
             _("it still locks with flock: take a record lock with fcntl instead"));
    auto waits = demo::check::lines_with(traced.trace, "F_SETLKW");
    // The first waiting request alone decides: a read lock there fails even if a write lock
    // follows. The empty test must come first, as front() needs an element.
    if (waits.empty() || waits.front().find("F_WRLCK") == std::string::npos) {
        // The comma keeps F_SETLKW out of this search, so what it finds is a request that returns
        // at once instead of waiting.
        auto others = demo::check::lines_with(traced.trace, "F_SETLK,");
        fail(others.empty() ? std::string(_("tally -use takes no lock with fcntl"))
                            : with(_("tally -use calls %s"), {demo::check::shown(others.front())}),
             _("take a write lock (F_WRLCK) with F_SETLKW, which waits for it"));
    }
    if (demo::check::lines_with(traced.trace, "F_UNLCK").empty())
        fail(_("tally -use takes the lock and never releases it"), _("release it with F_UNLCK"));
    // The race's window, held open under the lock: else no run would ever
    // lose an update, lock or none, and the count below would prove nothing.
    bool locked = false;
    bool paused = false;
    // Lock, sleep, unlock sets paused. Lock, unlock, sleep does not: the loop stops at the first
    // release after the lock. An F_UNLCK seen before any lock is passed over.
    for (const demo::check::Call &call : demo::check::calls_of_first(traced.trace)) {
        if (call.name == "fcntl" && call.text.find("F_WRLCK") != std::string::npos) locked = true;
        if (call.name == "fcntl" && call.text.find("F_UNLCK") != std::string::npos && locked) break;
        if (locked && (call.name == "nanosleep" || call.name == "clock_nanosleep")) paused = true;
    }
    if (!paused)
        fail(_("tally -use does not pause between taking the lock and releasing it"),
             _("put back the 1 ms pause of tally-race, between reading the record and storing "
               "it"));

    demo::check::Race race = demo::check::race(tally, 10, 40);
    const std::string runs = std::to_string(race.runs);
    const std::string counter = std::to_string(race.counter);
    // Tested before the count, so that a run that failed is not reported as an update lost for
    // want of a lock.
    if (race.failed != 0)
        fail(with(_("%s runs of tally -use, 10 at a time: %s shells stopped at a failed run: %s"),
                  {runs, std::to_string(race.failed), race.why}),
             _("every run must wait for the lock and succeed"));
    // Here one missing update is enough to fail: 400 runs and a counter at 397 would be reported
    // as 3 updates lost.
    if (race.counter != race.runs)
        fail(
            with(_("%s runs of tally -use, 10 at a time: the counter ends at %s"), {runs, counter}),
            with(_("%s updates lost: the read and the store must both be under the lock"),
                 {std::to_string(race.runs - race.counter)}));
    demo::check::pass(with(_("%s runs of tally -use, 10 at a time: the counter ends at %s, each "
                             "run under an fcntl record lock"),
                           {runs, counter}));
}

}  // namespace

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, check);
}
