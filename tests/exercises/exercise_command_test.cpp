// ./exercise: the list and its states, help and bad arguments, start
// (twice), check without a copy and with one, the graded hints, and watch
// re-checking on a save. Each
// test has a work folder of its own (EXERCISE_WORK), never a learner's,
// and takes the checkers from this build (EXERCISE_BUILD_DIR).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "terminal.h"

namespace demo {
namespace {

// Runs the exercise command as a child process and judges it by its exit code, its output and the
// files it leaves behind. The fixture gives each test a fresh temporary folder and env() hands
// that folder to each run, so state carries over from one call to the next within a test but not
// between tests. The order of calls therefore matters: start has to make the copy before a test
// overwrites it and checks it. Tests that need a terminal, a fixed width or another launcher build
// their own options around the same env().
const std::string command = SOURCE_DIR "/exercise";

// An answer as the build applied its patch.
std::string answer(const std::string &which)
{
    // The argument is a folder name: "solution" reads exercises/thrice-status/solution/thrice.cpp
    // under the build folder, so the build must have made the answers first.
    return read_file(build_directory() + "/exercises/thrice-status/" + which + "/thrice.cpp");
}

class ExerciseCommand : public testing::Test {
  protected:
    void SetUp() override
    {
        // getenv gives null when TMPDIR is unset, and a std::string cannot be built from null,
        // hence /tmp.
        const char *tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp ? tmp : "/tmp") + "/exercise-test-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
        // name holds the real path only afterwards. If it fails, the ASSERT leaves SetUp and gtest
        // does not run the test's body.
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        work_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(work_); }

    [[nodiscard]] std::vector<std::string> env() const
    {
        return {"EXERCISE_WORK=" + work_, "EXERCISE_BUILD_DIR=" + build_directory(),
                "EXERCISE_POLL=0.1"};
    }
    Result exercise(const std::vector<std::string> &args) const
    {
        Options options;
        options.args = args;
        options.env = env();
        // A check compiles the copy before it runs the checker, so the limit has to leave room for
        // a build.
        options.deadline = 90s;
        return run(command, options);
    }
    [[nodiscard]] std::string copy() const { return work_ + "/thrice-status/thrice.cpp"; }
    // The state the list gives for one exercise.
    [[nodiscard]] std::string state_of(const std::string &name) const
    {
        // Asks the command afresh on each call, so the answer reflects the work folder as it is
        // now.
        for (const std::string &line : lines_of(exercise({}).out))
            if (line.starts_with("  " + name + " ")) {
                // Cuts the indent of two and the name, then the padding: "  thrice-status
                // done" leaves "done". The space after the name in the condition above keeps a
                // name from matching a longer one that begins with it.
                std::string rest = line.substr(2 + name.size());
                return rest.substr(rest.find_first_not_of(' '));
            }
        return "(not listed)";
    }

    std::string work_;
};

TEST_F(ExerciseCommand, ListsEveryExerciseNotStartedAtFirst)
{
    Result result = exercise({});
    EXPECT_EQ(result.code(), 0);
    // The names come from the list file, not from this test, so an added exercise is covered
    // without a change here.
    size_t listed = 0;
    for (const std::string &line : lines_of(read_file(SOURCE_DIR "/exercises/list"))) {
        if (line.empty() || line[0] == '#') continue;
        EXPECT_NE(result.out.find("  " + line + " "), std::string::npos) << line;
        ++listed;
    }
    // A floor: with an empty list file the loop would check nothing and the count below would
    // compare zero with zero.
    EXPECT_GE(listed, 11U);
    EXPECT_EQ(count_of(result.out, "not started"), listed) << result.out;
    EXPECT_NE(result.out.find("Next: ./exercise start tally-race\n"), std::string::npos);
    // Nothing is started between the two runs, so both forms must print the same bytes.
    EXPECT_EQ(exercise({"list"}).out, result.out);

    // Started, and not done: the next step is a check.
    ASSERT_EQ(exercise({"start", "tally-race"}).code(), 0);
    Result started = exercise({});
    EXPECT_NE(started.out.find("Next: ./exercise check tally-race\n"), std::string::npos)
        << started.out;
}

TEST_F(ExerciseCommand, HelpSaysWhatEachCommandDoesAndBadArgumentsGetTheUsage)
{
    Result help = exercise({"help"});
    EXPECT_EQ(help.code(), 0);
    // Inside this loop command is a subcommand's name and hides the path above; exercise() still
    // runs the path, which it sees from its own scope.
    for (const char *command : {"list", "start", "task", "check", "hint", "watch", "gradescope"})
        EXPECT_NE(help.out.find(std::string("./exercise ") + command), std::string::npos)
            << command << ":\n"
            << help.out;

    // Compared whole below, so a change to the usage text has to be made here as well.
    const std::string usage =
        "usage: ./exercise [list | help | start|task|check|hint|watch NAME | gradescope NAME...]\n"
        "(a bare ./exercise, or ./exercise list, lists the exercises)\n";
    // In turn: an unknown command, a missing name, a name where list takes none, one name too
    // many, and gradescope with no name.
    const std::vector<std::vector<std::string>> bad = {{"bogus"},
                                                       {"check"},
                                                       {"list", "tally-race"},
                                                       {"start", "tally-race", "again"},
                                                       {"gradescope"}};
    // No entry may be empty: front() needs a word, and no arguments at all is the valid bare
    // command.
    for (const auto &args : bad) {
        Result result = exercise(args);
        EXPECT_EQ(result.code(), 2) << args.front();
        EXPECT_EQ(result.err, usage) << args.front();
        EXPECT_EQ(result.out, "") << args.front();
    }
}

TEST_F(ExerciseCommand, StartCopiesTheProgramShowsTheTaskAndNeverOverwritesTheCopy)
{
    Result started = exercise({"start", "thrice-status"});
    EXPECT_EQ(started.code(), 0) << started.err;
    // Only the beginning is compared, which leaves start free to print lines of its own after the
    // task.
    EXPECT_TRUE(started.out.starts_with(read_file(SOURCE_DIR "/exercises/thrice-status/task.txt")));
    EXPECT_EQ(read_file(copy()), read_file(SOURCE_DIR "/thrice/thrice.cpp"));

    write_file(copy(), "// my work\n");
    Result again = exercise({"start", "thrice-status"});
    EXPECT_EQ(again.code(), 1);
    EXPECT_NE(again.err.find("thrice-status is already started"), std::string::npos) << again.err;
    // The status and the message would not show this alone: a start that copied first and
    // complained afterwards would pass both checks above.
    EXPECT_EQ(read_file(copy()), "// my work\n");
}

TEST_F(ExerciseCommand, CheckWithoutACopySaysHowToStart)
{
    Result result = exercise({"check", "pester-reap"});
    EXPECT_EQ(result.code(), 1);
    EXPECT_EQ(result.err,
              "exercise: pester-reap is not started yet: ./exercise start pester-reap\n");
    Result unknown = exercise({"check", "no-such"});
    // An unknown name is a bad argument and gives 2, while a known exercise that is not started
    // gives 1.
    EXPECT_EQ(unknown.code(), 2);
    EXPECT_TRUE(unknown.err.starts_with("exercise: no exercise no-such;")) << unknown.err;
    // Every name is known before an autograder is written for them.
    Result graded = exercise({"gradescope", "tally-race", "no-such"});
    // The unknown name stands second, so looking only at the first one would let this call
    // through.
    EXPECT_EQ(graded.code(), 2);
    EXPECT_TRUE(graded.err.starts_with("exercise: no exercise no-such;")) << graded.err;
}

TEST_F(ExerciseCommand, CheckFailsTheUnchangedCopyAndPassesTheSolution)
{
    ASSERT_EQ(exercise({"start", "thrice-status"}).code(), 0);
    Result failing = exercise({"check", "thrice-status"});
    EXPECT_EQ(failing.code(), 1);
    EXPECT_NE(failing.out.find("\nstill wrong: "), std::string::npos) << failing.out;
    EXPECT_NE(failing.out.find("thrice-status: not yet."), std::string::npos) << failing.out;
    // A failing check must leave the state alone; only a pass turns it into "done".
    EXPECT_EQ(state_of("thrice-status"), "started");

    // The missing semicolon makes this a compile error, so the check ends at the build.
    write_file(copy(), "int main() { return 0 }\n");
    Result broken = exercise({"check", "thrice-status"});
    EXPECT_EQ(broken.code(), 1);
    EXPECT_NE(broken.out.find("error"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("Your copy does not build"), std::string::npos) << broken.out;
    // The compiler's words, without the build tools' lines around them.
    for (const char *tool : {"FAILED", "ninja:", "make:", "make[", "-- ", " -c "})
        EXPECT_EQ(broken.out.find(tool), std::string::npos) << tool << ":\n" << broken.out;

    // Saved over the broken text without a new start, so the check has to build the file as it now
    // is.
    write_file(copy(), answer("solution"));
    Result passing = exercise({"check", "thrice-status"});
    EXPECT_EQ(passing.code(), 0) << passing.out << passing.err;
    EXPECT_NE(passing.out.find("\npassed: "), std::string::npos) << passing.out;
    EXPECT_EQ(state_of("thrice-status"), "done");
}

TEST_F(ExerciseCommand, HintsComeOneAtATimeAndTheLastOneStays)
{
    std::string hints = read_file(SOURCE_DIR "/exercises/thrice-status/hints.txt");
    // Hints are separated by a line of two dashes. The + 1 keeps the newline that ends the hint:
    // in "a\n--\nb" the match is at 1, and substr(0, 2) gives "a\n".
    std::string first = hints.substr(0, hints.find("\n--\n") + 1);
    Result one = exercise({"hint", "thrice-status"});
    EXPECT_EQ(one.code(), 0);
    EXPECT_EQ(one.out, "Hint 1 of 3 for thrice-status:\n" + first);
    EXPECT_TRUE(exercise({"hint", "thrice-status"}).out.starts_with("Hint 2 of 3"));
    // The first round reaches hint 3; the second asks past the end and must get hint 3 again.
    for (int again = 0; again < 2; ++again) {
        Result last = exercise({"hint", "thrice-status"});
        EXPECT_TRUE(last.out.starts_with("Hint 3 of 3")) << last.out;
        EXPECT_TRUE(
            last.out.ends_with("That was the last hint; the model answer is "
                               "exercises/thrice-status/solution.patch.\n"))
            << last.out;
    }
}

TEST_F(ExerciseCommand, WatchChecksAgainOnEachSaveUntilItPasses)
{
    ASSERT_EQ(exercise({"start", "thrice-status"}).code(), 0);
    TerminalOptions options;
    options.env = env();
    // watch goes on until a check passes, so it runs beside the test here while the test saves new
    // text, which exercise() could not do as it returns only a finished run.
    Terminal watch(command, {"watch", "thrice-status"}, options);
    // The first verdict must be seen before the first save; otherwise the first check might
    // already read the saved file, and the second verdict awaited below might not come.
    ASSERT_TRUE(watch.wait_for("thrice-status: not yet.", 60s)) << watch.screen();

    // A save that still fails, then the one that passes.
    write_file(copy(), answer("wrong"));
    ASSERT_TRUE(watch.wait_for("Fin normale, code 768", 60s)) << watch.screen();
    // The first verdict has already been printed, so the test counts to two instead of looking for
    // the text again.
    ASSERT_TRUE(watch.wait_for_count("thrice-status: not yet.", 2, 60s)) << watch.screen();
    write_file(copy(), answer("solution"));
    ASSERT_TRUE(watch.wait_for("thrice-status: done.", 60s)) << watch.screen();
    // No signal is sent: watch has to end by itself once the check has passed.
    Result ended = watch.wait(10s);
    EXPECT_EQ(ended.code(), 0);
    EXPECT_NE(ended.out.find("Well done. Next: ./exercise start thrice-fork-exec"),
              std::string::npos)
        << ended.out;
    EXPECT_EQ(state_of("thrice-status"), "done");
}

// Its own lines and the tasks' paragraphs fold at COLUMNS (a terminal's
// width), at spaces; code and a program's lines, indented, stay whole; and
// with no width the task is printed as written.
TEST_F(ExerciseCommand, LinesFoldAtTheWidth)
{
    Options options;
    options.env = env();
    options.env.push_back("COLUMNS=40");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"task", "tally-race"}, {"help"}, {}}) {
        options.args = args;
        Result result = run(command, options);
        EXPECT_EQ(result.code(), 0) << result.err;
        std::string joined;
        for (const std::string &line : lines_of(result.out)) {
            // A word longer than the width (a path) stands whole.
            if (!line.starts_with("  ") && line.find(' ') != std::string::npos) {
                EXPECT_LE(line.size(), 40U) << line;
            }
            // A fold puts a newline where a space was, so joining with spaces lets a phrase split
            // over two lines be found again.
            joined += line + " ";
        }
        // The bare command has no phrase to look for, and args[0] below needs at least one
        // argument.
        if (args.empty()) continue;
        EXPECT_NE(joined.find(args[0] == "task" ? "the comment in tally.cpp above its lock."
                                                : "builds your copy and runs its checker"),
                  std::string::npos)
            << result.out;
    }
    // COLUMNS was pushed last, so back() replaces its value and leaves the rest of the environment
    // alone.
    options.env.back() = "COLUMNS=0";
    options.args = {"task", "tally-race"};
    EXPECT_EQ(run(command, options).out, read_file(SOURCE_DIR "/exercises/tally-race/task.txt"));
}

// Where tracing is refused, a check that traces is "cannot check": the
// checker's one line, the command's own, status 2, and the exercise not
// marked done, whatever the copy.
TEST_F(ExerciseCommand, CheckSaysTheMachineCannotCheckWhereTracingIsRefused)
{
    const std::string name = "thrice-fork-exec";
    ASSERT_EQ(exercise({"start", name}).code(), 0);
    // With the model answer as the copy, a failure cannot be blamed on the program.
    write_file(work_ + "/" + name + "/thrice.cpp",
               read_file(build_directory() + "/exercises/" + name + "/solution/thrice.cpp"));
    Options options;
    // NO_PTRACE is the program being run here, so the exercise command moves into its arguments.
    options.args = {command, "check", name};
    options.env = env();
    options.deadline = 90s;
    Result result = run(NO_PTRACE, options);
    EXPECT_EQ(result.code(), 2) << result.out << result.err;
    EXPECT_EQ(count_of(result.out, "cannot check: "), 1U) << result.out;
    EXPECT_NE(result.out.find(name + ": this machine cannot run the check (the reason above).\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(state_of(name), "done");
}

}  // namespace
}  // namespace demo
