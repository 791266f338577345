// Runs a built program as a real process and collects what it did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace demo {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// This build's directory, and the path of one of its programs, such as
// program("tally").
std::string build_directory();
std::string program(const std::string &name);

// Where the child's standard output goes.
enum class Output { Pipe, File, DevFull, Closed };

struct Options {
    std::vector<std::string> args;     // argv[1..]
    std::optional<std::string> argv0;  // argv[0]; the program's path by default
    bool empty_argv = false;           // start it with argc == 0
    std::vector<std::string> env;      // NAME=VALUE added to the base environment
    Output out = Output::Pipe;
    bool close_stderr = false;
    bool close_stdin = false;
    std::optional<uid_t> uid;          // run as this user (needs root)
    std::optional<std::string> fault;  // "call:ERRNO", injected in this program only
    std::vector<int> blocked;          // signals left blocked across exec, as a launcher may
    std::vector<int> ignored;          // signals left ignored across exec, as a launcher may
    std::optional<std::chrono::microseconds> timer;  // ITIMER_REAL armed just before exec
    Duration deadline = 20s;                         // then the process group is killed
};

struct Result {
    std::string out;  // stdout, for Pipe and File
    std::string err;
    int status = 0;  // raw wait status
    bool timed_out = false;
    Duration elapsed{};

    [[nodiscard]] bool exited() const;
    [[nodiscard]] int code() const;    // exit status, or -1
    [[nodiscard]] int signal() const;  // terminating signal, or 0
};

// A started process, in a process group of its own so that the whole
// group (a forked child too) can be signalled and cleaned up.
class Child {
  public:
    Child(const std::string &path, const Options &options);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Sends sig to the whole process group.
    void signal_group(int sig) const;
    // Reads stdout and stderr until both close, then waits; kills the group
    // if the deadline passes first.
    Result finish();
    // Collects what has arrived within `wait`, signals the group with sig,
    // then finishes.
    Result stop_after(Duration wait, int sig);

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string file_;
    Options options_;
    Clock::time_point start_;
    bool reaped_ = false;
};

Result run(const std::string &path, const Options &options = {});

// The environment of every child: PATH, LC_ALL=C, a fixed TZ and the
// sanitizer settings of the test run, then `extra` (NAME=VALUE), whose
// entries replace those of the same name.
std::vector<std::string> environment(const std::vector<std::string> &extra);
// The variables that make one program fail one call ("call:ERRNO").
std::vector<std::string> fault_environment(const std::string &fault);

// Null-terminated pointers into `words`, for execve; `words` must outlive
// them.
std::vector<char *> c_strings(std::vector<std::string> &words);

// In a child between fork and exec: no core file (SIGQUIT would leave one),
// no signal ignored but `ignored`, none blocked but `blocked`, and then, if
// given, RLIMIT_NPROC and another user. False if a step failed.
bool prepare_child(std::optional<uid_t> uid, std::optional<unsigned long> nproc,
                   const std::vector<int> &blocked = {}, const std::vector<int> &ignored = {});

// The program to start, opened before the fork when it is to run as another
// user: that user may not reach the build directory (a checkout in a 0700
// home), yet can run the program through the descriptor. -1 otherwise.
int open_program(const std::string &path, std::optional<uid_t> uid);
// Last step in the child: arms the timer, if any, and execs `path`, or the
// program behind `fd` when that is not -1. Returns only on failure.
void exec_program(int fd, const std::string &path, char *const argv[], char *const envp[],
                  std::optional<std::chrono::microseconds> timer = std::nullopt);

// True when the tests run as the machine's own root (not root of a user
// namespace), so that a program can be started as another user.
bool real_root();

// Processor time (user + system) a live process has used so far.
std::optional<Duration> cpu_time(pid_t pid);
// State letter from /proc/PID/stat ('S', 'R', 'Z', ...), or 0 if gone.
char process_state(pid_t pid);

// A process of the machine, as its /proc/PID/stat gives it.
struct Listed {
    pid_t pid;
    pid_t parent;
    pid_t group;
    pid_t session;
};
// Every process of the machine, in /proc's order; nothing where /proc
// cannot be read. One that ends meanwhile is left out.
std::optional<std::vector<Listed>> processes();

// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string &text);

// Exact text of /proc/self/... style files and ordinary files.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);

}  // namespace demo
