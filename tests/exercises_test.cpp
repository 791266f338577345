// Each exercise's checker is honest: it passes the model solution and every
// valid alternative kept beside it (right-WHAT.patch), and fails the
// unchanged program and every likely wrong answer (wrong.patch,
// wrong-WHAT.patch), naming the requirement that answer breaks. The
// checkers run the programs themselves, as a learner's check does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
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
Result verdict(const std::string &exercise, const std::string &path)
{
    Options options;
    options.args = {path};
    options.deadline = 60s;
    return run(build_directory() + "/exercises/" + exercise + "/check", options);
}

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

INSTANTIATE_TEST_SUITE_P(Exercises, Checker, testing::ValuesIn(exercises()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// snooze-timer and laps-fork trace: where ptrace is refused, as under a
// container's seccomp profile, they cannot see, and say so in one line
// (status 2) rather than blame the program.
TEST(TracingCheckers, SayTheyCannotCheckWhereTracingIsRefused)
{
    const std::string no_ptrace = build_directory() + "/tests/no_ptrace";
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
