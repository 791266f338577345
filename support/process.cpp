/*
 * Starts programs in process groups of their own, with a chosen environment, signal state and
 * descriptors, and collects their output and wait status; it also reads facts about processes from
 * /proc. Child's constructor builds the argument and environment arrays before it forks, so that
 * the child need not allocate them between fork and exec. The child then redirects its
 * descriptors, goes through prepare_child and ends in exec_program; a setup step that fails there
 * shows up as exit code 127. The parent calls finish to drain the pipes and reap the child, and
 * the destructor kills whatever is left of the group.
 */
#include "process.h"

#include "untrusted.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace demo {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void child_error()
{
    // _exit, not exit: the child must not run the parent's exit handlers or flush its copy of the
    // parent's stdio buffers.
    _exit(127);
}

void set_fd(int target, int source)
{
    // With equal numbers there is nothing to move, and the close would lose the target: /dev/null
    // opens as 0 when the parent's own stdin is closed.
    if (source != target) {
        if (dup2(source, target) == -1) child_error();
        close(source);
    }
}

}  // namespace

std::string build_directory()
{
    return PROGRAM_DIR;
}

std::string program(const std::string &name)
{
    return build_directory() + "/" + name + "/" + name;
}

std::vector<std::string> environment(const std::vector<std::string> &extra)
{
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C", "TZ=UTC"};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char *value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    for (const std::string &entry : extra) {
        // The name keeps its '=', so "LC_ALL=" cannot match a longer name that begins the same
        // way. Each entry must therefore contain a '='.
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.starts_with(name); });
        env.push_back(entry);
    }
    return env;
}

std::vector<std::string> fault_environment(const std::string &fault)
{
    // The preloaded library comes before the sanitizer runtime, if any.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // environment() lets this ASAN_OPTIONS replace the inherited one, so the inherited settings
    // are appended here: "detect_leaks=0" becomes "verify_asan_link_order=0:detect_leaks=0".
    return {std::string("LD_PRELOAD=") + FAULT_LIBRARY, "DEMO_FAULT=" + fault,
            std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                (asan ? std::string(":") + asan : "")};
}

std::vector<char *> c_strings(std::vector<std::string> &words)
{
    // The extra slot stays null and ends the array; with no words it is the only element, which is
    // how empty_argv gets its empty argument list.
    std::vector<char *> pointers(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), pointers.begin(),
                   [](std::string &word) { return word.data(); });
    return pointers;
}

bool Result::exited() const
{
    return WIFEXITED(status);
}
int Result::code() const
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
int Result::signal() const
{
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

Child::Child(const std::string &path, const Options &options) : options_(options)
{
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2 makes
    // lack the flag and survive. An end that stays -1 was never opened, and later code skips it.
    if (options.out == Output::Pipe && pipe2(out, O_CLOEXEC) == -1) fail("pipe");
    if (!options.close_stderr && pipe2(err, O_CLOEXEC) == -1) fail("pipe");
    if (options.out == Output::File) {
        const char *tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp ? tmp : "/tmp") + "/demo-out-XXXXXX";
        // mkstemp fills in the X's in place and creates the file. Only the name is kept: the child
        // reopens it for writing, and finish reads it back.
        int fd = mkstemp(name.data());
        if (fd == -1) fail("mkstemp");
        close(fd);
        file_ = name;
    }

    std::vector<std::string> extra = options.env;
    if (options.fault) {
        auto fault = fault_environment(*options.fault);
        // Added after the caller's entries, so the fault variables win over entries of the same
        // name.
        extra.insert(extra.end(), fault.begin(), fault.end());
    }
    std::vector<std::string> env = environment(extra);
    std::vector<char *> envp = c_strings(env);

    std::vector<std::string> words;
    if (!options.empty_argv) {
        words.push_back(options.argv0.value_or(path));
        words.insert(words.end(), options.args.begin(), options.args.end());
    }
    std::vector<char *> argv = c_strings(words);

    int exe = open_program(path, options.uid);
    before_start();
    // Taken before the fork, so elapsed and the deadline include the child's setup time.
    start_ = Clock::now();
    pid_ = fork();
    if (pid_ == -1) fail("fork");
    if (pid_ == 0) {
        setpgid(0, 0);

        if (options.close_stdin) {
            close(STDIN_FILENO);
        } else {
            int in = open("/dev/null", O_RDONLY);
            if (in == -1) child_error();
            set_fd(STDIN_FILENO, in);
        }
        switch (options.out) {
            case Output::Pipe:
                set_fd(STDOUT_FILENO, out[1]);
                break;
            case Output::File: {
                int fd = open(file_.c_str(), O_WRONLY | O_TRUNC);
                if (fd == -1) child_error();
                set_fd(STDOUT_FILENO, fd);
                break;
            }
            case Output::DevFull: {
                int fd = open("/dev/full", O_WRONLY);
                if (fd == -1) child_error();
                set_fd(STDOUT_FILENO, fd);
                break;
            }
            case Output::Closed:
                close(STDOUT_FILENO);
                break;
        }
        if (options.close_stderr) {
            close(STDERR_FILENO);
        } else {
            set_fd(STDERR_FILENO, err[1]);
        }
        // Comes after the redirections: mkstemp made the output file with mode 0600, and another
        // user might not be able to open it.
        if (!prepare_child(options.uid, std::nullopt, options.blocked, options.ignored))
            child_error();
        exec_program(exe, path, argv.data(), envp.data(), options.timer);
        child_error();
    }
    if (exe != -1) close(exe);
    setpgid(pid_, pid_);  // also here, so that it holds before signal_group
    started_group(pid_);
    // The parent must drop its write ends, or finish would never see end of file on the pipes.
    if (out[1] != -1) close(out[1]);
    if (err[1] != -1) close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

Child::~Child()
{
    if (pid_ > 0) {
        // Sent even if the program was already reaped, because processes it forked may still be
        // running in the group.
        kill(-pid_, SIGKILL);
        if (!reaped_) waitpid(pid_, nullptr, 0);
    }
    if (out_ != -1) close(out_);
    if (err_ != -1) close(err_);
    if (!file_.empty()) unlink(file_.c_str());
}

void Child::signal_group(int sig) const
{
    kill(-pid_, sig);
}

// Call it once: output and status go into this call's Result alone, and a later call finds the
// child already reaped and leaves status at 0.
Result Child::finish()
{
    Result result;
    auto deadline = start_ + options_.deadline;
    while (true) {
        if (!reaped_) {
            pid_t got = waitpid(pid_, &result.status, WNOHANG);
            if (got == pid_) {
                reaped_ = true;
                result.elapsed = std::chrono::duration_cast<Duration>(Clock::now() - start_);
                ended_with(result.status);
            }
        }
        // Both conditions count. A forked process that inherited a pipe can hold it open after the
        // program has ended, so the loop then goes on until end of file or the deadline.
        if (reaped_ && out_ == -1 && err_ == -1) break;
        if (Clock::now() >= deadline) {
            // timed_out says that the program itself was still running; if only a pipe was still
            // open, it stays false and the real status is kept.
            if (!reaped_) {
                result.timed_out = true;
                kill(-pid_, SIGKILL);
                waitpid(pid_, &result.status, 0);
                reaped_ = true;
                result.elapsed = std::chrono::duration_cast<Duration>(Clock::now() - start_);
            }
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        for (int fd : {out_, err_}) {
            if (fd != -1) fds[count++] = {fd, POLLIN, 0};
        }
        // Both streams are closed but the program still runs: sleep briefly instead of spinning on
        // waitpid.
        if (count == 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        // The 20 ms limit brings the loop back to the waitpid and deadline checks even when the
        // program prints nothing.
        if (poll(fds, count, 20) <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            bool is_out = fds[i].fd == out_;
            if (n > 0) {
                (is_out ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                read_so_far(result.out.size() + result.err.size());
            } else if (n == 0 || errno != EINTR) {
                // End of file or a read error retires the descriptor; after EINTR it stays open
                // and is polled again.
                close(fds[i].fd);
                (is_out ? out_ : err_) = -1;
            }
        }
    }
    if (!file_.empty()) result.out = read_file(file_);
    return result;
}

Result Child::stop_after(Duration wait, int sig)
{
    // Nothing is read during the wait, so output gathers in the pipe until finish. The deadline
    // still counts from the start: with 20 s and a wait of 500 ms, about 19.5 s remain.
    std::this_thread::sleep_for(wait);
    signal_group(sig);
    return finish();
}

Result run(const std::string &path, const Options &options)
{
    Child child(path, options);
    return child.finish();
}

bool prepare_child(std::optional<uid_t> uid, std::optional<unsigned long> nproc,
                   const std::vector<int> &blocked, const std::vector<int> &ignored)
{
    // The soft limit only: a test may raise it again, as a user can.
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
    // exec resets handlers by itself but keeps ignored signals ignored, so those inherited from
    // the test run are cleared here. The calls for SIGKILL and SIGSTOP fail harmlessly.
    for (int sig = 1; sig < NSIG; ++sig)
        std::signal(sig, SIG_DFL);
    for (int sig : ignored)
        std::signal(sig, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : blocked)
        sigaddset(&mask, sig);
    // The mask survives exec too; SIG_SETMASK replaces whatever the parent had blocked.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (nproc) {
        rlimit limit = {*nproc, *nproc};
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) return false;
    }
    if (uid) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups or gid.
        if (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0) return false;
    }
    return apply_limits();
}

int open_program(const std::string &path, std::optional<uid_t> uid)
{
    if (!uid) return -1;
    // O_PATH needs no read permission on the file. With O_CLOEXEC the descriptor is gone after
    // exec, so this suits binaries but not "#!" scripts, whose interpreter would have to reopen
    // it.
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd == -1) fail("open " + path);
    return fd;
}

void exec_program(int fd, const std::string &path, char *const argv[], char *const envp[],
                  std::optional<std::chrono::microseconds> timer)
{
    if (timer) {
        // A forked child does not inherit timers, but exec preserves them, so it is armed here.
        // The interval stays zero, so it fires once; 1500000 µs becomes 1 s and 500000 µs, as
        // tv_usec must stay below a million.
        itimerval value{};
        value.it_value.tv_sec = static_cast<time_t>(timer->count() / 1000000);
        value.it_value.tv_usec = static_cast<suseconds_t>(timer->count() % 1000000);
        if (setitimer(ITIMER_REAL, &value, nullptr) != 0) return;
    }
    if (fd != -1)
        fexecve(fd, argv, envp);
    else
        execve(path.c_str(), argv, envp);
}

bool real_root()
{
    if (geteuid() != 0) return false;
    try {
        // The initial user namespace maps every id to itself.
        std::string map = read_file("/proc/self/uid_map");
        // The initial namespace shows "0 0 4294967295"; a typical user namespace, such as "0 1000
        // 1", lacks the full range.
        return map.find("4294967295") != std::string::npos && map.find(" 0 ") != std::string::npos;
    } catch (const std::exception &) {
        return false;
    }
}

std::optional<Duration> cpu_time(pid_t pid)
{
    std::string stat;
    try {
        stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception &) {
        return std::nullopt;
    }
    // The last ')' is the one to find, since the command name may itself contain spaces and
    // parentheses.
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return std::nullopt;
    // Fields after the command name: state is field 3, utime 14, stime 15.
    std::vector<std::string> fields;
    size_t pos = close_paren + 2;
    while (pos < stat.size()) {
        size_t end = stat.find(' ', pos);
        if (end == std::string::npos) end = stat.size();
        fields.push_back(stat.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.size() < 13) return std::nullopt;
    // fields[0] is field 3, so field N sits at N - 3: utime at 11, stime at 12. At 100 ticks a
    // second, 250 ticks give 2500 ms.
    long ticks = std::stol(fields[11]) + std::stol(fields[12]);
    return Duration(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// An ended child still has its stat file and reads 'Z' until it is reaped; after that the open
// fails and the result is 0.
char process_state(pid_t pid)
{
    try {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        auto close_paren = stat.rfind(')');
        return close_paren + 2 < stat.size() ? stat[close_paren + 2] : '\0';
    } catch (const std::exception &) {
        return '\0';
    }
}

std::optional<std::vector<Listed>> processes()
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    std::vector<Listed> found;
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps only names that are numbers throughout; "self" converts to 0 and is skipped.
        if (pid <= 0 || *end != '\0') continue;
        // A process may end between readdir and the read: skip it.
        std::string stat;
        try {
            stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
        } catch (const std::exception &) {
            continue;
        }
        size_t name_end = stat.rfind(')');
        // Also catches a process that vanished after the open, whose text comes back empty.
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        std::string state;
        long parent = 0;
        long group = 0;
        long session = 0;
        if (fields >> state >> parent >> group >> session)
            found.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent),
                             static_cast<pid_t>(group), static_cast<pid_t>(session)});
    }
    closedir(proc);
    return found;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // The inclusive bound yields a last, empty line after a final line feed: "a\nb\n" gives "a",
    // "b" and "", and an empty text gives one empty line.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) fail("open " + path);
    std::string data;
    char buffer[4096];
    ssize_t n;
    // Reads until nothing more comes instead of asking for the size first, because /proc files
    // report a size of 0.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, static_cast<size_t>(n));
    close(fd);
    return data;
}

void write_file(const std::string &path, const std::string &data)
{
    // Mode 0600 applies only to a file created here; an existing one is emptied and keeps its
    // mode.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1) fail("open " + path);
    // One write must take all the data; a short write counts as a failure.
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        close(fd);
        fail("write " + path);
    }
    close(fd);
}

}  // namespace demo
