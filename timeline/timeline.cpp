/* timeline: runs a command under strace and draws what its processes did:
   the forks, the signals sent and delivered, the handlers, masks and waits,
   and how each process ended. See timeline(1).

   The command is strace's tracee under -DD: it keeps the pid that timeline
   forked, timeline as its parent, and the terminal's process group, while
   the tracer runs detached in a group of its own, where the terminal's keys
   do not reach it. That tracer, orphaned as strace starts, goes where any
   orphan goes: timeline finds it as the process that holds the log open,
   and waits for it to let go of the log, so that the command's own orphans
   go where they would without timeline. */
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chart.h"
#include "trace.h"
#include "words.h"

#if __has_include(<sys/pidfd.h>)
extern "C" {  // glibc 2.36's header lacks the guards of the others
#include <sys/pidfd.h>
}
#else
// Before glibc 2.36, the kernel's calls by number.
#include <sys/syscall.h>
#define pidfd_open(pid, flags) static_cast<int>(syscall(SYS_pidfd_open, (pid), (flags)))
#define pidfd_send_signal(pidfd, sig, info, flags) \
    syscall(SYS_pidfd_send_signal, (pidfd), (sig), (info), (flags))
#endif

namespace {

using timeline::formatted;

// Its own statuses, apart from the command's, as timeout(1) and env(1) have.
constexpr int cannot_trace = 125;
constexpr int cannot_run = 126;
constexpr int not_found = 127;

struct Options {
    bool output = false;
    std::optional<int> width;
    std::string svg;
    std::string log;
    std::string draw;
    bool no_draw = false;
    bool ascii = false;
    std::vector<std::string> command;
};

void usage(FILE *to)
{
    // TRANSLATORS: the options are typed as they are: keep them; the words
    // in capitals (COMMAND, WIDTH, FILE, LOG, N) stand for what is typed.
    std::fputs(
        _("usage: timeline [-s] [-w WIDTH] [-a] [--svg FILE] [-l LOG] [-n] [--] COMMAND [ARG...]\n"
          "       timeline -d LOG [-s] [-w WIDTH] [-a] [--svg FILE]\n"
          "Runs COMMAND under strace, then draws its processes' forks, signals and ends.\n"
          "  -s, --show-output  the command's output lines on the time line too\n"
          "  -w, --width N      draw N characters wide (default: the terminal's, or 80)\n"
          "  -a, --ascii        plain ASCII, not box-drawing characters\n"
          "      --svg FILE     also write the timeline to FILE as an SVG picture\n"
          "  -l, --log LOG      keep strace's log in LOG\n"
          "  -n, --no-draw      trace only (with -l), draw later with -d\n"
          "  -d, --draw LOG     draw the timeline of a log made with -l, to standard output\n"
          "Exit status: the command's, 128+N if signal N killed it; 125 if it cannot\n"
          "be traced, 126 if it cannot be run, 127 if it is not found.\n"),
        to);
}

namespace signals {
char temporary[4096] = "";  // the temporary log, while there is one
}

// The picture's file, made before the command runs, and removed again if
// no picture comes to be written in it.
std::string unfinished_picture;

[[noreturn]] void fail(int status, const std::string &message)
{
    if (signals::temporary[0]) unlink(signals::temporary);
    if (!unfinished_picture.empty()) unlink(unfinished_picture.c_str());
    std::fprintf(stderr, "timeline: %s\n", message.c_str());
    std::exit(status);
}

std::optional<Options> options_of(int argc, char *argv[])
{
    static const option longs[] = {{"show-output", no_argument, nullptr, 's'},
                                   {"width", required_argument, nullptr, 'w'},
                                   {"ascii", no_argument, nullptr, 'a'},
                                   {"svg", required_argument, nullptr, 'S'},
                                   {"log", required_argument, nullptr, 'l'},
                                   {"no-draw", no_argument, nullptr, 'n'},
                                   {"draw", required_argument, nullptr, 'd'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    Options options;
    int c = 0;
    // "+": the options end at the command, whose own options are its own.
    while ((c = getopt_long(argc, argv, "+sw:al:nd:h", longs, nullptr)) != -1) {
        switch (c) {
            case 's':
                options.output = true;
                break;
            case 'w': {
                char *end = nullptr;
                long width = std::strtol(optarg, &end, 10);
                if (*end != '\0' || width < 20 || width > 10000)
                    fail(cannot_trace, _("--width wants a number from 20 to 10000"));
                options.width = static_cast<int>(width);
                break;
            }
            case 'a':
                options.ascii = true;
                break;
            case 'S':
                options.svg = optarg;
                break;
            case 'l':
                options.log = optarg;
                break;
            case 'n':
                options.no_draw = true;
                break;
            case 'd':
                options.draw = optarg;
                break;
            case 'h':
                usage(stdout);
                std::exit(0);
            default:
                return std::nullopt;
        }
    }
    for (int i = optind; i < argc; ++i)
        options.command.emplace_back(argv[i]);
    bool drawing = !options.draw.empty();
    if (drawing == !options.command.empty()) return std::nullopt;
    if (drawing && (options.no_draw || !options.log.empty())) return std::nullopt;
    if (options.no_draw && options.log.empty()) return std::nullopt;
    return options;
}

// Where execvp would find `name`, or nothing; `found_unrunnable` tells of a
// file there that cannot be run.
std::optional<std::string> find_program(const std::string &name, bool &found_unrunnable)
{
    found_unrunnable = false;
    auto runnable = [&](const std::string &path) {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
        if (access(path.c_str(), X_OK) == 0) return true;
        found_unrunnable = true;
        return false;
    };
    if (name.find('/') != std::string::npos) {
        if (runnable(name)) return name;
        return std::nullopt;
    }
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (runnable(candidate)) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

std::vector<char *> pointers(std::vector<std::string> &words)
{
    std::vector<char *> out(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), out.begin(),
                   [](std::string &w) { return w.data(); });
    return out;
}

// Traces a program that does nothing (true, else this one), to learn
// whether tracing is allowed here; strace's own words if it is not.
std::optional<std::string> tracing_refused(const std::string &strace)
{
    std::vector<std::string> words = {strace, "-f", "-qq", "-e", "trace=none", "-o", "/dev/null"};
    if (access("/bin/true", X_OK) == 0) {
        words.emplace_back("/bin/true");
    } else {
        char self[4096];
        ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) return _("cannot find this program in /proc/self/exe");
        self[length] = '\0';
        words.emplace_back(self);
        words.emplace_back("--help");
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::string("pipe: ") + std::strerror(errno);
    std::vector<char *> argv = pointers(words);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(cannot_run);
    }
    close(pipe_fds[1]);
    std::string said;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    // strace says more than one thing: the first about ptrace tells why.
    std::string line;
    std::istringstream lines(said);
    for (std::string next; std::getline(lines, next);) {
        if (next.empty()) continue;
        if (line.empty() || next.find("trace") != std::string::npos) line = next;
        if (next.find("PTRACE") != std::string::npos || next.find("ptrace") != std::string::npos) {
            line = next;
            break;
        }
    }
    for (const std::string &prefix : {strace + ": ", std::string("strace: ")})
        if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    if (line.empty()) return _("strace failed");
    // strace may say it in the locale's words, as the C library does.
    if (line.find("Operation not permitted") != std::string::npos ||
        line.find(std::strerror(EPERM)) != std::string::npos)
        // TRANSLATORS: %s: strace's own words on why.
        return formatted(_("tracing is not permitted here (%s)"), line);
    return line;
}

// Whether process `pid` holds the file `log` open for writing: the mode of
// a link in /proc/PID/fd is the mode the file was opened in.
bool holds(pid_t pid, const struct stat &log)
{
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = opendir(path.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    struct stat link = {};
    struct stat file = {};
    while (const dirent *entry = readdir(fds)) {
        if (entry->d_name[0] != '.' &&
            fstatat(dirfd(fds), entry->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            (link.st_mode & S_IWUSR) != 0 && fstatat(dirfd(fds), entry->d_name, &file, 0) == 0 &&
            file.st_dev == log.st_dev && file.st_ino == log.st_ino) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

// The processes of this session but this one that write to `log`: the
// tracer (strace gives the command no copy of it), until it has ended.
std::vector<pid_t> holders(const struct stat &log)
{
    std::vector<pid_t> out;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return out;
    pid_t self = getpid();
    pid_t session = getsid(0);
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        if (getsid(static_cast<pid_t>(pid)) == session && holds(static_cast<pid_t>(pid), log))
            out.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return out;
}

// What becomes of the signals that stop or end timeline: while the command
// runs, SIGTERM and SIGHUP sent to timeline alone go on to it, as they would
// reach it untraced, and the keys are the command's; once it has ended, each
// is back to what timeline was given, but that a temporary log is removed
// first.
namespace signals {

volatile sig_atomic_t command = 0;  // the command's pid while it runs
struct sigaction given[NSIG];       // as timeline was started
bool saved = false;                 // given is known

constexpr int ending[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void pass_on(int signal, siginfo_t *info, void * /*context*/)
{
    // The terminal's hangup, or a kill of the whole job, reaches the
    // command itself; only a signal sent to timeline alone is passed on.
    if (command > 0 && info && info->si_code <= 0 && info->si_pid != command) kill(command, signal);
}

void clean_up(int signal)
{
    if (temporary[0]) unlink(temporary);
    sigaction(signal, &given[signal], nullptr);
    raise(signal);
}

void keep(const std::string &path)
{
    if (path.size() < sizeof temporary) std::memcpy(temporary, path.c_str(), path.size() + 1);
}

// While the command runs.
void tracing()
{
    saved = true;
    for (int signal : ending)
        sigaction(signal, nullptr, &given[signal]);
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    action.sa_sigaction = pass_on;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP})
        if (given[signal].sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
}

// Once it has ended: those that end timeline remove the temporary log.
void ended()
{
    command = 0;
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = clean_up;
    for (int signal : ending) {
        if (given[signal].sa_handler == SIG_DFL)
            sigaction(signal, &action, nullptr);
        else
            sigaction(signal, &given[signal], nullptr);
    }
}

// With no temporary log left, as timeline was given them.
void given_back()
{
    temporary[0] = '\0';
    for (int signal : ending)
        if (saved) sigaction(signal, &given[signal], nullptr);
}

}  // namespace signals

// Runs the command under strace, writing `log`; returns its wait status.
int trace(const std::vector<std::string> &command, const std::string &strace,
          const std::string &log)
{
    // -I1: the tracer, in a group of its own, takes SIGTERM from here only,
    // and detaches then, writing out its log.
    std::vector<std::string> words = {strace, "-DD", "-I1", "-o", log};
    std::vector<std::string> tracing = timeline::strace_arguments();
    words.insert(words.end(), tracing.begin(), tracing.end());
    words.emplace_back("--");
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char *> argv = pointers(words);

    // The keys are for the command: this process ignores them while it
    // runs, and the command starts with the mask and actions it was given.
    sigset_t keys;
    sigset_t before;
    sigemptyset(&keys);
    for (int signal : signals::ending)
        sigaddset(&keys, signal);
    sigprocmask(SIG_BLOCK, &keys, &before);
    pid_t pid = fork();
    if (pid == -1) fail(cannot_trace, std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "timeline: %s: %s\n", argv[0], std::strerror(errno));
        _exit(cannot_trace);
    }
    signals::command = pid;
    signals::tracing();
    sigprocmask(SIG_SETMASK, &before, nullptr);

    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    signals::ended();

    // The tracer ends when the last traced process does. A process that
    // outlives the command (a child left running) is let go after a while:
    // strace detaches from it on SIGTERM, and it runs on, untraced. The
    // tracer is no child of this process: a pidfd names it, where there is
    // one, so that the signal cannot reach a process that took its pid.
    struct stat file = {};
    if (stat(log.c_str(), &file) == -1) return status;
    struct Tracer {
        pid_t pid;
        int pidfd;
    };
    std::vector<Tracer> tracers;
    for (pid_t holder : holders(file)) {
        int pidfd = pidfd_open(holder, 0);
        if (holds(holder, file))
            tracers.push_back({holder, pidfd});
        else if (pidfd != -1)
            close(pidfd);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool told = false;
    while (!tracers.empty()) {
        for (auto it = tracers.begin(); it != tracers.end();) {
            if (holds(it->pid, file)) {
                ++it;
                continue;
            }
            if (it->pidfd != -1) close(it->pidfd);
            it = tracers.erase(it);
        }
        if (!told && std::chrono::steady_clock::now() > deadline) {
            for (const Tracer &tracer : tracers) {
                if (tracer.pidfd != -1)
                    pidfd_send_signal(tracer.pidfd, SIGTERM, nullptr, 0);
                else
                    kill(tracer.pid, SIGTERM);
            }
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

// The log given to -d, or the one just recorded. A file is read a block at
// a time, each time its lines are asked for, so that it is never held
// whole; anything else (a pipe, a file that says it has no size) is read
// whole, once. A directory, an unreadable file and an empty one are each
// said apart.
class Log {
  public:
    explicit Log(std::string path) : path_(std::move(path))
    {
        fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ == -1) failed(errno);
        struct stat info {};
        if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode))
            // TRANSLATORS: %s: the log given to -d.
            fail(cannot_trace, formatted(_("cannot read %s: a directory, not a log"), path_));
        in_blocks_ = S_ISREG(info.st_mode) && info.st_size > 0;
        if (!in_blocks_) {
            char buffer[65536];
            for (;;) {
                ssize_t got = read(fd_, buffer, sizeof buffer);
                if (got == 0) break;
                if (got < 0) {
                    if (errno == EINTR) continue;
                    failed(errno);
                }
                whole_.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;
    ~Log() { close(fd_); }

    [[nodiscard]] bool empty() const { return !in_blocks_ && whole_.empty(); }

    void lines(const timeline::LineVisit &visit) const
    {
        if (!in_blocks_) {
            timeline::each_line(whole_, visit);
            return;
        }
        // Each block read after what is left of the one before (a line
        // begun, which it ends), into room that grows only for a line
        // longer than a block, and is never filled but by the reads.
        constexpr size_t block = 65536;
        size_t room = 2 * block;
        auto buffer = std::make_unique<char[]>(room);
        size_t had = 0;
        off_t offset = 0;
        for (;;) {
            if (room - had < block) {
                auto larger = std::make_unique<char[]>(2 * room);
                std::memcpy(larger.get(), buffer.get(), had);
                buffer = std::move(larger);
                room *= 2;
            }
            ssize_t got = pread(fd_, buffer.get() + had, block, offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failed(errno);
            offset += got;
            std::string_view rest(buffer.get(), had + static_cast<size_t>(got));
            if (got == 0) {
                if (!rest.empty()) visit(rest);
                return;
            }
            for (size_t eol = rest.find('\n', had); eol != std::string_view::npos;
                 eol = rest.find('\n')) {
                visit(rest.substr(0, eol));
                rest.remove_prefix(eol + 1);
            }
            std::memmove(buffer.get(), rest.data(), rest.size());
            had = rest.size();
        }
    }

  private:
    [[noreturn]] void failed(int error) const
    {
        // TRANSLATORS: a file, then the system's words on why.
        fail(cannot_trace, formatted(_("cannot read %s: %s"), path_, std::strerror(error)));
    }

    std::string path_;
    int fd_ = -1;
    bool in_blocks_ = false;
    std::string whole_;
};

int width_of(const Options &options, int fd)
{
    if (options.width) return *options.width;
    if (const char *columns = std::getenv("COLUMNS")) {
        char *end = nullptr;
        long value = std::strtol(columns, &end, 10);
        if (*columns && *end == '\0' && value >= 20 && value <= 10000)
            return static_cast<int>(value);
    }
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

// The status a shell gives for a wait status.
int status_of(int wait_status)
{
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return cannot_trace;
}

// Where the catalogs are: TEXTDOMAINDIR if set (the tour sets it); else,
// run from a build, the build's own, beside the tool's directory; else the
// installed ones.
std::string catalogs()
{
    const char *set = std::getenv("TEXTDOMAINDIR");
    if (set && *set) return set;
    // BUILD/timeline/timeline: BUILD/locale.
    std::error_code error;
    std::filesystem::path build =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path() /
        "locale";
    if (!error && std::filesystem::is_directory(build, error)) return build.string();
    return LOCALEDIR;
}

// The command as a shell would run it: a file that the kernel cannot run
// (neither a program nor a script with "#!") is a shell script, run by
// /bin/sh, as execvp does on ENOEXEC.
std::vector<std::string> as_a_shell_runs(const std::vector<std::string> &command,
                                         const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return command;
    char head[4] = {};
    ssize_t got = read(fd, head, sizeof head);
    close(fd);
    std::string_view start(head, got > 0 ? static_cast<size_t>(got) : 0);
    if (start.starts_with("#!") || start.starts_with("\x7f"
                                                     "ELF"))
        return command;
    std::vector<std::string> out = {"/bin/sh", path};
    out.insert(out.end(), command.begin() + 1, command.end());
    return out;
}

// Writes all of `text` to `fd`, or says why not.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t wrote = write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

// The picture's file, opened before the command runs, so that one that
// cannot be written is refused then.
int open_picture(const std::string &path)
{
    struct stat info {};
    bool made = stat(path.c_str(), &info) != 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd == -1)
        // TRANSLATORS: a file, then the system's words on why.
        fail(cannot_trace, formatted(_("cannot write %s: %s"), path, std::strerror(errno)));
    if (made) unfinished_picture = path;
    return fd;
}

void write_picture(int fd, const timeline::Chart &chart, const std::string &path)
{
    bool written =
        timeline::draw_svg(chart, [fd](std::string_view text) { return write_all(fd, text); });
    int why = errno;
    if (close(fd) != 0 && written) {
        written = false;
        why = errno;
    }
    if (!written) fail(cannot_trace, formatted(_("cannot write %s: %s"), path, std::strerror(why)));
    unfinished_picture.clear();
}

// A temporary file for the log, removed when timeline ends however it ends.
std::string temporary_log()
{
    const char *dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/timeline-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd == -1) fail(cannot_trace, "mkstemp: " + std::string(std::strerror(errno)));
    close(fd);
    signals::keep(name);
    return name;
}

int run(const Options &options)
{
    int svg = options.svg.empty() ? -1 : open_picture(options.svg);

    std::string log = options.draw;
    int status = 0;
    bool temporary = false;
    if (options.draw.empty()) {
        bool unrunnable = false;
        auto strace = find_program("strace", unrunnable);
        if (!strace)
            fail(cannot_trace, _("cannot trace: strace is not installed (Debian package strace)"));
        // TRANSLATORS: %s: why, "tracing is not permitted here (...)".
        if (auto why = tracing_refused(*strace))
            fail(cannot_trace, formatted(_("cannot trace: %s"), *why));
        auto path = find_program(options.command[0], unrunnable);
        if (!path)
            fail(unrunnable ? cannot_run : not_found,
                 // TRANSLATORS: %s: the command, as it was given.
                 formatted(unrunnable ? _("%s: cannot be run") : _("%s: command not found"),
                           options.command[0]));

        log = options.log;
        if (log.empty()) {
            log = temporary_log();
            temporary = true;
        }
        status = status_of(trace(as_a_shell_runs(options.command, *path), *strace, log));
    }

    Log recorded(log);
    // Read from its descriptor, the log needs no name any more.
    if (temporary) unlink(log.c_str());
    signals::given_back();
    if (options.no_draw) return status;
    if (recorded.empty() && !options.draw.empty())
        // TRANSLATORS: %s: the log given to -d.
        fail(cannot_trace, formatted(_("%s is empty: no run was recorded in it"), log));
    timeline::Trace record = timeline::parse(
        [&recorded](const timeline::LineVisit &visit) { recorded.lines(visit); }, {options.output});
    if (record.processes.empty()) {
        if (options.draw.empty()) fail(cannot_trace, _("cannot trace: strace recorded nothing"));
        // TRANSLATORS: %s: the log given to -d.
        fail(cannot_trace, formatted(_("%s holds no line of a log made with -l"), log));
    }
    if (!options.draw.empty()) {
        // A drawing of a log ends as the traced command did.
        const timeline::Process &first = record.processes.front();
        status = first.signal ? 128 + first.signal : first.exit_status >= 0 ? first.exit_status : 0;
    }

    timeline::Chart chart = timeline::chart(std::move(record), {options.output});
    int to = options.draw.empty() ? STDERR_FILENO : STDOUT_FILENO;
    bool unicode = !options.ascii && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // At a terminal, the echo of the last key typed (^\) may end no line.
    bool drawn = !options.draw.empty() || !isatty(to) || write_all(to, "\n");
    drawn =
        drawn && timeline::draw_text(chart, width_of(options, to), unicode,
                                     [to](std::string_view text) { return write_all(to, text); });
    int why = errno;
    if (svg != -1) write_picture(svg, chart, options.svg);
    if (!drawn)
        // TRANSLATORS: %s: the system's words on why.
        fail(cannot_trace, formatted(_("cannot write the timeline: %s"), std::strerror(why)));
    // The rows and the trace go back with the process, all at once: freed
    // one by one, they took a tenth of a long drawing's time.
    std::exit(status);
}

}  // namespace

int main(int argc, char *argv[])
{
    std::setlocale(LC_ALL, "");
    // The times drawn and the numbers read are in the C locale's form
    // ("3.005"), as strace writes them, whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    bindtextdomain("procdemo", catalogs().c_str());
    // The drawing is UTF-8 (the lanes, the programs' own lines), and its
    // widths are counted so: the words are, whatever the locale's charset.
    bind_textdomain_codeset("procdemo", "UTF-8");
    textdomain("procdemo");
    // Whatever fails inside, it ends as it does when it cannot trace: one
    // line and 125, never an abort that reads as the command's SIGABRT.
    try {
        auto parsed = options_of(argc, argv);
        if (!parsed) {
            usage(stderr);
            return cannot_trace;
        }
        return run(*parsed);
    } catch (const std::bad_alloc &) {
        std::fputs("timeline: ", stderr);
        std::fputs(_("out of memory"), stderr);
        std::fputs("\n", stderr);
    } catch (const std::exception &error) {
        // TRANSLATORS: %s: what failed, in the C++ library's words.
        std::fprintf(stderr, "timeline: %s\n",
                     formatted(_("internal error: %s"), error.what()).c_str());
    }
    if (signals::temporary[0]) unlink(signals::temporary);
    if (!unfinished_picture.empty()) unlink(unfinished_picture.c_str());
    return cannot_trace;
}
