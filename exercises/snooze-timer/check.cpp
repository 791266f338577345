// snooze-timer: a POSIX timer or sigtimedwait in place of alarm(), with
// the same behaviour.
#include <algorithm>
#include <csignal>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "check.h"

namespace demo::check {
namespace {

// As requirements.txt numbers them.
enum Requirement { no_alarm = 1, n_seconds = 2, for_ever = 3, any_sigalrm = 4 };

// A wait uses next to no processor time; a loop that looks at the clock
// gets as much as any other loop, however busy the machine: as much as a
// loop of the check's own beside it, less for the run stopped on the way.
// Below what that loop got, the machine is too busy to tell them apart.
constexpr Duration asleep_at_most = 20ms;
constexpr Duration loop_at_least = 40ms;
constexpr Duration late_at_most = 500ms;
constexpr Duration woken_by = Duration(1000);

// The processor time a live process has used so far, to the nanosecond
// where its CPU clock can be read, else to the clock tick.
std::optional<Duration> processor_time(pid_t pid)
{
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return cpu_time(pid);
    return std::chrono::duration_cast<Duration>(std::chrono::seconds(used.tv_sec) +
                                                std::chrono::nanoseconds(used.tv_nsec));
}

// The exact text expected of a process: the falling-asleep line, and after it the SIGALRM message
// when it was woken.
std::string lines(pid_t pid, bool woken)
{
    std::string asleep = "\n*** Processus " + std::to_string(pid) + " : Je m' endors ......\n";
    return woken ? asleep + "\n*** Processus " + std::to_string(pid) + " : Signal SIGALRM recu\n\n"
                 : asleep;
}

std::string ms(Duration time)
{
    return std::to_string(time.count());
}

// A run's output with its line feeds shown, as the verdict quotes it.
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// How a run ended and what it wrote, against what was due.
std::string outcome(const std::string &what, const Result &result, const std::string &due)
{
    if (result.out.empty())
        return with(_("%s %s without writing anything"), {what, ending(result)});
    if (result.out == due) return what + " " + ending(result);
    return with(_(R"(%s %s after writing "%s", where "%s" was due)"),
                {what, ending(result), escaped(result.out), escaped(due)});
}

bool has(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

void trace(const std::string &snooze)
{
    Options options;
    options.args = {"1"};
    Traced seen = check::traced(
        snooze, "alarm,setitimer,timer_create,timer_settime,rt_sigtimedwait", options);
    if (seen.trace.empty())
        cannot(with(_("strace recorded nothing of snooze 1 (%s): tracing may be refused here; "
                      "check on a machine that allows ptrace"),
                    {first_line(seen.result.err)}));
    std::vector<std::string> calls;
    for (const std::string &line : lines_of(seen.trace)) {
        std::string call = shown(line);
        if (!call.empty() && !call.starts_with("---") && !call.starts_with("+++"))
            calls.push_back(call);
    }
    for (const std::string &call : calls)
        if (call.starts_with("alarm(") || call.starts_with("setitimer("))
            unmet(no_alarm, with(_("snooze 1 calls %s, the old alarm timer"), {call}));
    bool armed = false;
    bool waited = false;
    for (const std::string &call : calls) {
        if (call.starts_with("timer_create(") &&
            !(has(call, "sigev_signo=SIGALRM") && has(call, "sigev_notify=SIGEV_SIGNAL")) &&
            !call.starts_with("timer_create(CLOCK_REALTIME, NULL") &&
            !call.starts_with("timer_create(CLOCK_MONOTONIC, NULL"))
            unmet(no_alarm, with(_("snooze 1 calls %s: its timer does not raise SIGALRM"), {call}));
        if (call.starts_with("timer_settime(") && !has(call, "it_value={tv_sec=0, tv_nsec=0}")) {
            // Once: one arming, and no interval that would arm it again.
            if (armed)
                unmet(no_alarm, with(_("snooze 1 arms its timer a second time: %s"), {call}));
            if (!has(call, "it_interval={tv_sec=0, tv_nsec=0}"))
                unmet(
                    no_alarm,
                    with(_("snooze 1 calls %s: its timer fires again after each expiry"), {call}));
            armed = true;
        }
        if (call.starts_with("rt_sigtimedwait(") && has(call, "ALRM") && has(call, "{tv_sec="))
            waited = true;
    }
    if (!armed && !waited)
        unmet(no_alarm, _("snooze 1 arms no timer with timer_settime and waits in no sigtimedwait "
                          "with a timeout"));
}

// One snooze, started with what the check does to it on the way.
struct Run {
    std::string what;
    std::unique_ptr<Child> child;
    Result result;
    std::optional<Duration> cpu;
    Clock::time_point ended;
};

Run make_run(const std::string &what, std::unique_ptr<Child> child)
{
    Run made;
    made.what = what;
    made.child = std::move(child);
    return made;
}

// Waits until each process sleeps (in its wait, past its start, handler
// and mask in place) or has ended, or the time has passed.
void until_asleep(const std::vector<const Run *> &runs, Duration most)
{
    Clock::time_point until = Clock::now() + most;
    auto awake = [](const Run *each) {
        char state = process_state(each->child->pid());
        return state != 'S' && state != 'Z' && state != '\0';
    };
    while (std::any_of(runs.begin(), runs.end(), awake) && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
}

Duration since(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<Duration>(to - from);
}

std::unique_ptr<Child> start(const std::string &snooze, const std::string &argument,
                             const std::vector<int> &blocked = {},
                             const std::vector<int> &ignored = {}, Duration deadline = 10s)
{
    Options options;
    options.args = {argument};
    options.blocked = blocked;
    options.ignored = ignored;
    options.deadline = deadline;
    return std::make_unique<Child>(snooze, options);
}

// kill -ALRM from a shell: a sender that is neither snooze nor the check.
void alarm_from_a_shell(pid_t pid)
{
    Options options;
    options.args = {"-c", "kill -ALRM " + std::to_string(pid)};
    run("/bin/sh", options);
}

void behaviour(const std::string &snooze)
{
    // All at once, so that the check takes the longest one's time.
    Run one = make_run(_("snooze 1"), start(snooze, "1"));
    Run blocked =
        make_run(_("snooze 1, SIGALRM blocked by its launcher"), start(snooze, "1", {SIGALRM}));
    Run ignored =
        make_run(_("snooze 1, SIGALRM ignored by its launcher"), start(snooze, "1", {}, {SIGALRM}));
    Run stopped =
        make_run(_("snooze 2, stopped once asleep and continued 0.8 s later,"), start(snooze, "2"));
    const std::vector<std::string> arguments = {"0", "abc", "-1"};
    std::vector<Run> waiting(arguments.size());
    std::transform(arguments.begin(), arguments.end(), waiting.begin(),
                   [&](const std::string &a) { return make_run("snooze " + a, start(snooze, a)); });
    Run thirty =
        make_run(_("snooze 30, at a kill -ALRM once asleep,"), start(snooze, "30", {}, {}, 4s));
    Run zero =
        make_run(_("snooze 0, at a kill -ALRM once asleep,"), start(snooze, "0", {}, {}, 4s));
    Options spin;
    // Five seconds of processor time at most, even if the check ends early.
    spin.args = {"-c", "ulimit -t 5; while :; do :; done"};
    Child loop("/bin/sh", spin);
    Clock::time_point started = Clock::now();
    auto at = [&](Duration time) { std::this_thread::sleep_until(started + time); };
    // Each collected as it ends, so that its time is its own.
    const std::vector<Run *> collected = {&one, &blocked, &ignored, &stopped, &thirty, &zero};
    std::vector<std::thread> collectors(collected.size());
    std::transform(collected.begin(), collected.end(), collectors.begin(), [](Run *each) {
        return std::thread([each] {
            each->result = each->child->finish();
            each->ended = Clock::now();
        });
    });

    // A signal sent before snooze is ready for it would only show a busy
    // machine's slow start: each is sent once the process sleeps.
    until_asleep({&stopped, &thirty, &zero}, 1s);
    Clock::time_point poked = Clock::now();
    kill(stopped.child->pid(), SIGSTOP);
    alarm_from_a_shell(thirty.child->pid());
    alarm_from_a_shell(zero.child->pid());
    std::this_thread::sleep_until(poked + 800ms);
    kill(stopped.child->pid(), SIGCONT);
    at(Duration(1500));
    const std::string waited = ms(since(started, Clock::now()));
    // A wait is asleep: a loop that looks at the clock uses the processor.
    std::optional<Duration> looped = processor_time(loop.pid());
    loop.signal_group(SIGKILL);
    stopped.cpu = processor_time(stopped.child->pid());
    for (Run &each : waiting) {
        each.cpu = processor_time(each.child->pid());
        each.child->signal_group(SIGTERM);
    }
    for (std::thread &collector : collectors)
        collector.join();
    for (Run &each : waiting)
        each.result = each.child->finish();

    for (const Run &each : waiting) {
        if (each.result.signal() != SIGTERM)
            unmet(for_ever,
                  with(_("%s %s within %s ms"), {each.what, ending(each.result), waited}));
    }

    for (Run *each : {&thirty, &zero}) {
        const Result &result = each->result;
        if (result.code() != 0 || result.out != lines(each->child->pid(), true))
            unmet(any_sigalrm, outcome(each->what, result, lines(each->child->pid(), true)));
        if (since(poked, each->ended) > woken_by)
            unmet(any_sigalrm, with(_("%s ended %s ms after the kill"),
                                    {each->what, ms(since(poked, each->ended))}));
    }

    // Two lines, one second apart (two for the one stopped on the way):
    // the timer cannot end sooner, the rest is room for a busy machine.
    for (Run *each : {&one, &blocked, &ignored, &stopped}) {
        const Result &result = each->result;
        Duration least = each == &stopped ? Duration(2000) : Duration(1000);
        if (result.code() != 0 || result.out != lines(each->child->pid(), true))
            unmet(n_seconds, outcome(each->what, result, lines(each->child->pid(), true)));
        if (result.elapsed < least || (each != &stopped && result.elapsed > least + late_at_most))
            unmet(n_seconds, with(_("%s ended after %s ms"), {each->what, ms(result.elapsed)}));
    }
    // The timer was armed before the stop: it still ends two seconds after
    // it, not two seconds after the continue.
    if (since(poked, stopped.ended) > Duration(2000) + late_at_most)
        unmet(n_seconds, with(_("%s ended %s ms after the stop"),
                              {stopped.what, ms(since(poked, stopped.ended))}));

    if (!looped || *looped < loop_at_least)
        cannot(with(_("in %s ms a loop got only %s ms of processor time here: too busy a machine "
                      "to tell a wait from a loop; check again when it is less busy"),
                    {waited, ms(looped.value_or(Duration(0)))}));
    auto loops = [&](const std::optional<Duration> &used) {
        return used && *used > asleep_at_most && *used * 4 > *looped;
    };
    for (const Run &each : waiting)
        if (loops(each.cpu))
            unmet(for_ever, with(_("%s used %s ms of processor time in %s ms of waiting, a loop "
                                   "beside it %s ms"),
                                 {each.what, ms(*each.cpu), waited, ms(*looped)}));
    if (loops(stopped.cpu))
        unmet(n_seconds, with(_("%s used %s ms of processor time in its first %s ms, a loop "
                                "beside it %s ms"),
                              {stopped.what, ms(*stopped.cpu), waited, ms(*looped)}));
}

void check(const std::string &snooze)
{
    trace(snooze);
    behaviour(snooze);
    pass(
        _("without alarm(), snooze 1 slept a second and ended with its message, launched with "
          "SIGALRM blocked or ignored too; snooze 2 kept its time across a stop; snooze 0, abc "
          "and -1 slept on; a shell's kill -ALRM woke snooze 30 and snooze 0 at once"));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
