#include "untrusted.h"

#include <dirent.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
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
    const pid_t self = getpid();
    for (const Listed &p : processes().value_or(std::vector<Listed>{})) {
        bool in_group =
            std::find(group_list.begin(), group_list.end(), p.group) != group_list.end();
        bool in_session =
            std::find(session_list.begin(), session_list.end(), p.session) != session_list.end();
        // A child forked a moment ago, not yet in a group of its own.
        if (in_group || in_session || p.parent == self) found.push_back(p.pid);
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

std::atomic<bool> signalled{false};

sigset_t stopping_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, sig);
    return set;
}

// Every fork, vfork and clone of the programs is put to this process
// first, through a seccomp listener (Linux 5.5 and later): the count of
// processes at once is checked before the kernel makes one more, so that a
// fork loop cannot outrun the watch, as root as well as a user. Where the
// kernel has no listener, the watch walks /proc as often as it can.
// Elsewhere than on these two architectures the filter matches no call.
#if defined(__aarch64__)
constexpr unsigned this_arch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#endif

constexpr long creating[] = {
    SYS_clone,
#ifdef SYS_clone3
    SYS_clone3,
#endif
#ifdef SYS_fork
    SYS_fork,
#endif
#ifdef SYS_vfork
    SYS_vfork,
#endif
};
constexpr size_t creating_count = sizeof creating / sizeof creating[0];

// The filter: those calls to the listener, all others let through.
struct Filter {
    sock_filter code[3 + creating_count + 2] = {};
    Filter()
    {
        size_t at = 0;
        code[at++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
        // Another architecture's calls (x32, ia32) go through unseen.
        code[at++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 0,
                              static_cast<unsigned char>(creating_count + 1));
        code[at++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
        for (size_t i = 0; i < creating_count; ++i) {
            const auto skip = static_cast<unsigned char>(creating_count - i);
            code[at++] =
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(creating[i]), skip, 0);
        }
        code[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        code[at] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
    }
};
// Made before any fork, so that the child only passes it to the kernel.
Filter filter;

// The socket pair that carries a child's listener to this process, made
// by before_start() for the next child.
int carrier[2] = {-1, -1};

std::mutex listening;  // guards listeners
std::vector<int> listeners;

// Processes made through the listeners so far.
size_t made = 0;

// One fork (or clone) asked for through `listener`: let through, or
// refused once the programs have too many processes.
void answer(int listener)
{
    seccomp_notif request{};
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;
    seccomp_notif_resp response{};
    response.id = request.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    // A thread is not a process.
    bool thread = request.data.nr == SYS_clone && (request.data.args[0] & CLONE_THREAD) != 0;
    bool refused = false;
    if (!thread && ++made > limits.processes / 2 && made % 8 == 0 &&
        ours().size() >= limits.processes) {
        refused = true;
        response.flags = 0;
        response.error = -EAGAIN;
    }
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    if (refused) report(Overrun::Processes);
}

void watch()
{
    const sigset_t stoppers = stopping_signals();
    const int signals = signalfd(-1, &stoppers, SFD_CLOEXEC);
    // The machine's other threads: the count above them is ours, or came
    // and went with the machine; a walk of /proc tells which.
    long others = machine_threads();
    int tick = 0;
    while (true) {
        std::vector<pollfd> fds;
        if (signals != -1) fds.push_back({signals, POLLIN, 0});
        {
            std::lock_guard lock(listening);
            std::transform(listeners.begin(), listeners.end(), std::back_inserter(fds), [](int fd) {
                return pollfd{fd, POLLIN, 0};
            });
        }
        int ready = signals == -1 && fds.empty() ? 0 : poll(fds.data(), fds.size(), 5);
        if (ready == 0 && fds.empty()) std::this_thread::sleep_for(5ms);
        for (const pollfd &fd : fds) {
            if (fd.revents == 0) continue;
            if (fd.fd == signals) {
                signalfd_siginfo info{};
                if (read(signals, &info, sizeof info) != sizeof info) continue;
                // The learner's Ctrl+C, or a kill: nothing of theirs
                // outlives this process, which then ends as it would have.
                int sig = static_cast<int>(info.ssi_signo);
                signalled.store(true);
                stop_programs();
                std::signal(sig, SIG_DFL);
                pthread_sigmask(SIG_UNBLOCK, &stoppers, nullptr);
                kill(getpid(), sig);
                std::_Exit(128 + sig);
            }
            if (fd.revents & POLLIN) {
                answer(fd.fd);
            } else {
                // Every process under this listener has ended.
                std::lock_guard lock(listening);
                std::erase(listeners, fd.fd);
                close(fd.fd);
            }
        }
        if (Clock::now() - since > limits.time) report(Overrun::Time);
        long threads = machine_threads();
        bool suspicious =
            others < 0 || threads < 0 || threads - others > static_cast<long>(limits.processes);
        if (suspicious || ++tick % 20 == 0) {
            size_t count = ours().size();
            if (count > limits.processes) report(Overrun::Processes);
            long now = machine_threads();
            if (now >= 0) others = now - static_cast<long>(count);
        }
    }
}

// In the child: the filter set, and its listener, or -1 where the kernel
// has none.
int make_listener()
{
    sock_fprog fprog = {static_cast<unsigned short>(std::size(filter.code)), filter.code};
    int listener = static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog));
    if (listener == -1 && errno == EACCES) {
        // Without CAP_SYS_ADMIN a filter needs no_new_privs.
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        listener = static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                            SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog));
    }
    return listener;
}

// In the child: the listener, made and passed on, or word that there is
// none. Async-signal-safe.
void listen_in_child()
{
    if (carrier[1] == -1) return;
    int listener = make_listener();
    char byte = listener == -1 ? 'n' : 'y';
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (listener != -1) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
    }
    sendmsg(carrier[1], &message, MSG_NOSIGNAL);
    if (listener != -1) close(listener);
    close(carrier[1]);
    close(carrier[0]);
}

// In the parent: takes the child's listener, if it made one.
void take_listener()
{
    if (carrier[0] == -1) return;
    close(carrier[1]);
    char byte = 0;
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(carrier[0], &message, MSG_CMSG_CLOEXEC);
    } while (got == -1 && errno == EINTR);
    close(carrier[0]);
    carrier[0] = carrier[1] = -1;
    cmsghdr *header = got == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return;
    int listener = -1;
    std::memcpy(&listener, CMSG_DATA(header), sizeof listener);
    std::lock_guard lock(listening);
    listeners.push_back(listener);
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
    sigset_t stoppers = stopping_signals();
    pthread_sigmask(SIG_BLOCK, &stoppers, nullptr);
    on = true;
    std::thread(watch).detach();
}

const Limits *program_limits()
{
    return on ? &limits : nullptr;
}

bool stopping()
{
    return signalled.load();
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
    if (!on) return;
    // Stopping: nothing more is started, and the signal ends this process.
    while (signalled.load())
        pause();
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, carrier) != 0)
        carrier[0] = carrier[1] = -1;
    if (getuid() != 0) user_processes = count_user_processes() + limits.processes;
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
    if (nproc != RLIM_INFINITY && !lower(RLIMIT_NPROC, nproc)) return false;
    listen_in_child();
    return true;
}

void started_group(pid_t group)
{
    if (!on) return;
    take_listener();
    std::lock_guard lock(registry);
    groups.push_back(group);
}

void started_session(pid_t session)
{
    if (!on) return;
    take_listener();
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
