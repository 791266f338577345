#include "check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "shm.h"
#include "terminal.h"
#include "untrusted.h"

namespace demo::check {

std::string signal_name(int sig)
{
    // sigabbrev_np() came with glibc 2.32.
    static const std::pair<int, const char *> names[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGABRT, "SIGABRT"},
        {SIGBUS, "SIGBUS"},   {SIGKILL, "SIGKILL"}, {SIGSEGV, "SIGSEGV"}, {SIGPIPE, "SIGPIPE"},
        {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGCHLD, "SIGCHLD"}, {SIGUSR1, "SIGUSR1"},
        {SIGUSR2, "SIGUSR2"}};
    for (const auto &[number, name] : names)
        if (number == sig) return name;
    return with(_("signal %s"), {std::to_string(sig)});
}

std::string with(const char *text, std::initializer_list<std::string> words)
{
    std::string out = text;
    // The search resumes after each inserted word, so a "%s" inside a word stays as it is: "%s
    // wrote %s" with "a%s" and "b" gives "a%s wrote b". Surplus words are dropped.
    size_t at = 0;
    for (const std::string &word : words) {
        at = out.find("%s", at);
        if (at == std::string::npos) break;
        out.replace(at, 2, word);
        at += word.size();
    }
    return out;
}

namespace {

// One verdict, whichever thread gives it first: the limits' watch may find
// an overrun while the checker is giving its own. Never unlocked, as the
// process ends with the verdict.
std::mutex verdict;

[[noreturn]] void verdict_and_exit(const std::string &text, int code)
{
    verdict.lock();
    // Nothing the learner's program started outlives the check.
    stop_programs();
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(code);
}

// The verdict on a program that went over a limit: what happened, and that
// the check stopped it.
[[noreturn]] void overrun(Overrun what, const Limits &limits)
{
    std::string seen;
    std::string wrong;
    switch (what) {
        case Overrun::Processes:
            seen = with(_("started more than %s processes at once; the check killed them all"),
                        {std::to_string(limits.processes)});
            wrong = _("the program must not start processes without end (fork in a loop)");
            break;
        case Overrun::Output:
            seen = with(_("wrote more than %s bytes; the check stopped it"),
                        {std::to_string(limits.output)});
            wrong = _("the program must not write without end");
            break;
        case Overrun::ProcessorTime:
            seen = with(_("used more than %s s of processor time; the check stopped it"),
                        {std::to_string(limits.cpu_seconds)});
            wrong = _("the program must not compute without end (a busy loop)");
            break;
        case Overrun::Time: {
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.time).count();
            seen = with(_("still running after %s s in all; the check stopped it"),
                        {std::to_string(seconds)});
            wrong = _("the program must end within the time the task gives it");
            break;
        }
    }
    fail(seen, wrong);
}

}  // namespace

// The learner's Ctrl+C, or a kill, came: the programs it killed tell
// nothing of the answer, and the signal ends this process in a moment.
static void wait_if_stopping()
{
    while (stopping())
        pause();
}

void pass(const std::string &seen)
{
    wait_if_stopping();
    verdict_and_exit(with(_("passed: %s\n"), {seen}), 0);
}

void fail(const std::string &seen, const std::string &wrong)
{
    wait_if_stopping();
    verdict_and_exit(with(_("seen: %s\nstill wrong: %s\n"), {seen, wrong}), 1);
}

void cannot(const std::string &why)
{
    wait_if_stopping();
    verdict_and_exit(with(_("cannot check: %s\n"), {why}), 2);
}

// Made by the build from the exercise's requirements.txt.
extern const char *const requirements_text;

std::string requirement(int number)
{
    std::vector<std::string> lines = lines_of(requirements_text);
    std::erase(lines, "");
    if (number < 1 || static_cast<size_t>(number) > lines.size())
        cannot(with(_("the checker names requirement %s, which requirements.txt does not list"),
                    {std::to_string(number)}));
    return _(lines[static_cast<size_t>(number) - 1].c_str());
}

void unmet(int number, const std::string &seen)
{
    fail(seen, requirement(number));
}

int main(int argc, char *argv[], const std::function<void(const std::string &)> &checker)
{
    std::setlocale(LC_ALL, "");
    const char *catalogs = std::getenv("TEXTDOMAINDIR");
    bindtextdomain("procdemo", catalogs && *catalogs ? catalogs : LOCALEDIR);
    textdomain("procdemo");
    if (argc != 2) {
        std::fputs(_("usage: check PROGRAM\n"), stderr);
        return 2;
    }
    if (access(argv[1], X_OK) != 0) cannot(std::string(argv[1]) + ": " + std::strerror(errno));
    // An ordinary user enters a user namespace, for a private /dev/shm or
    // mount, only while this process has one thread: before the limits'
    // watcher starts. Where it cannot be made, the checkers that need it say
    // so when they do.
    if (geteuid() != 0) (void)enter_private_shm();
    // The program is the learner's: a fork loop or an endless writer ends
    // the check, not the machine.
    limit_programs(Limits{}, overrun);
    try {
        checker(argv[1]);
    } catch (const std::exception &e) {
        cannot(e.what());
    }
    cannot(_("the checker gave no verdict"));
}

std::string ending(const Result &result)
{
    // Tested first, so a run past its deadline is described as such whatever its wait status. The
    // seconds are cut, not rounded: 6.9 s reads as 6.
    if (result.timed_out) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(result.elapsed).count();
        return with(_("still running after %s s"), {std::to_string(seconds)});
    }
    if (result.exited()) return with(_("exited with status %s"), {std::to_string(result.code())});
    if (result.signal() != 0) return with(_("killed by %s"), {signal_name(result.signal())});
    return with(_("ended with wait status %s"), {std::to_string(result.status)});
}

namespace {

// The first line of `text`, for a verdict of one line.
std::string one_line(const std::string &text)
{
    std::string line = first_line(text);
    return line.empty() ? text : line;
}

}  // namespace

// strace as this machine has it: found on PATH, and able to trace here.
// Anything less is "cannot check", found before the program is judged.
const std::string &tracer()
{
    static const std::string found = [] {
        std::string strace;
        const char *path = std::getenv("PATH");
        std::istringstream dirs(path ? path : "");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            std::string candidate = (dir.empty() ? "." : dir) + "/strace";
            if (access(candidate.c_str(), X_OK) == 0) {
                strace = candidate;
                break;
            }
        }
        if (strace.empty())
            cannot(_("strace is not on PATH; install it (apt-get install strace) and check again"));
        // A seccomp profile that refuses ptrace, as many containers have,
        // makes strace fail, or run the command untraced.
        char name[] = "/tmp/exercise-probe-XXXXXX";
        int fd = mkstemp(name);
        if (fd == -1) cannot(std::string("mkstemp: ") + std::strerror(errno));
        close(fd);
        Options probe;
        probe.args = {"-f", "-qq", "-o", name, "-e", "trace=execve", "/bin/sh", "-c", ":"};
        probe.deadline = std::chrono::seconds(20);
        Result result = run(strace, probe);
        std::string trace = read_file(name);
        unlink(name);
        if (result.code() != 0 || trace.find("execve(") == std::string::npos)
            cannot(with(_("tracing is refused on this machine (%s); run the check where ptrace is "
                          "allowed, outside a container that forbids it"),
                        {result.err.empty() ? ending(result) : one_line(result.err)}));
        return strace;
    }();
    return found;
}

std::string leak_check_off()
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
}

Traced traced_with(const std::string &path, const std::vector<std::string> &strace_options,
                   const Options &options)
{
    const std::string &strace = tracer();

    char name[] = "/tmp/exercise-trace-XXXXXX";
    int fd = mkstemp(name);
    if (fd == -1) cannot(std::string("mkstemp: ") + std::strerror(errno));
    close(fd);

    Options under = options;
    under.env.push_back(leak_check_off());
    under.args = {"-f", "-qq", "-o", name};
    under.args.insert(under.args.end(), strace_options.begin(), strace_options.end());
    under.args.push_back(path);
    under.args.insert(under.args.end(), options.args.begin(), options.args.end());
    Traced seen{run(strace, under), read_file(name)};
    unlink(name);
    return seen;
}

Traced traced(const std::string &path, const std::string &calls, const Options &options)
{
    // The program's own execve is always traced, so that an empty trace
    // means strace saw nothing, not that the program made none of the calls.
    std::vector<std::string> names;
    std::istringstream list(calls);
    for (std::string call; std::getline(list, call, ',');)
        names.push_back(call);
    const bool asked = std::find(names.begin(), names.end(), "execve") != names.end();
    Traced traced = traced_with(path, {"-e", "trace=" + calls + (asked ? "" : ",execve")}, options);

    std::vector<std::string> lines = lines_of(traced.trace);
    bool seen = !lines.empty() && shown(lines.front()).starts_with("execve(\"" + path + "\"");
    if (!seen)
        cannot(with(
            _("strace recorded nothing of the program (%s); check again, or where "
              "tracing is allowed"),
            {traced.result.err.empty() ? ending(traced.result) : one_line(traced.result.err)}));
    if (!asked) {
        // Its halves too, where another process's call came between them.
        std::string kept;
        for (const std::string &line : lines) {
            std::string call = shown(line);
            if (!call.starts_with("execve(") && !call.starts_with("<... execve resumed>") &&
                !line.empty())
                kept += line + "\n";
        }
        traced.trace = kept;
    }
    return traced;
}

std::vector<std::string> lines_with(const std::string &trace, const std::string &part)
{
    std::vector<std::string> lines = lines_of(trace);
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string &line) { return line.find(part) != std::string::npos; });
    return found;
}

std::vector<Call> calls_of_first(const std::string &trace)
{
    std::vector<Call> calls;
    std::vector<std::string> lines = lines_of(trace);
    if (lines.empty()) return calls;
    const std::string pid = lines.front().substr(0, lines.front().find(' '));
    static const std::string unfinished = " <unfinished ...>";
    for (const std::string &line : lines) {
        if (line.substr(0, line.find(' ')) != pid) continue;
        std::string rest = shown(line);
        // Signals ("--- SIGCHLD ... ---") and endings ("+++ ... +++").
        if (rest.starts_with("---") || rest.starts_with("+++")) continue;
        // The second half of a call cut in two goes onto the last call kept: "clone( <unfinished
        // ...>" and "<... clone resumed>flags=0) = 812" become "clone(flags=0) = 812", with result
        // 812.
        if (rest.starts_with("<... ")) {
            if (calls.empty()) continue;
            Call &call = calls.back();
            if (call.text.ends_with(unfinished))
                call.text.resize(call.text.size() - unfinished.size());
            call.text += rest.substr(rest.find('>') + 1);
        } else {
            calls.push_back({rest.substr(0, rest.find('(')), rest, -1});
        }
        Call &call = calls.back();
        // The last " = " is the one before the return value; an earlier one may belong to an
        // argument. strtol stops at the first non-digit, so "-1 ECHILD" gives -1.
        size_t equals = call.text.rfind(" = ");
        if (!call.text.ends_with(unfinished) && equals != std::string::npos)
            call.result = std::strtol(call.text.c_str() + equals + 3, nullptr, 10);
    }
    return calls;
}

std::string first_line(const std::string &text)
{
    for (std::string line : lines_of(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) return line;
    }
    return "";
}

std::string last_line(const std::string &text)
{
    std::vector<std::string> lines = lines_of(text);
    // Counting down inside the test keeps the unsigned index from wrapping, also when there are no
    // lines.
    for (size_t i = lines.size(); i-- > 0;) {
        std::string &line = lines[i];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) return line;
    }
    return "";
}

std::string shown(const std::string &line)
{
    size_t start = line.find_first_not_of("0123456789 ");
    std::string call = start == std::string::npos ? std::string() : line.substr(start);
    // Squeezes the first run of two or more spaces and leaves later ones: "812 alarm(1)    = 0"
    // becomes "alarm(1) = 0".
    size_t pad = call.find("  ");
    if (pad == std::string::npos) return call;
    // Put together anew rather than with replace(), which g++ 12 at -O3
    // wrongly warns of (-Wrestrict).
    size_t end = call.find_first_not_of(' ', pad);
    return call.substr(0, pad) + " " +
           (end == std::string::npos ? std::string() : call.substr(end));
}

Race race(const std::string &tally, int shells, int each)
{
    if (auto why = enter_private_shm()) cannot(with(_("no private /dev/shm: %s"), {*why}));
    Options create;
    create.args = {"-create"};
    Result created = run(tally, create);
    if (created.code() != 0)
        cannot(with(_("tally -create %s: %s"), {ending(created), created.err}));

    // Each shell stops at its first failed run and says how it failed.
    const std::string loop = "i=0; while [ $i -lt " + std::to_string(each) +
                             " ]; do \"$0\" -use >/dev/null || exit $((i + 1)); i=$((i + 1)); done";
    // After -c and the script, the next argument becomes $0, which is how the loop finds tally. A
    // shell whose third run fails exits with 3.
    Options shell_options;
    shell_options.args = {"-c", loop, tally};
    shell_options.deadline = std::chrono::seconds(60);
    std::vector<std::unique_ptr<Child>> running;
    running.reserve(static_cast<size_t>(shells));
    // All the shells are started before the first finish() below, or they would not compete for
    // the counter.
    for (int shell = 0; shell < shells; ++shell)
        running.push_back(std::make_unique<Child>("/bin/sh", shell_options));

    Race race;
    race.runs = shells * each;
    for (auto &child : running) {
        Result result = child->finish();
        if (result.code() != 0) {
            ++race.failed;
            // Children are collected in the order they were started, so this keeps the first
            // failure in that order, not in time.
            if (race.why.empty()) race.why = result.err.empty() ? ending(result) : result.err;
        }
    }
    std::string record = read_file("/dev/shm/demo_mem");
    // The counter is the record's first four bytes; the size is checked so that the copy cannot
    // read past the end.
    if (record.size() < sizeof(int32_t)) cannot(_("/dev/shm/demo_mem holds no record"));
    int32_t counter = 0;
    std::memcpy(&counter, record.data(), sizeof counter);
    race.counter = counter;
    return race;
}

std::string pester_child(Terminal &terminal)
{
    const std::string child_line = "Je suis le fils : pid : ";
    if (!terminal.wait_for(child_line, 5s) || !terminal.wait_for("ppid", 5s))
        fail(with(_("pester wrote no \"%s\" line"), {child_line}),
             _("keep the lines that introduce both processes"));
    // The pid may have arrived only in part, so the rest of the output gets a moment to come in
    // before the digits are cut out.
    terminal.read_for(100ms);
    const std::string &screen = terminal.screen();
    size_t at = screen.find(child_line) + child_line.size();
    return screen.substr(at, screen.find_first_not_of("0123456789", at) - at);
}

}  // namespace demo::check

// pester-sender, pester-reap, pester-orphan, thrice-fork-exec.
namespace demo::check {

std::unique_ptr<Terminal> in_pipeline(const std::string &path, const std::vector<std::string> &args,
                                      const TerminalOptions &options)
{
    // A trap, unlike an ignored signal, is not passed on to the commands.
    // The writer dies at the keys, or else of SIGPIPE once the program has
    // gone, even if a key came while it was forked and not yet running
    // sleep, with the shell's trap. The pipeline's status is 128 + N for a
    // program killed by signal N: the shell then dies of N itself, so that
    // the terminal's wait tells it.
    const std::string script =
        "trap : INT QUIT; while sleep 1; do echo; done | \"$@\"; s=$?; trap - INT QUIT; "
        "[ \"$s\" -gt 128 ] && kill -s $((s - 128)) $$; exit \"$s\"";
    std::vector<std::string> words = {"-c", script, "sh", path};
    words.insert(words.end(), args.begin(), args.end());
    return std::make_unique<Terminal>("/bin/sh", words, options);
}

std::pair<pid_t, pid_t> pester_pids(Terminal &terminal, int kept)
{
    static const char *const heads[] = {"Je suis le père : pid : ", "Je suis le fils : pid : "};
    pid_t pids[2] = {0, 0};
    bool both = terminal.wait_for(heads[0], 5s) && terminal.wait_for(heads[1], 5s) &&
                terminal.wait_for_count("ppid : ", 2, 5s);
    terminal.read_for(100ms);
    const std::string &screen = terminal.screen();
    for (size_t i = 0; both && i < 2; ++i) {
        size_t at = screen.find(heads[i]) + std::strlen(heads[i]);
        pids[i] = static_cast<pid_t>(std::strtol(screen.c_str() + at, nullptr, 10));
        both = pids[i] > 0;
    }
    if (!both)
        unmet(
            kept,
            screen.empty()
                ? std::string(_("pester wrote nothing"))
                : with(_("in 5 s, pester did not introduce both processes; its last line: \"%s\""),
                       {last_line(screen)}));
    return {pids[0], pids[1]};
}

std::vector<std::string> screen_lines_with(const std::string &text, const std::string &part)
{
    std::vector<std::string> found;
    for (std::string line : lines_of(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

bool alive(pid_t pid)
{
    char state = process_state(pid);
    return state != 0 && state != 'Z';
}

}  // namespace demo::check

namespace demo::check {

pid_t child_of(pid_t parent)
{
    for (int tries = 0; tries < 300; ++tries) {
        auto listed = processes();
        if (!listed) cannot(_("/proc cannot be read"));
        // The last in /proc's order: the newest, where pids have not wrapped.
        auto found = std::find_if(listed->rbegin(), listed->rend(),
                                  [parent](const Listed &p) { return p.parent == parent; });
        if (found != listed->rend()) return found->pid;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

}  // namespace demo::check
