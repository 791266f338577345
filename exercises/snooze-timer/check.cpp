// snooze-timer: a POSIX timer or sigtimedwait in place of alarm(), with
// the same behaviour.
#include <csignal>
#include <string>
#include <thread>

#include "check.h"

namespace demo::check {
namespace {

// The exact text expected of a process: the falling-asleep line, and after it the SIGALRM message
// when it was woken.
std::string lines(pid_t pid, bool woken)
{
    std::string asleep = "\n*** Processus " + std::to_string(pid) + " : Je m' endors ......\n";
    return woken ? asleep + "\n*** Processus " + std::to_string(pid) + " : Signal SIGALRM recu\n\n"
                 : asleep;
}

void trace(const std::string &snooze)
{
    Options options;
    options.args = {"1"};
    Traced result = check::traced(
        snooze, "alarm,setitimer,timer_create,timer_settime,rt_sigtimedwait", options);
    // The leading space is the one after the pid, so the pattern matches a call's whole name and
    // not the end of a longer one.
    for (const char *old : {" alarm(", " setitimer("})
        if (auto calls = lines_with(result.trace, old); !calls.empty())
            fail(with(_("snooze 1 calls %s"), {shown(calls.front())}),
                 _("that is the old alarm timer: use timer_settime or sigtimedwait"));
    if (lines_with(result.trace, " timer_settime(").empty() &&
        lines_with(result.trace, " rt_sigtimedwait(").empty())
        fail(_("snooze 1 arms no timer_settime and waits in no sigtimedwait"),
             _("use one of the two to wait the given seconds"));
}

void behaviour(const std::string &snooze)
{
    Options one;
    one.args = {"1"};
    one.deadline = std::chrono::seconds(10);
    Child woken(snooze, one);
    Result result = woken.finish();
    if (result.code() != 0 || result.out != lines(woken.pid(), true))
        fail(with(_("snooze 1 %s after writing \"%s\""), {ending(result), last_line(result.out)}),
             _("it must write both lines and end with status 0"));
    // The margin of 100 ms allows for a measure slightly under the second; a program that does not
    // wait at all still falls far below it.
    if (result.elapsed < std::chrono::milliseconds(900))
        fail(with(_("snooze 1 ended after %s ms"), {std::to_string(result.elapsed.count())}),
             _("it must sleep the whole second"));

    Options zero;
    zero.args = {"0"};
    Child forever(snooze, zero);
    // Dying of this SIGTERM is the proof that it was still waiting after 1.5 s; had it ended by
    // itself, the signal would not be its cause of death.
    Result stopped = forever.stop_after(1500ms, SIGTERM);
    if (stopped.signal() != SIGTERM)
        fail(with(_("snooze 0 %s within 1.5 s"), {ending(stopped)}),
             _("0 arms nothing: it must wait for ever"));

    Options thirty;
    thirty.args = {"30"};
    // Well under the 30 s asked for, so a run that sleeps through the signal cannot pass by waking
    // on its own.
    thirty.deadline = std::chrono::seconds(10);
    Child early(snooze, thirty);
    // Time to get ready for SIGALRM, whose default action would kill the process without a
    // message.
    std::this_thread::sleep_for(500ms);
    kill(early.pid(), SIGALRM);
    Result alarmed = early.finish();
    if (alarmed.code() != 0 || alarmed.out != lines(early.pid(), true))
        fail(with(_("at kill -ALRM, snooze 30 %s"), {ending(alarmed)}),
             _("any SIGALRM must end it at once, with the same message and status 0"));
}

void check(const std::string &snooze)
{
    // The calls are looked at first: a program still using the old timer may behave just as well,
    // and only the trace tells them apart.
    trace(snooze);
    behaviour(snooze);
    pass(
        _("without alarm(), snooze 1 slept a second and ended with its message, snooze 0 slept "
          "on, and kill -ALRM woke snooze 30 at once"));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
