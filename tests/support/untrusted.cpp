#include "untrusted.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace demo {
namespace {

std::atomic<bool> on{false};
Limits limits;
OverrunHandler handler = nullptr;
Clock::time_point since;

std::mutex registry;  // guards groups and sessions
std::vector<pid_t> groups;
std::vector<pid_t> sessions;

// RLIMIT_NPROC for the next child, where it binds (not for root): what the
// user runs already, and the programs' share on top.
std::atomic<rlim_t> user_processes{RLIM_INFINITY};

std::atomic<bool> overran{false};

void report(Overrun what)
{
    if (overran.exchange(true)) {
        // Another thread is giving the verdict, and will end the process.
        while (true)
            pause();
    }
    handler(what, limits);
    std::_Exit(1);
}

struct Process {
    pid_t pid;
    pid_t group;
    pid_t session;
};

// Every process of the machine, as /proc gives them. The owner is the
// owner of /proc/PID, its real user.
std::vector<Process> processes()
{
    std::vector<Process> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        // A process may end between readdir and the read: skip it.
        std::string stat;
        try {
            stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
        } catch (const std::exception &) {
            continue;
        }
        size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        std::string state;
        long parent = 0;
        long group = 0;
        long session = 0;
        if (fields >> state >> parent >> group >> session)
            found.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(group),
                             static_cast<pid_t>(session)});
    }
    closedir(proc);
    return found;
}

// The processes started under the limits, and what they started.
std::vector<pid_t> ours()
{
    std::vector<pid_t> group_list;
    std::vector<pid_t> session_list;
    {
        std::lock_guard lock(registry);
        group_list = groups;
        session_list = sessions;
    }
    std::vector<pid_t> found;
    if (group_list.empty() && session_list.empty()) return found;
    for (const Process &p : processes()) {
        bool in_group = std::find(group_list.begin(), group_list.end(), p.group) != group_list.end();
        bool in_session =
            std::find(session_list.begin(), session_list.end(), p.session) != session_list.end();
        if (in_group || in_session) found.push_back(p.pid);
    }
    return found;
}

// Threads on the machine, from the kernel's own count: cheap enough to
// read every few milliseconds, where walking /proc is not.
long machine_threads()
{
    std::string loadavg;
    try {
        loadavg = read_file("/proc/loadavg");
    } catch (const std::exception &) {
        return -1;
    }
    // "0.00 0.01 0.05 1/123 4567": the total after the slash.
    size_t slash = loadavg.find('/');
    return slash == std::string::npos ? -1 : std::strtol(loadavg.c_str() + slash + 1, nullptr, 10);
}

sigset_t stopping_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, sig);
    return set;
}

void watch()
{
    const sigset_t stopping = stopping_signals();
    // The machine's other threads: the count above them is ours, or came
    // and went with the machine; a walk of /proc tells which.
    long others = machine_threads();
    int tick = 0;
    while (true) {
        timespec tick_time{0, 5'000'000};
        int sig = sigtimedwait(&stopping, nullptr, &tick_time);
        if (sig > 0) {
            // The learner's Ctrl+C, or a kill: nothing of theirs outlives us.
            stop_programs();
            std::signal(sig, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &stopping, nullptr);
            raise(sig);
            std::_Exit(128 + sig);
        }
        if (Clock::now() - since > limits.time) report(Overrun::Time);
        long threads = machine_threads();
        bool suspicious = others < 0 || threads < 0 ||
                          threads - others > static_cast<long>(limits.processes);
        if (suspicious || ++tick % 20 == 0) {
            size_t count = ours().size();
            if (count > limits.processes) report(Overrun::Processes);
            long now = machine_threads();
            if (now >= 0) others = now - static_cast<long>(count);
        }
    }
}

// Processes of the user running this one, where RLIMIT_NPROC binds.
rlim_t count_user_processes()
{
    rlim_t count = 0;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return RLIM_INFINITY;
    const uid_t me = getuid();
    while (dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        try {
            std::string status = read_file(std::string("/proc/") + entry->d_name + "/status");
            size_t at = status.find("\nUid:\t");
            if (at != std::string::npos &&
                std::strtoul(status.c_str() + at + 6, nullptr, 10) == me) {
                size_t threads = status.find("\nThreads:\t");
                count += threads == std::string::npos
                             ? 1
                             : std::strtoul(status.c_str() + threads + 10, nullptr, 10);
            }
        } catch (const std::exception &) {
            continue;
        }
    }
    closedir(proc);
    return count;
}

}  // namespace

void limit_programs(const Limits &chosen, OverrunHandler overrun)
{
    limits = chosen;
    handler = overrun;
    since = Clock::now();
    // Taken by the watching thread alone; the programs get a mask of their
    // own before exec.
    sigset_t stopping = stopping_signals();
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    on = true;
    std::thread(watch).detach();
}

const Limits *program_limits()
{
    return on ? &limits : nullptr;
}

void stop_programs()
{
    if (!on) return;
    std::vector<pid_t> group_list;
    {
        std::lock_guard lock(registry);
        group_list = groups;
    }
    // A fork under way when the group is killed is undone by the kernel;
    // a process that has left the group is still in the session or found
    // by the next walk.
    for (int round = 0; round < 100; ++round) {
        for (pid_t group : group_list)
            kill(-group, SIGKILL);
        std::vector<pid_t> left = ours();
        if (left.empty()) return;
        for (pid_t pid : left)
            kill(pid, SIGKILL);
        // Those already killed but not yet reaped stay listed a moment.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(1ms);
    }
}

void before_start()
{
    if (!on || getuid() == 0) return;
    user_processes = count_user_processes() + limits.processes;
}

bool apply_limits()
{
    if (!on) return true;
    auto lower = [](int resource, rlim_t value) {
        rlimit now{};
        if (getrlimit(resource, &now) != 0) return false;
        if (now.rlim_max != RLIM_INFINITY && now.rlim_max < value) value = now.rlim_max;
        rlimit set = {value, value};
        return setrlimit(resource, &set) == 0;
    };
    // The soft limit sends SIGXCPU, the hard one a second later SIGKILL.
    rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 1};
    rlimit now{};
    if (getrlimit(RLIMIT_CPU, &now) == 0 && now.rlim_max != RLIM_INFINITY &&
        now.rlim_max < cpu.rlim_max)
        cpu = {now.rlim_max, now.rlim_max};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0) return false;
    if (!lower(RLIMIT_FSIZE, limits.output) || !lower(RLIMIT_NOFILE, limits.files)) return false;
    rlim_t nproc = user_processes;
    return nproc == RLIM_INFINITY || lower(RLIMIT_NPROC, nproc);
}

void started_group(pid_t group)
{
    if (!on) return;
    std::lock_guard lock(registry);
    groups.push_back(group);
}

void started_session(pid_t session)
{
    if (!on) return;
    std::lock_guard lock(registry);
    sessions.push_back(session);
}

void read_so_far(size_t bytes)
{
    if (on && bytes > limits.output) report(Overrun::Output);
}

void ended_with(int status)
{
    if (!on || !WIFSIGNALED(status)) return;
    if (WTERMSIG(status) == SIGXCPU) report(Overrun::ProcessorTime);
    if (WTERMSIG(status) == SIGXFSZ) report(Overrun::Output);
}

}  // namespace demo
