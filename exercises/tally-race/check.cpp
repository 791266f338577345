// tally-race: without its lock, tally loses updates when runs overlap. The
// outcome (a counter below the runs) alone proves little: a run that
// stores nothing, or pauses at the wrong place, can end there too. So the
// checker shows the mechanism first: the runs one after another lose
// nothing; one run, traced, takes no lock and pauses 1 ms; and while it
// pauses (stretched by strace) the checker stores another counter, which
// the run must overwrite with the value it read before its pause.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "check.h"
#include "shm.h"

namespace demo::check {
namespace {

constexpr const char *object = "/dev/shm/demo_mem";

int32_t counter()
{
    std::string record = read_file(object);
    if (record.size() < sizeof(int32_t)) cannot(_("/dev/shm/demo_mem holds no record"));
    int32_t value = 0;
    std::memcpy(&value, record.data(), sizeof value);
    return value;
}

void store(int32_t value)
{
    int fd = open(object, O_WRONLY | O_CLOEXEC);
    if (fd == -1 || pwrite(fd, &value, sizeof value, 0) != sizeof value)
        cannot(with(_("cannot write %s: %s"), {object, std::strerror(errno)}));
    close(fd);
}

void create(const std::string &tally)
{
    Options options;
    options.args = {"-create"};
    Result created = run(tally, options);
    if (created.code() != 0)
        unmet(3, with(_("tally -create %s: %s"), {ending(created), first_line(created.err)}));
}

// Runs one after another: each must add one, and none may be lost.
void one_after_another(const std::string &tally)
{
    create(tally);
    const int runs = 5;
    Options use;
    use.args = {"-use"};
    for (int i = 1; i <= runs; ++i) {
        Result used = run(tally, use);
        if (used.code() != 0)
            unmet(3, with(_("tally -use, run %s of %s alone: %s: %s"),
                          {std::to_string(i), std::to_string(runs), ending(used),
                           first_line(used.err)}));
    }
    if (int32_t value = counter(); value != runs)
        unmet(3, with(_("%s runs of tally -use one after another, after tally -create: the counter "
                        "ends at %s"),
                      {std::to_string(runs), std::to_string(value)}));
}

// The system call a process is in, as /proc gives it ("35 0x..."), or -1.
long in_call(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    file >> number;
    return number;
}

// The child of `parent` that runs `path`, or 0: strace starts another
// first, to probe the kernel.
pid_t child_running(pid_t parent, const std::string &path)
{
    std::ifstream file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                       "/children");
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::canonical(path, error);
    for (pid_t child = 0; file >> child;) {
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
        if (!error && exe == wanted) return child;
    }
    return 0;
}

// The pause the call asked for, in nanoseconds, from its trace line, or -1.
long long asked_pause(const std::string &call)
{
    size_t sec = call.find("tv_sec=");
    size_t nsec = call.find("tv_nsec=");
    if (sec == std::string::npos || nsec == std::string::npos) return -1;
    return std::stoll(call.substr(sec + 7)) * 1000000000LL + std::stoll(call.substr(nsec + 8));
}

void one_traced(const std::string &tally)
{
    create(tally);
    const int32_t before = 7;
    const int32_t meanwhile = 1000;
    store(before);

    char name[] = "/tmp/exercise-trace-XXXXXX";
    int fd = mkstemp(name);
    if (fd == -1) cannot(std::string("mkstemp: ") + std::strerror(errno));
    close(fd);
    // The pause stretched to 300 ms at its start: time to store meanwhile.
    const std::string pauses = "nanosleep,clock_nanosleep";
    Options options;
    options.args = {"-f",  "-qq",
                    "-o",  name,
                    "-e",  "trace=flock,fcntl," + pauses,
                    "-e",  "inject=" + pauses + ":delay_enter=300000",
                    tally, "-use"};
    options.deadline = std::chrono::seconds(20);
    options.env.push_back(leak_check_off());
    Child tracing(tracer(), options);
    bool paused = false;
    for (int tries = 0; tries < 2000 && !paused; ++tries) {
        pid_t tally_run = child_running(tracing.pid(), tally);
        long call = tally_run > 0 ? in_call(tally_run) : -1;
#ifdef SYS_nanosleep
        paused = call == SYS_nanosleep;
#endif
        paused = paused || call == SYS_clock_nanosleep;
        if (!paused) std::this_thread::sleep_for(1ms);
        if (process_state(tracing.pid()) == 0 || process_state(tracing.pid()) == 'Z') break;
    }
    if (paused) store(meanwhile);
    Result result = tracing.finish();
    std::string trace = read_file(name);
    unlink(name);
    if (trace.empty() && result.code() != 0)
        cannot(with(_("strace recorded nothing of the program (%s); check again, or where "
                      "tracing is allowed"),
                    {first_line(result.err)}));
    if (result.code() != 0)
        unmet(3, with(_("tally -use, traced: %s: %s"), {ending(result), last_line(result.err)}));

    std::string pause;
    for (const std::string &line : lines_of(trace)) {
        std::string call = shown(line);
        bool locks =
            call.starts_with("flock(") ||
            (call.starts_with("fcntl(") && (call.find("F_SETLK") != std::string::npos ||
                                            call.find("F_OFD_SETLK") != std::string::npos));
        if (const std::string delayed = " (DELAYED)"; call.ends_with(delayed))
            call.resize(call.size() - delayed.size());
        if (locks) unmet(1, with(_("tally -use called %s"), {call}));
        if (pause.empty() &&
            (call.starts_with("nanosleep(") || call.starts_with("clock_nanosleep(")))
            pause = call;
    }
    if (pause.empty()) unmet(2, _("tally -use, traced, made no nanosleep or clock_nanosleep call"));
    long long asked = asked_pause(pause);
    if (asked < 1000000 || asked >= 2000000)
        unmet(2, with(_("tally -use paused with %s: not one millisecond"), {pause}));

    const int32_t after = counter();
    const std::string seen_before = std::to_string(before);
    const std::string seen_meanwhile = std::to_string(meanwhile);
    if (after == meanwhile)
        unmet(2, with(_("the record held %s; during the run's pause the checker stored %s, and it "
                        "stayed: the run had stored before its pause"),
                      {seen_before, seen_meanwhile}));
    if (after == meanwhile + 1)
        unmet(2, with(_("the record held %s; during the run's pause the checker stored %s, and the "
                        "run stored %s: it read the record after its pause"),
                      {seen_before, seen_meanwhile, std::to_string(after)}));
    if (after != before + 1)
        unmet(3, with(_("the record held %s; the run ended leaving %s"),
                      {seen_before, std::to_string(after)}));
}

void check(const std::string &tally)
{
    if (auto why = enter_private_shm()) cannot(with(_("no private /dev/shm: %s"), {*why}));
    // Where it cannot trace, nothing is judged.
    tracer();
    one_after_another(tally);
    one_traced(tally);

    Race raced = demo::check::race(tally, 10, 40);
    const std::string runs = std::to_string(raced.runs);
    const std::string ends = std::to_string(raced.counter);
    if (raced.failed != 0)
        unmet(3,
              with(_("%s runs of tally -use, 10 at a time: %s shells stopped at a failed run: %s"),
                   {runs, std::to_string(raced.failed), first_line(raced.why)}));
    if (raced.counter <= 0 || raced.counter >= raced.runs)
        unmet(4,
              with(_("%s runs of tally -use, 10 at a time: the counter ends at %s"), {runs, ends}));
    pass(with(_("one run takes no lock and pauses 1 ms between reading and storing (a store made "
                "during its pause was overwritten); runs one after another lose nothing; %s runs, "
                "10 at a time: the counter ends at %s, %s updates lost where runs overlapped"),
              {runs, ends, std::to_string(raced.runs - raced.counter)}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
