// tally-record-lock: an fcntl record lock that waits, held from before the
// read to after the store. The calls alone do not show that the store is
// made under the lock, so the checker stretches each of the run's pauses,
// fcntl and close calls (and its end) under strace, and at each looks at
// the lock from a process of its own (F_GETLK) and at the record: the lock
// must be held, and the record not yet stored, during the pause; the new
// value must be in the record while the lock is still held, at the call
// that releases it (F_UNLCK, or a close of the file, which drops the
// process's record locks).
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
        unmet(5, with(_("tally -create %s: %s"), {ending(created), first_line(created.err)}));
}

// The record's lock as another process finds it: the lock that would stop
// a write lock on the record's 8 bytes, if any.
struct Lock {
    short type = F_UNLCK;
    pid_t pid = 0;
};

Lock lock_on_record()
{
    int fd = open(object, O_RDWR | O_CLOEXEC);
    if (fd == -1) cannot(with(_("cannot open %s: %s"), {object, std::strerror(errno)}));
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = sizeof(int32_t) * 2;
    Lock found;
    if (fcntl(fd, F_GETLK, &probe) == 0) found = {probe.l_type, probe.l_pid};
    close(fd);
    return found;
}

// One of the run's stretched calls, as the checker found things there.
struct Stop {
    long call;        // the system call's number
    Lock lock;        // the record's lock meanwhile
    int32_t counter;  // the record's counter meanwhile
};

bool is_pause(long call)
{
#ifdef SYS_nanosleep
    if (call == SYS_nanosleep) return true;
#endif
    return call == SYS_clock_nanosleep;
}

std::string call_name(long call)
{
    if (is_pause(call)) return "nanosleep";
    if (call == SYS_fcntl) return "fcntl";
    if (call == SYS_close) return "close";
    if (call == SYS_exit_group) return "exit_group";
    return std::to_string(call);
}

// What /proc/PID/syscall says the process is in: the whole line, whose
// first word is the call's number ("running" when in none).
std::string in_call(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(file, line);
    return line;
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

long long asked_pause(const std::string &call)
{
    size_t sec = call.find("tv_sec=");
    size_t nsec = call.find("tv_nsec=");
    if (sec == std::string::npos || nsec == std::string::npos) return -1;
    return std::stoll(call.substr(sec + 7)) * 1000000000LL + std::stoll(call.substr(nsec + 8));
}

// strace's own mark on a delayed call, out of what the learner reads.
std::string plain(std::string call)
{
    const std::string delayed = " (DELAYED)";
    if (call.ends_with(delayed)) call.resize(call.size() - delayed.size());
    return call;
}

// In the record at the start; stored by the checker at the run's fcntl
// calls until it holds the lock (the read must come after the lock is
// taken, and find this); and during the run's pause (the store must
// overwrite it).
constexpr int32_t before = 7;
constexpr int32_t at_lock = 500;
constexpr int32_t meanwhile = 1000;

struct Stretched {
    Result result;
    std::string trace;
    std::vector<Stop> stops;
    pid_t run = 0;
};

// One tally -use, traced, each of its pauses, fcntl and close calls and its
// exit_group held 100 ms at their start; during its first pause the
// checker stores `meanwhile` into the record.
Stretched stretched(const std::string &tally)
{
    create(tally);
    store(before);
    char name[] = "/tmp/exercise-trace-XXXXXX";
    int fd = mkstemp(name);
    if (fd == -1) cannot(std::string("mkstemp: ") + std::strerror(errno));
    close(fd);
    const std::string stretched_calls = "nanosleep,clock_nanosleep,fcntl,close,exit_group";
    Options options;
    options.args = {"-f",  "-qq",
                    "-o",  name,
                    "-e",  "trace=flock," + stretched_calls,
                    "-e",  "inject=" + stretched_calls + ":delay_enter=100000",
                    tally, "-use"};
    options.deadline = std::chrono::seconds(30);
    options.env.push_back(leak_check_off());
    Child tracing(tracer(), options);
    Stretched seen;
    std::string last;
    bool stored = false;
    while (true) {
        char state = process_state(tracing.pid());
        if (state == 0 || state == 'Z') break;
        if (seen.run == 0) seen.run = child_running(tracing.pid(), tally);
        std::string now = seen.run > 0 ? in_call(seen.run) : "";
        long call = now.empty() || now[0] < '0' || now[0] > '9' ? -1 : std::stol(now);
        bool stretched_here =
            is_pause(call) || call == SYS_fcntl || call == SYS_close || call == SYS_exit_group;
        if (stretched_here && now != last) {
            seen.stops.push_back({call, lock_on_record(), counter()});
            bool held =
                seen.stops.back().lock.type == F_WRLCK && seen.stops.back().lock.pid == seen.run;
            if (call == SYS_fcntl && !held && !stored) store(at_lock);
            if (is_pause(call) && !stored) {
                store(meanwhile);
                stored = true;
            }
        }
        last = now;
        std::this_thread::sleep_for(1ms);
    }
    seen.result = tracing.finish();
    seen.trace = read_file(name);
    unlink(name);
    if (seen.trace.empty())
        cannot(with(_("strace recorded nothing of the program (%s); check again, or where "
                      "tracing is allowed"),
                    {first_line(seen.result.err)}));
    return seen;
}

void judge_calls(const Stretched &seen)
{
    std::string lock;
    std::string pause;
    for (const std::string &line : lines_of(seen.trace)) {
        std::string call = plain(shown(line));
        if (call.starts_with("flock(")) unmet(2, with(_("tally -use called %s"), {call}));
        bool locking = call.starts_with("fcntl(") && (call.find("F_WRLCK") != std::string::npos ||
                                                      call.find("F_RDLCK") != std::string::npos);
        if (lock.empty() && locking) lock = call;
        if (pause.empty() &&
            (call.starts_with("nanosleep(") || call.starts_with("clock_nanosleep(")))
            pause = call;
    }
    if (lock.empty()) unmet(2, _("tally -use took no lock with fcntl"));
    bool waits = lock.find(", F_SETLKW,") != std::string::npos;
    bool writes = lock.find("l_type=F_WRLCK") != std::string::npos;
    bool record = lock.find("l_whence=SEEK_SET, l_start=0, l_len=8}") != std::string::npos;
    if (!waits || !writes || !record) unmet(2, with(_("tally -use took its lock with %s"), {lock}));
    if (pause.empty()) unmet(1, _("tally -use made no nanosleep or clock_nanosleep call"));
    long long asked = asked_pause(pause);
    if (asked < 1000000 || asked >= 2000000)
        unmet(1, with(_("tally -use paused with %s: not one millisecond"), {pause}));
}

void judge_stops(const Stretched &seen)
{
    const std::string was = std::to_string(at_lock);
    const std::string put = std::to_string(meanwhile);
    auto found = std::find_if(seen.stops.begin(), seen.stops.end(),
                              [](const Stop &stop) { return is_pause(stop.call); });
    const Stop *pause = found == seen.stops.end() ? nullptr : &*found;
    if (pause == nullptr) unmet(1, _("the checker never found tally -use in its pause"));
    if (pause->counter != at_lock)
        unmet(1, with(_("the record held %s; at the run's pause it held %s already: the run had "
                        "stored before its pause"),
                      {was, std::to_string(pause->counter)}));
    if (pause->lock.type != F_WRLCK || pause->lock.pid != seen.run)
        unmet(3, _("during the run's pause no write lock was held on the record"));
    const int32_t after = counter();
    if (after == meanwhile + 1)
        unmet(1, with(_("the record held %s; during the run's pause the checker stored %s, and the "
                        "run stored %s: it read the record after its pause"),
                      {was, put, std::to_string(after)}));
    if (after == before + 1)
        unmet(3, with(_("the record held %s, and %s from the run's fcntl on until it held the "
                        "lock; the run stored %s: it read the record before taking the lock"),
                      {std::to_string(before), was, std::to_string(after)}));
    if (after != at_lock + 1)
        unmet(5, with(_("the record held %s; during the run's pause the checker stored %s; the run "
                        "ended leaving %s"),
                      {was, put, std::to_string(after)}));

    // The call at which the lock goes: the last found with it held.
    auto last = std::find_if(seen.stops.rbegin(), seen.stops.rend(), [&](const Stop &stop) {
        return stop.lock.type == F_WRLCK && stop.lock.pid == seen.run;
    });
    const Stop *release = &*last;
    if (release->call == SYS_exit_group)
        unmet(3, _("the lock was still held when the run called exit_group"));
    if (release->counter != at_lock + 1)
        unmet(3, with(_("at the run's last %s with the lock held, the record still held %s: the "
                        "store came after the lock was released"),
                      {call_name(release->call), std::to_string(release->counter)}));
}

// A failed fcntl: every fcntl of the run fails with ENOLCK.
void judge_failure(const std::string &tally)
{
    create(tally);
    Options options;
    options.args = {"-f",  "-qq",         "-o", "/dev/null",
                    "-e",  "trace=fcntl", "-e", "inject=fcntl:error=ENOLCK",
                    tally, "-use"};
    options.env.push_back(leak_check_off());
    Result result = run(tracer(), options);
    const std::string expected = "fcntl: No locks available";
    if (result.code() != 5 || result.err.find(expected + "\n") == std::string::npos)
        unmet(4, with(_("with every fcntl failing (ENOLCK), tally -use %s and wrote \"%s\""),
                      {ending(result), last_line(result.err)}));
}

void check(const std::string &tally)
{
    // Before the first run: the learner's own counter is never touched.
    if (auto why = enter_private_shm()) cannot(with(_("no private /dev/shm: %s"), {*why}));
    // Where it cannot trace, nothing is judged.
    tracer();
    Stretched seen = stretched(tally);
    judge_calls(seen);
    if (seen.result.code() != 0)
        unmet(5, with(_("tally -use, traced: %s: %s"),
                      {ending(seen.result), last_line(seen.result.err)}));
    judge_stops(seen);
    judge_failure(tally);

    Race raced = demo::check::race(tally, 10, 40);
    const std::string runs = std::to_string(raced.runs);
    if (raced.failed != 0)
        unmet(5,
              with(_("%s runs of tally -use, 10 at a time: %s shells stopped at a failed run: %s"),
                   {runs, std::to_string(raced.failed), first_line(raced.why)}));
    if (raced.counter != raced.runs)
        unmet(5, with(_("%s runs of tally -use, 10 at a time: the counter ends at %s"),
                      {runs, std::to_string(raced.counter)}));
    pass(with(_("a write lock on the record's 8 bytes with F_SETLKW, held through the 1 ms pause "
                "(a store made during it was overwritten) and until the new value was stored; a "
                "failed fcntl gives perror's line and status 5; %s runs, 10 at a time: the counter "
                "ends at %s"),
              {runs, std::to_string(raced.counter)}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
