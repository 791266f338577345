// tally-watch: tally -watch shows each change another run makes, once,
// looking every 10 ms or so. The checker changes the record from outside
// (three -use, a -create, and a -create a second later that keeps the
// value and changes only the date), counts the lines, measures the
// watcher's processor time while nothing changes and, under strace, the
// pause it asks for; then watches through a pipe, in the pipeline's
// process group, and tries the usage text.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "shm.h"
#include "terminal.h"

namespace demo::check {
namespace {

const std::string line_start = "WATCH : valeur = ";

void run_tally(const std::string &tally, const char *word)
{
    Options options;
    options.args = {word};
    Result result = run(tally, options);
    if (result.code() != 0)
        unmet(2, with(_("tally %s, run from outside to change the record, %s: %s"),
                      {word, ending(result), first_line(result.err)}));
}

// The watcher's lines so far, without their "\r".
std::vector<std::string> lines_on(const Terminal &terminal)
{
    std::vector<std::string> lines;
    for (std::string line : lines_of(terminal.screen())) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Waits for the watcher's `count`th line, which must be `expected`.
void next_line(Terminal &watch, size_t count, const std::string &expected, const std::string &after)
{
    if (!watch.wait_for_count(line_start, count, 5s)) {
        std::string state =
            watch.running() ? std::string(_("showed no new line in 5 s")) : ending(watch.wait(1s));
        if (!watch.running() && count_of(watch.screen(), line_start) < count)
            unmet(3, with(_("after %s, tally -watch %s"), {after, state}));
        unmet(2, with(_("after %s, tally -watch %s"), {after, state}));
    }
    watch.read_for(50ms);
    std::vector<std::string> lines = lines_on(watch);
    std::string got = lines.size() >= count ? lines[count - 1] : "";
    if (got != expected)
        unmet(2, with(_("after %s, tally -watch wrote %s, not %s"),
                      {after, "\"" + got + "\"", "\"" + expected + "\""}));
}

// A pause's length as strace shows the call, in nanoseconds, or -1.
long long asked_pause(const std::string &call)
{
    auto number = [&](const char *field) -> long long {
        size_t at = call.find(field);
        return at == std::string::npos ? -1 : std::stoll(call.substr(at + std::strlen(field)));
    };
    if (call.starts_with("nanosleep(") || call.starts_with("clock_nanosleep(") ||
        call.starts_with("ppoll(") || call.starts_with("pselect6(")) {
        long long sec = number("tv_sec=");
        long long nsec = number("tv_nsec=");
        return sec < 0 || nsec < 0 ? -1 : sec * 1000000000LL + nsec;
    }
    if (call.starts_with("select(")) {
        long long sec = number("tv_sec=");
        long long usec = number("tv_usec=");
        return sec < 0 || usec < 0 ? -1 : sec * 1000000000LL + usec * 1000;
    }
    if (call.starts_with("poll(") || call.starts_with("epoll_wait(")) {
        // The timeout, in milliseconds, is the last argument.
        size_t close = call.find(')');
        size_t comma = call.rfind(',', close);
        if (comma == std::string::npos) return -1;
        return std::stoll(call.substr(comma + 1)) * 1000000LL;
    }
    return -1;
}

void judge_pause(const std::string &tally)
{
    char name[] = "/tmp/exercise-trace-XXXXXX";
    int fd = mkstemp(name);
    if (fd == -1) cannot(std::string("mkstemp: ") + std::strerror(errno));
    close(fd);
    Options options;
    options.args = {"-f",  "-qq",
                    "-o",  name,
                    "-e",  "trace=nanosleep,clock_nanosleep,poll,ppoll,select,pselect6,epoll_wait",
                    tally, "-watch"};
    options.deadline = std::chrono::seconds(10);
    options.env.push_back(leak_check_off());
    Child tracing(tracer(), options);
    tracing.stop_after(500ms, SIGINT);
    std::string trace = read_file(name);
    unlink(name);
    std::string pause;
    for (const std::string &line : lines_of(trace)) {
        std::string call = shown(line);
        if (asked_pause(call) >= 0) {
            pause = call;
            break;
        }
    }
    if (pause.empty())
        unmet(4, _("in 0.5 s, traced, tally -watch made no call that pauses (nanosleep, "
                   "clock_nanosleep, poll, select)"));
    long long asked = asked_pause(pause);
    if (asked < 5000000 || asked > 30000000)
        unmet(4, with(_("tally -watch paused with %s"), {pause}));
}

void check(const std::string &tally)
{
    if (auto why = enter_private_shm()) cannot(with(_("no private /dev/shm: %s"), {*why}));
    // Where it cannot trace, nothing is judged.
    tracer();
    Options create;
    create.args = {"-create"};
    Result created = run(tally, create);
    if (created.code() != 0)
        cannot(with(_("tally -create %s: %s"), {ending(created), first_line(created.err)}));

    Terminal watch(tally, {"-watch"});
    const std::string first = line_start + "0";
    if (!watch.wait_for(line_start, 5s)) {
        std::string state =
            watch.running() ? std::string(_("wrote no such line in 5 s")) : ending(watch.wait(1s));
        std::string said = first_line(watch.screen());
        unmet(1, said.empty() ? with(_("tally -watch %s"), {state})
                              : with(_("tally -watch %s, after \"%s\""), {state, said}));
    }
    watch.read_for(50ms);
    std::vector<std::string> lines = lines_on(watch);
    if (lines.empty() || lines.front() != first) {
        std::string said = lines.empty() ? std::string() : lines.front();
        unmet(1, said.empty() ? with(_("tally -watch wrote an empty line before \"%s\""),
                                     {first_line(watch.screen())})
                              : with(_("tally -watch wrote \"%s\" first"), {said}));
    }

    // Nothing changes for a second: no line, and next to no processor time.
    auto before = cpu_time(watch.pid());
    watch.read_for(1s);
    auto after = cpu_time(watch.pid());
    if (before && after && *after - *before > Duration(250))
        unmet(4, with(_("with nothing changing, tally -watch used %s ms of processor time in 1 s"),
                      {std::to_string((*after - *before).count())}));
    if (size_t count = count_of(watch.screen(), line_start); count != 1)
        unmet(2, with(_("with nothing changing for 1 s, tally -watch wrote %s lines"),
                      {std::to_string(count)}));

    size_t count = 1;
    for (int value = 1; value <= 3; ++value) {
        run_tally(tally, "-use");
        next_line(watch, ++count, line_start + std::to_string(value),
                  with(_("%s runs of tally -use"), {std::to_string(value)}));
    }
    run_tally(tally, "-create");
    next_line(watch, ++count, first, _("tally -create"));
    // The same value, a later date: the record changed.
    std::this_thread::sleep_for(1100ms);
    run_tally(tally, "-create");
    next_line(watch, ++count, first,
              _("a second tally -create a second later, which keeps the value and changes the "
                "date"));
    watch.read_for(300ms);
    if (size_t lines_now = count_of(watch.screen(), line_start); lines_now != count)
        unmet(2, with(_("for %s changes of the record, tally -watch wrote %s lines"),
                      {std::to_string(count - 1), std::to_string(lines_now - 1)}));
    if (!watch.running()) unmet(3, with(_("tally -watch %s by itself"), {ending(watch.wait(1s))}));
    watch.type(std::string(1, ctrl_c));
    Result ended = watch.wait(5s);
    if (ended.timed_out) unmet(3, _("tally -watch was still running 5 s after Ctrl+C"));

    judge_pause(tally);

    // A pipe, where stdout is block-buffered: the lines reach cat only if
    // tally pushes each one out. Both are in the pipeline's process group,
    // which Ctrl+C ends.
    Terminal piped("/bin/sh", {"-c", "\"$0\" -watch | cat", tally});
    if (!piped.wait_for(first + "\r\n", 5s))
        unmet(5, piped.screen().empty()
                     ? std::string(_("through a pipe (tally -watch | cat), the watcher showed "
                                     "nothing in 5 s"))
                     : with(_("through a pipe (tally -watch | cat), the watcher showed \"%s\" in "
                              "5 s"),
                            {first_line(piped.screen())}));
    run_tally(tally, "-use");
    if (!piped.wait_for(line_start + "1\r\n", 5s))
        unmet(5, with(_("through a pipe, the watcher showed no \"%s\" after another -use"),
                      {line_start + "1"}));
    piped.type(std::string(1, ctrl_c));
    if (piped.wait(5s).timed_out)
        unmet(3, _("tally -watch | cat was still running 5 s after Ctrl+C"));

    // A wrong word, or none: the usage text names the new one.
    struct Bad {
        std::vector<std::string> args;
        int code;
    };
    static const Bad bad[] = {{{"-look"}, 2}, {{}, 1}};
    const std::string usage = "\nSyntaxe : " + tally + " ( -create | -use | -watch )\n\n";
    for (const Bad &b : bad) {
        Options options;
        options.args = b.args;
        Result result = run(tally, options);
        std::string what =
            b.args.empty() ? std::string(_("tally with no word")) : "tally " + b.args.front();
        if (result.code() != b.code || result.err != usage)
            unmet(6,
                  with(_("%s %s, after \"%s\""), {what, ending(result), first_line(result.err)}));
    }
    pass(
        _("tally -watch showed 0, each value other runs stored (1 to 3), a -create, and a "
          "-create that changed only the date, one line each, using little processor time and "
          "pausing about 10 ms; Ctrl+C ended it; through a pipe it showed 0 then 1; a wrong word "
          "gave the new usage text"));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
