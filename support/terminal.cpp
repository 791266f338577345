/*
 * Runs a program on a pseudo-terminal and gathers all its output in one growing string, which the
 * waiting methods search from its start. The constructor prepares arguments, environment and
 * descriptors, then forks; the child applies its limits and execs while the parent registers the
 * session. Reading goes through read_some(), which also reports the running total to the limits.
 * running(), wait() and the destructor share reaped_, so that a pid already waited for is not
 * waited for again.
 */
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "untrusted.h"

namespace demo {
namespace {

// Every process of the session, whatever process group it has made for
// itself (a shell's jobs have their own): killing the leader's group alone
// would leave them running, adopted by init.
void kill_session(pid_t session)
{
    for (const Listed &p : processes().value_or(std::vector<Listed>{}))
        if (p.session == session) kill(p.pid, SIGKILL);
}

}  // namespace

size_t count_of(const std::string &text, const std::string &part)
{
    size_t count = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa". An
    // empty part is found size + 1 times.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

Terminal::Terminal(const std::string &path, const std::vector<std::string> &args,
                   const TerminalOptions &options)
{
    // A terminal's usual settings, less echo.
    termios settings{};
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_cflag = CS8 | CREAD;
    // With ICANON, typed bytes reach the program only at a line feed or VEOF, until it changes the
    // modes itself.
    settings.c_lflag = ISIG | ICANON | IEXTEN;
    settings.c_cc[VINTR] = ctrl_c;
    settings.c_cc[VQUIT] = ctrl_backslash;
    settings.c_cc[VERASE] = 0x7f;
    settings.c_cc[VKILL] = 0x15;
    settings.c_cc[VEOF] = 0x04;
    settings.c_cc[VSUSP] = 0x1a;
    settings.c_cc[VSTART] = ctrl_q;
    settings.c_cc[VSTOP] = ctrl_s;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    winsize size{24, options.columns, 0, 0};

    // Built before the fork: other threads may be running here, and the child of such a process
    // should not allocate memory before exec.
    std::vector<std::string> extra = options.env;
    extra.emplace_back("TERM=dumb");
    std::vector<std::string> env = environment(extra);
    std::vector<char *> envp = c_strings(env);
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv = c_strings(words);

    int exe = open_program(path, options.uid);
    before_start();
    start_ = Clock::now();
    // forkpty makes the child a session leader, so pid_ also names its process group and its
    // session, as the kills below rely on.
    pid_ = forkpty(&master_, nullptr, &settings, &size);
    if (pid_ == -1) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
        if (!prepare_child(options.uid, options.nproc, options.blocked, options.ignored))
            _exit(127);
        exec_program(exe, path, argv.data(), envp.data());
        _exit(127);
    }
    if (exe != -1) close(exe);
    started_session(pid_);
    // Programs started later must not inherit the master: a copy left open in them would keep the
    // terminal from hanging up when this one is closed.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
}

Terminal::~Terminal()
{
    if (pid_ > 0) {
        // The whole session: the program and whatever it started.
        kill(-pid_, SIGKILL);
        // Reaches a child killed so early that it has not yet made its own session, when no group
        // pid_ exists.
        kill(pid_, SIGKILL);
        kill_session(pid_);
        if (!reaped_) waitpid(pid_, nullptr, 0);
    }
    if (master_ != -1) close(master_);
}

void Terminal::type(const std::string &bytes) const
{
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error(std::string("write to terminal: ") + std::strerror(errno));
}

void Terminal::resize(unsigned short columns) const
{
    winsize size{24, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
}

termios Terminal::modes() const
{
    termios modes{};
    if (tcgetattr(master_, &modes) != 0)
        throw std::runtime_error(std::string("tcgetattr: ") + std::strerror(errno));
    return modes;
}

// Reads what is there, waiting at most until `until`; false once the
// terminal has no writer left (EIO) or on the deadline with nothing read.
bool Terminal::read_some(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<Duration>(until - Clock::now()).count();
    // A negative timeout would make poll wait forever; with zero, read_some(Clock::now()) takes
    // only what is already there.
    if (left < 0) left = 0;
    pollfd fd{master_, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left));
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, static_cast<size_t>(n));
    read_so_far(screen_.size());
    return true;
}

bool Terminal::wait_for(const std::string &text, Duration deadline)
{
    return wait_for_count(text, 1, deadline);
}

bool Terminal::wait_for_count(const std::string &text, size_t count, Duration deadline)
{
    auto until = Clock::now() + deadline;
    // Recounts the whole screen, so text split between two reads is found, and text read earlier
    // counts too: to await a second prompt, ask for 2.
    while (count_of(screen_, text) < count) {
        if (Clock::now() >= until) return false;
        if (!read_some(until) && !running() && Clock::now() < until) {
            // Writer gone: read what is left, then give up.
            while (read_some(Clock::now())) {
            }
            return count_of(screen_, text) >= count;
        }
    }
    return true;
}

void Terminal::read_for(Duration time)
{
    auto until = Clock::now() + time;
    while (Clock::now() < until) {
        if (!read_some(until) && !running()) break;
    }
}

bool Terminal::running()
{
    if (reaped_) return false;
    // Gives 0 while the program lives. Once it is reaped, status_ keeps the only copy of its
    // status.
    pid_t got = waitpid(pid_, &status_, WNOHANG);
    if (got == pid_) {
        reaped_ = true;
        ended_with(status_);
    }
    return !reaped_;
}

Result Terminal::wait(Duration deadline)
{
    Result result;
    auto until = Clock::now() + deadline;
    // Short slices let the program's end be noticed even when a silent descendant holds the
    // terminal open.
    while (running() && Clock::now() < until)
        read_some(std::min(until, Clock::now() + 50ms));
    if (running()) {
        result.timed_out = true;
        kill(-pid_, SIGKILL);
        kill_session(pid_);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    // Whatever the program wrote before it ended is still in the terminal.
    while (read_some(Clock::now() + 100ms)) {
    }
    result.status = status_;
    result.out = screen_;
    // Includes the final drain, which lasts up to 100ms past the last output if something still
    // holds the terminal.
    result.elapsed = std::chrono::duration_cast<Duration>(Clock::now() - start_);
    return result;
}

}  // namespace demo
