// What every exercise's checker shares: the verdict it prints, a run under
// strace, and a plain description of how a process ended.
#pragma once

#include <libintl.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "terminal.h"

namespace demo::check {

// The checker's words in the learner's language, from the catalog the
// exercise command reads (TEXTDOMAINDIR), else the installed one. The
// programs' own texts, which a checker quotes, are never translated.
inline const char *_(const char *text)
{
    return gettext(text);
}

// `text` with each %s replaced by the next of `words`.
std::string with(const char *text, std::initializer_list<std::string> words);

// The verdict, as the learner reads it: what the run showed, and either
// "passed" or what is still wrong. Exit statuses 0 and 1.
[[noreturn]] void pass(const std::string &seen);
[[noreturn]] void fail(const std::string &seen, const std::string &wrong);

// Runs `checker` on the program named by argv[1]; a checker that cannot
// do its job (no strace, no private /dev/shm) says why and exits with 2.
int main(int argc, char *argv[], const std::function<void(const std::string &)> &checker);
[[noreturn]] void cannot(const std::string &why);

// The exercise's requirements, as requirements.txt beside its task lists
// them, one a line: requirement(1) is the first, in the learner's
// language. unmet() fails the check on one of them, quoting what the run
// showed: a verdict names the requirement the program does not meet.
std::string requirement(int number);
[[noreturn]] void unmet(int number, const std::string &seen);

// "SIGINT", or "signal 40" for one without a name here.
std::string signal_name(int sig);

// "exited with status 3", "killed by SIGKILL", "still running after 20 s".
std::string ending(const Result &result);

// The program run under `strace -f`, tracing `calls` (strace's -e trace=
// list). The trace names every process by its pid.
struct Traced {
    Result result;
    std::string trace;
};
Traced traced(const std::string &path, const std::string &calls, const Options &options = {});

// One system call of a trace, whole: strace's "<unfinished ...>" and
// "<... resumed>" halves joined.
struct Call {
    std::string name;  // "clone", "wait4"
    std::string text;  // as the learner would read it, without the pid
    long result = -1;  // what it returned, -1 if it never did
};
// The calls of the traced program's own process, the first the trace names,
// in order.
std::vector<Call> calls_of_first(const std::string &trace);

// The lines of `trace` that contain `part`.
std::vector<std::string> lines_with(const std::string &trace, const std::string &part);

// tally's counter race: `tally -create`, then `shells` shells at once, each
// running `tally -use` `each` times, in a /dev/shm of this checker's own.
struct Race {
    int runs = 0;     // the -use runs started
    int failed = 0;   // the shells that stopped at a failed run
    std::string why;  // the first such run's standard error
    int counter = 0;  // the counter the record holds at the end
};
Race race(const std::string &tally, int shells, int each);

// The first line of `text` that is not empty, without its "\r".
std::string first_line(const std::string &text);
// And the last.
std::string last_line(const std::string &text);

// A line of a trace as the learner would read it: without the pid in
// front, and with strace's padding before " = " squeezed.
std::string shown(const std::string &line);

// pester at `terminal`: waits for both processes to introduce themselves
// and returns the child's pid, as its line gives it; fails the check if the
// introduction never comes.
std::string pester_child(Terminal &terminal);

}  // namespace demo::check

// pester-sender, pester-reap, pester-orphan, thrice-fork-exec: the world
// their tasks reach.
namespace demo::check {

// The program at a terminal as the last command of a pipeline, as a shell
// runs `while sleep 1; do echo; done | PROGRAM ARGS`: keys typed there reach
// the shell, the loop and the program alike, and the program does not lead
// its process group.
// The shell outlives Ctrl+C and Ctrl+\ and ends as the program did.
std::unique_ptr<Terminal> in_pipeline(const std::string &path, const std::vector<std::string> &args,
                                      const TerminalOptions &options = {});

// pester at `terminal`: waits for both processes to introduce themselves
// and returns their pids as their lines give them, parent first; fails the
// check on requirement `kept` (the lines are to stay) if they never come.
std::pair<pid_t, pid_t> pester_pids(Terminal &terminal, int kept);

// The lines of `text` (from a terminal: "\r" dropped) that contain `part`.
std::vector<std::string> screen_lines_with(const std::string &text, const std::string &part);

// Whether `pid` is a live process (neither gone nor a zombie).
bool alive(pid_t pid);

// A child of `parent`'s, found in /proc within 3 s; 0 if none.
pid_t child_of(pid_t parent);

// As traced(), with strace's own options (`-e inject=...` among them) in
// place of a trace= list.
Traced traced_with(const std::string &path, const std::vector<std::string> &strace_options,
                   const Options &options = {});

}  // namespace demo::check
