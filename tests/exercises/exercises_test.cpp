// Each exercise's checker is honest: it passes the model solution and every
// valid alternative kept beside it (right-WHAT.patch), and fails the
// unchanged program and every likely wrong answer (wrong.patch,
// wrong-WHAT.patch), naming the requirement that answer breaks. The
// checkers run the programs themselves, as a learner's check does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace demo {
namespace {

std::vector<std::string> exercises()
{
    std::vector<std::string> names;
    for (const std::string &line : lines_of(read_file(SOURCE_DIR "/exercises/list")))
        if (!line.empty() && line[0] != '#') names.push_back(line);
    return names;
}

std::string program_of(const std::string &exercise)
{
    return exercise.substr(0, exercise.find('-'));
}

// The checker's verdict on one program; skips where the checker cannot
// work on this machine (code 2: no private /dev/shm, no strace).
Result verdict(const std::string &exercise, const std::string &path,
               const std::vector<std::string> &env = {}, bool no_ptrace = false)
{
    Options options;
    options.args = {path};
    options.env = env;
    options.deadline = 60s;
    const std::string check = build_directory() + "/exercises/" + exercise + "/check";
    if (!no_ptrace) return run(check, options);
    options.args.insert(options.args.begin(), check);
    return run(NO_PTRACE, options);
}

std::string solution_of(const std::string &exercise)
{
    return build_directory() + "/exercises/" + exercise + "/solution/" + program_of(exercise);
}

// A folder of its own, removed with it.
struct Folder {
    std::string path;
    Folder()
    {
        std::string name = std::filesystem::temp_directory_path() / "exercises-test-XXXXXX";
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = name;
    }
    ~Folder() { std::filesystem::remove_all(path); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
};

class Checker : public testing::TestWithParam<std::string> {};

TEST_P(Checker, PassesTheSolutionAndFailsTheUnchangedProgramAndTheWrongAnswers)
{
    const std::string &exercise = GetParam();
    const std::string answers = build_directory() + "/exercises/" + exercise + "/";
    struct Case {
        std::string what;
        std::string path;
        int code;
    };
    std::vector<Case> cases = {
        {"the solution", answers + "solution/" + program_of(exercise), 0},
        {"the unchanged program", program(program_of(exercise)), 1},
    };
    for (const auto &entry :
         std::filesystem::directory_iterator(SOURCE_DIR "/exercises/" + exercise)) {
        std::string answer = entry.path().stem();
        bool right = answer.starts_with("right");
        if ((right || answer.starts_with("wrong")) && entry.path().extension() == ".patch")
            cases.push_back({"the answer of " + answer + ".patch",
                             answers + answer + "/" + program_of(exercise), right ? 0 : 1});
    }
    // A failing verdict names one of the requirements, as listed.
    std::vector<std::string> requirements;
    const std::string listed = SOURCE_DIR "/exercises/" + exercise + "/requirements.txt";
    if (std::filesystem::exists(listed)) requirements = lines_of(read_file(listed));

    for (const Case &c : cases) {
        Result result = verdict(exercise, c.path);
        if (result.code() == 2) GTEST_SKIP() << result.out;
        EXPECT_EQ(result.code(), c.code) << c.what << ":\n" << result.out << result.err;
        // A line of what was seen, and the verdict.
        EXPECT_TRUE(result.out.starts_with(c.code == 0 ? "passed: " : "seen: ")) << c.what << ":\n"
                                                                                 << result.out;
        if (c.code != 0) {
            size_t at = result.out.find("\nstill wrong: ");
            ASSERT_NE(at, std::string::npos) << c.what << ":\n" << result.out;
            if (!requirements.empty()) {
                std::string wrong = result.out.substr(at + 14);
                wrong = wrong.substr(0, wrong.find('\n'));
                EXPECT_NE(std::find(requirements.begin(), requirements.end(), wrong),
                          requirements.end())
                    << c.what << ": \"" << wrong << "\" is not in requirements.txt";
            }
        }
        EXPECT_FALSE(result.timed_out) << c.what;
    }
}

// A checker that traces and cannot (no strace on PATH, ptrace refused by a
// seccomp filter) says so on one line and exits 2, on the model answer as
// on any; one that does not trace is not hurt. Which checkers trace shows
// by an strace on PATH that marks its use.
TEST_P(Checker, CannotCheckWhereItCannotTraceAndSaysSoOnOneLine)
{
    const std::string &exercise = GetParam();
    std::string strace;
    std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(dirs, dir, ':') && strace.empty();)
        if (access((dir + "/strace").c_str(), X_OK) == 0) strace = dir + "/strace";
    if (strace.empty()) GTEST_SKIP() << "no strace here";

    // In bash, not sh: thrice-fork-exec's checker traces with /bin/sh made
    // unrunnable.
    Folder marking;
    write_file(marking.path + "/strace",
               "#!/bin/bash\n: >\"$(dirname \"$0\")/used\"\nexec " + strace + " \"$@\"\n");
    std::filesystem::permissions(marking.path + "/strace", std::filesystem::perms::owner_all);
    Result normal = verdict(exercise, solution_of(exercise),
                            {"PATH=" + marking.path + ":/usr/local/bin:/usr/bin:/bin"});
    if (normal.code() == 2) GTEST_SKIP() << normal.out;
    ASSERT_EQ(normal.code(), 0) << normal.out << normal.err;
    const bool traces = std::filesystem::exists(marking.path + "/used");

    Folder bare;
    struct World {
        const char *what;
        std::vector<std::string> env;
        bool no_ptrace;
    };
    const World worlds[] = {
        {"strace missing from PATH", {"PATH=" + bare.path}, false},
        {"ptrace refused", {}, true},
    };
    for (const World &world : worlds) {
        Result result = verdict(exercise, solution_of(exercise), world.env, world.no_ptrace);
        if (!traces) {
            EXPECT_EQ(result.code(), 0) << world.what << ":\n" << result.out << result.err;
            continue;
        }
        EXPECT_EQ(result.code(), 2) << world.what << ":\n" << result.out << result.err;
        EXPECT_TRUE(result.out.starts_with("cannot check: ")) << world.what << ":\n" << result.out;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << world.what << ":\n"
                                                                             << result.out;
        EXPECT_TRUE(result.out.ends_with("\n")) << world.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Exercises, Checker, testing::ValuesIn(exercises()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The processes running the program at `path`, zombies aside.
std::vector<pid_t> running(const std::string &path, const std::string &argument = "")
{
    std::vector<pid_t> found;
    struct stat program {};
    if (stat(path.c_str(), &program) != 0) return found;
    // By the file itself, not its name: a checker in a mount namespace of
    // its own runs it through a mount whose name may read otherwise here.
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat exe {};
        if (stat((entry.path() / "exe").c_str(), &exe) != 0 || exe.st_ino != program.st_ino ||
            exe.st_dev != program.st_dev)
            continue;
        if (!argument.empty()) {
            // Its first argument, after the program's name and its NUL.
            std::string command;
            try {
                command = read_file((entry.path() / "cmdline").string());
            } catch (const std::exception &) {
                continue;
            }
            size_t at = command.find('\0');
            if (at == std::string::npos ||
                command.compare(at + 1, argument.size() + 1, argument + '\0') != 0)
                continue;
        }
        found.push_back(std::stoi(name));
    }
    return found;
}

// A learner's program that forks without end or writes without end ends
// the check at once, with a verdict that says so, and nothing of it is left
// running: as root too, whom RLIMIT_NPROC does not hold.
TEST(CheckerLimits, StopAForkLoopAndAnEndlessWriterAndLeaveNothingRunning)
{
    struct Case {
        const char *answer;
        const char *seen;
    };
    const Case answers[] = {
        {"thrice-fork-loop", "seen: started more than "},
        {"thrice-endless-writer", "seen: wrote more than "},
    };
    // One checker that traces, one that does not.
    for (const char *exercise : {"thrice-status", "thrice-fork-exec"}) {
        for (const Case &c : answers) {
            const std::string path = std::string(FIXTURE_DIR) + "/" + c.answer + "/thrice";
            const std::string what = std::string(exercise) + " on " + c.answer;
            Result result = verdict(exercise, path);
            if (result.code() == 2) GTEST_SKIP() << result.out;
            EXPECT_EQ(result.code(), 1) << what << ":\n" << result.out << result.err;
            EXPECT_TRUE(result.out.starts_with(c.seen)) << what << ":\n" << result.out;
            EXPECT_NE(result.out.find("\nstill wrong: "), std::string::npos) << what;
            EXPECT_LT(result.elapsed, 20s) << what;
            // Those killed may be zombies a moment, until init collects them.
            std::vector<pid_t> left = running(path);
            for (int tries = 0; !left.empty() && tries < 100; ++tries) {
                std::this_thread::sleep_for(20ms);
                left = running(path);
            }
            EXPECT_TRUE(left.empty()) << what << ": " << left.size() << " still running";
        }
    }
}

// A check stopped half-way, as by the learner's Ctrl+C or a kill, stops
// the program it was running first: nothing of it is left behind.
TEST(CheckerLimits, AStoppedCheckLeavesNothingRunning)
{
    const std::string path = solution_of("tally-watch");
    for (int sig : {SIGINT, SIGTERM}) {
        Options options;
        options.args = {path};
        Child check(build_directory() + "/exercises/tally-watch/check", options);
        // The watcher runs at its terminal by then (not tally -create, run
        // a moment before).
        for (int tries = 0; running(path, "-watch").empty() && tries < 500; ++tries)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(running(path, "-watch").empty()) << "tally -watch never started";
        kill(check.pid(), sig);
        Result result = check.finish();
        EXPECT_EQ(result.signal(), sig) << result.out << result.err;
        // Killed ones take a moment to go on a busy machine.
        std::vector<pid_t> left = running(path);
        for (int tries = 0; !left.empty() && tries < 500; ++tries) {
            std::this_thread::sleep_for(20ms);
            left = running(path);
        }
        std::string which;
        for (pid_t pid : left) {
            try {
                which += "\n  " + read_file("/proc/" + std::to_string(pid) + "/stat");
            } catch (const std::exception &) {
            }
        }
        EXPECT_TRUE(left.empty()) << strsignal(sig) << ": " << left.size() << " still running"
                                  << which;
    }
}

// snooze-timer and laps-fork trace: where ptrace is refused, as under a
// container's seccomp profile, they cannot see, and say so in one line
// (status 2) rather than blame the program.
TEST(TracingCheckers, SayTheyCannotCheckWhereTracingIsRefused)
{
    const std::string no_ptrace = NO_PTRACE;
    if (!std::filesystem::exists(no_ptrace)) GTEST_SKIP() << "no " << no_ptrace;
    for (const std::string exercise : {"snooze-timer", "laps-fork"}) {
        Options options;
        options.args = {
            build_directory() + "/exercises/" + exercise + "/check",
            build_directory() + "/exercises/" + exercise + "/solution/" + program_of(exercise)};
        options.deadline = 60s;
        Result result = run(no_ptrace, options);
        EXPECT_EQ(result.code(), 2) << exercise << ":\n" << result.out << result.err;
        EXPECT_TRUE(result.out.starts_with("cannot check: ")) << exercise << ":\n" << result.out;
        EXPECT_EQ(lines_of(result.out).size(), 2U) << exercise << ":\n" << result.out;
    }
}

// thrice-status needs a shell that dumps core: where none can (core files
// limited to 0 by the launcher), it says it cannot check the model answer,
// yet still blames a wrong one for what the runs did show.
TEST(ThriceStatusChecker, WithoutCoreFilesCannotCheckButStillBlamesWhatItSaw)
{
    const std::string prlimit = "/usr/bin/prlimit";
    if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "no " << prlimit;
    const std::string answers = build_directory() + "/exercises/thrice-status/";
    for (const auto &[answer, code] : {std::pair{"solution", 2}, {"wrong-shift-only", 1}}) {
        Options options;
        options.args = {"--core=0:0", answers + "check", answers + answer + "/thrice"};
        Result result = run(prlimit, options);
        EXPECT_EQ(result.code(), code) << answer << ":\n" << result.out << result.err;
        EXPECT_TRUE(result.out.starts_with(code == 2 ? "cannot check: no shell could dump core "
                                                     : "seen: thrice 'kill -KILL $$' wrote"))
            << answer << ":\n"
            << result.out;
    }
}

}  // namespace
}  // namespace demo
