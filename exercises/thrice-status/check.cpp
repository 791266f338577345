// thrice-status: each run's end, told from its wait status, and system()'s
// own failure told apart from a shell's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "shm.h"

namespace demo::check {
namespace {

// As requirements.txt numbers them.
enum Requirement { exited = 1, signalled = 2, failure = 3, status_zero = 4 };

const std::string separator = " ... Au suivant ...";

// The C library's words for `error` as the program, run in the C locale,
// writes them, whatever the learner's language.
std::string c_error(int error)
{
    locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string text = c != nullptr ? strerror_l(error, c) : std::strerror(error);
    if (c != nullptr) freelocale(c);
    return text;
}

std::string in_quotes(const std::string &command)
{
    return "thrice '" + command + "'";
}

// The lines of a text, without the empty one after its last line feed.
std::vector<std::string> text_lines(const std::string &text)
{
    std::vector<std::string> lines = lines_of(text);
    if (!text.empty() && text.back() == '\n') lines.pop_back();
    if (text.empty()) lines.clear();
    return lines;
}

// Where `out` first departs from `want`, as the verdict quotes it; empty
// if they are the same.
std::string departure(const std::string &what, const std::string &out, const std::string &want)
{
    if (out == want) return "";
    std::vector<std::string> got = text_lines(out);
    std::vector<std::string> due = text_lines(want);
    for (size_t i = 0; i < got.size() || i < due.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        if (i >= got.size())
            return with(_("%s wrote %s lines, then nothing where \"%s\" was due"),
                        {what, std::to_string(got.size()), due[i]});
        if (i >= due.size())
            return with(_("%s wrote \"%s\" after the %s lines due"),
                        {what, got[i], std::to_string(due.size())});
        if (got[i] != due[i])
            return with(_(R"(%s wrote "%s" as line %s, where "%s" was due)"),
                        {what, got[i], number, due[i]});
    }
    return with(_("%s wrote its last line without a line feed"), {what});
}

// What the program wrote on its standard error too, if anything: a line
// that went there instead of the pipe explains a verdict.
std::string and_error(const std::string &seen, const Result &result)
{
    if (result.err.empty()) return seen;
    return with(_("%s (and on its standard error: \"%s\")"), {seen, first_line(result.err)});
}

Result thrice_run(const std::string &thrice, const std::string &command,
                  const std::optional<std::string> &fault = std::nullopt)
{
    Options options;
    options.args = {command};
    options.fault = fault;
    return run(thrice, options);
}

// Each run's line, then the separator, three times.
std::string thrice_lines(const std::string &line)
{
    std::string once = line + "\n" + separator + "\n";
    return once + once + once;
}

void judge_ends(const Result &result, const std::string &command, const std::string &line,
                Requirement requirement, const std::string &note = "")
{
    std::string off = departure(in_quotes(command), result.out, thrice_lines(line));
    if (!off.empty()) unmet(requirement, and_error(off + note, result));
    if (result.code() != 0) unmet(status_zero, in_quotes(command) + " " + ending(result));
}

void check_ends(const std::string &thrice, const std::string &command, const std::string &line,
                Requirement requirement)
{
    judge_ends(thrice_run(thrice, command), command, line, requirement);
}

// thrice when every system() call fails: the perror line, no line for a
// run that never was, and status 2.
void check_failure(const std::string &what, const Result &result, const std::string &error)
{
    const std::string perror_line = "system: " + error;
    for (const std::string &line : text_lines(result.out))
        if (line != separator) unmet(failure, with(_("%s wrote \"%s\""), {what, line}));
    std::vector<std::string> errors = text_lines(result.err);
    if (errors.empty())
        unmet(failure,
              with(_("%s wrote nothing on its standard error, where perror(\"system\") writes "
                     "\"%s\""),
                   {what, perror_line}));
    for (const std::string &line : errors)
        if (line != perror_line)
            unmet(failure, with(_("%s wrote \"%s\" on its standard error, where "
                                  "perror(\"system\") writes \"%s\""),
                                {what, line, perror_line}));
    if (result.code() != 2) unmet(failure, what + " " + ending(result));
}

// thrice 'exit 3' in a world where the checker's own system("exit 3")
// returned `mine` (and left `error` in errno): the same failure, or the
// same line.
void judge_as_mine(const std::string &what, const Result &result, int mine, int error)
{
    if (mine == -1) {
        check_failure(what, result, c_error(error));
    } else if (WIFEXITED(mine)) {
        std::string line = "Fin normale, code " + std::to_string(WEXITSTATUS(mine));
        std::string off = departure(what, result.out, thrice_lines(line));
        if (!off.empty()) unmet(exited, and_error(off, result));
        if (result.code() != 0) unmet(status_zero, what + " " + ending(result));
    }
}

// A folder of the check's own for the shells' core files, removed after.
class Scratch {
  public:
    Scratch()
    {
        const char *tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/thrice-status-XXXXXX";
        if (mkdtemp(path_.data()) == nullptr)
            cannot(std::string("mkdtemp: ") + std::strerror(errno));
        home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (home_ == -1 || chdir(path_.c_str()) != 0) cannot(path_ + ": " + std::strerror(errno));
    }
    ~Scratch()
    {
        if (DIR *dir = opendir(path_.c_str())) {
            while (const dirent *entry = readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    unlink((path_ + "/" + entry->d_name).c_str());
            closedir(dir);
        }
        if (home_ != -1 && fchdir(home_) == 0) rmdir(path_.c_str());
        if (home_ != -1) close(home_);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

  private:
    std::string path_;
    int home_ = -1;
};

// Why a shell that dumps core cannot be had here, or nothing.
std::string no_core()
{
    const std::string pattern = first_line(read_file("/proc/sys/kernel/core_pattern"));
    // A pipe or a path elsewhere would leave the cores on the machine.
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
        return with(_("core files go to \"%s\" (kernel.core_pattern), not to a folder of the "
                      "check's own"),
                    {pattern});
    return "";
}

const char *const core_command = "ulimit -c unlimited; kill -QUIT $$";

void check(const std::string &path)
{
    // A run is traced later on: where tracing cannot be done, nothing is
    // judged at all.
    tracer();
    char absolute[PATH_MAX];
    if (realpath(path.c_str(), absolute) == nullptr) cannot(path + ": " + std::strerror(errno));
    const std::string thrice = absolute;
    std::string unchecked;

    check_ends(thrice, "exit 3", "Fin normale, code 3", exited);
    check_ends(thrice, "true", "Fin normale, code 0", exited);
    check_ends(thrice, "kill -KILL $$", "Fin par le signal 9", signalled);

    // The kernel sets a bit of its own beside the signal's number when the
    // process dumped core: WTERMSIG leaves it out, the raw status does not.
    // The cores go to a folder of the check's own, gone before the verdict.
    std::string why = no_core();
    if (why.empty()) {
        Result probe;
        Result result;
        {
            Scratch scratch;
            Options shell;
            shell.args = {"-c", core_command};
            probe = run("/bin/sh", shell);
            if (probe.signal() == SIGQUIT && WCOREDUMP(probe.status))
                result = thrice_run(thrice, core_command);
        }
        if (probe.signal() == SIGQUIT && WCOREDUMP(probe.status)) {
            judge_ends(
                result, core_command, "Fin par le signal 3", signalled,
                with(_("; run by sh here, that command dumps core, and its wait status is %s, not "
                       "%s"),
                     {std::to_string(probe.status), std::to_string(SIGQUIT)}));
        } else {
            why = with(_("sh -c '%s' %s, without a core file"), {core_command, ending(probe)});
        }
    }
    if (!why.empty())
        unchecked = with(_("no shell could dump core here (%s): the status of one that did was "
                           "not tried; check where kernel.core_pattern is \"core\" and core "
                           "files may be written"),
                         {why});

    // system() failing, as the fault library makes it.
    check_failure(with(_("%s, its system() failing with %s"), {in_quotes("exit 3"), "EAGAIN"}),
                  thrice_run(thrice, "exit 3", "system:EAGAIN"), c_error(EAGAIN));

    // SIGCHLD ignored by the launcher: the kernel reaps the shell itself, and
    // system() finds no child to wait for. The checker's own system(), in
    // the same world for a moment, says what this C library returns then.
    {
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGCHLD, &ignore, &before);
        errno = 0;
        int mine = std::system("exit 3");
        int error = errno;
        sigaction(SIGCHLD, &before, nullptr);
        Options options;
        options.args = {"exit 3"};
        options.ignored = {SIGCHLD};
        judge_as_mine(with(_("%s, launched with SIGCHLD ignored"), {in_quotes("exit 3")}),
                      run(thrice, options), mine, error);
    }

    // And /bin/sh not runnable, in a mount namespace of this checker's own:
    // the C library returns -1 for that, or (since glibc 2.33 or so) what a
    // shell exiting with 127 would. The checker's own system() tells which.
    if (auto no_namespace = enter_private_shm()) {
        if (unchecked.empty())
            unchecked =
                with(_("no private mount namespace for a /bin/sh that cannot run (%s); check "
                       "as root or where user namespaces are allowed"),
                     {*no_namespace});
    } else {
        // A device is no program: exec fails with EACCES.
        if (mount("/dev/null", "/bin/sh", nullptr, MS_BIND, nullptr) != 0)
            cannot(std::string("mount --bind over /bin/sh: ") + std::strerror(errno));
        errno = 0;
        int mine = std::system("exit 3");
        int error = errno;
        Result result = thrice_run(thrice, "exit 3");
        const std::string what = with(_("%s where /bin/sh cannot run"), {in_quotes("exit 3")});
        judge_as_mine(what, result, mine, error);
    }
    if (!unchecked.empty()) cannot(unchecked);
    pass(
        _("thrice wrote each run's end before its separator, as an exit code or as the signal's "
          "number (a core dump's bit left out), and on system()'s failure its perror line and "
          "status 2"));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
