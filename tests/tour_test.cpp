// ./tour: the guided run of all six programs, at a terminal, redirected and
// interrupted. It runs tally, so it runs against a private /dev/shm.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "process.h"
#include "shm.h"
#include "terminal.h"

namespace demo {
namespace {

const std::string tour = std::string(SOURCE_DIR) + "/tour";
const std::string built_here = "TOUR_BUILD_DIR=" + build_directory();

TerminalOptions this_build()
{
    TerminalOptions options;
    options.env = {built_here};
    return options;
}

class Tour : public testing::Test {
  protected:
    void SetUp() override
    {
        if (auto why = enter_private_shm()) GTEST_SKIP() << "no private /dev/shm: " << *why;
        // Whatever the tour leaves behind is adopted by this process.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    // Processes that outlived the tour and were adopted here, still alive.
    // All of them are then killed and reaped, so that a failure leaves
    // nothing running either.
    static std::vector<pid_t> left_behind(pid_t except)
    {
        std::this_thread::sleep_for(300ms);
        std::vector<pid_t> alive;
        std::string children =
            read_file("/proc/self/task/" + std::to_string(getpid()) + "/children");
        size_t pos = 0;
        while (pos < children.size()) {
            size_t end = children.find(' ', pos);
            if (end == std::string::npos) end = children.size();
            if (end > pos) {
                pid_t pid = std::stoi(children.substr(pos, end - pos));
                if (pid != except) {
                    if (process_state(pid) != 'Z') alive.push_back(pid);
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
            }
            pos = end + 1;
        }
        return alive;
    }
};

TEST_F(Tour, RedirectedToAFileItRunsAllSixAndExitsZero)
{
    Options options;
    options.argv0 = tour;
    options.env = {built_here};
    options.out = Output::File;
    options.deadline = 60s;
    Child child(tour, options);
    Result result = child.finish();
    EXPECT_EQ(result.code(), 0) << result.err;
    EXPECT_LT(result.elapsed, 30s);
    for (const char *name : {"tally", "pester", "snooze", "selfstop", "thrice", "laps"})
        EXPECT_NE(result.out.find(std::string("\n==== ") + name + ": "), std::string::npos) << name;
    for (const char *text :
         {"\nCREATE : VALEURS en memoire : valeur = 0 - date = ",
          "USE : NOUVELLES VALEURS en memoire : valeur = 2 - date = ", " : Signal SIGALRM recu\n",
          "(exit status 137 = 128 + 9", " ... Au suivant ...\n", "\nMAIN : Tour de boucle nO 3\n"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    // Killed while redirected, pester and selfstop lose all they wrote.
    EXPECT_EQ(result.out.find("Je suis le"), std::string::npos);
    EXPECT_EQ(result.out.find("Je commence"), std::string::npos);
    EXPECT_TRUE(left_behind(child.pid()).empty());
}

TEST_F(Tour, AtATerminalEveryLineShows)
{
    Terminal terminal(tour, {}, this_build());
    Result result = terminal.wait(60s);
    EXPECT_EQ(result.code(), 0) << result.out;
    for (const char *text :
         {"Je suis le père : pid : ", "Je suis le fils : pid : ",
          "\r\nJ'ignore le signal SIGINT (<Ctrl + \\C>)\r\n", "Je commence et j'attends 3 secondes",
          "... puis je me suicide par kill - ", "\r\nMAIN : Tour de boucle nO 3\r\n"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    EXPECT_TRUE(left_behind(terminal.pid()).empty());
}

TEST_F(Tour, OnePartOnlyOrAUsageError)
{
    Options options;
    options.env = {built_here};
    options.args = {"laps"};
    Result laps = run(tour, options);
    EXPECT_EQ(laps.code(), 0);
    EXPECT_NE(laps.out.find("\n==== laps: "), std::string::npos);
    EXPECT_EQ(laps.out.find("==== tally"), std::string::npos);

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"nope"}, {"laps", "tally"}}) {
        options.args = args;
        Result wrong = run(tour, options);
        EXPECT_EQ(wrong.code(), 2);
        EXPECT_NE(wrong.err.find("usage: ./tour"), std::string::npos);
        EXPECT_EQ(wrong.out, "");
    }
}

// Ctrl+C at the terminal, or SIGTERM: the tour ends, and pester's two
// processes, in a process group of their own, end with it.
TEST_F(Tour, InterruptedItLeavesNoProcessBehind)
{
    {
        Terminal terminal(tour, {"pester"}, this_build());
        ASSERT_TRUE(terminal.wait_for("Je suis le fils : pid : ")) << terminal.screen();
        terminal.type(std::string(1, ctrl_c));
        Result result = terminal.wait();
        EXPECT_EQ(result.code(), 130);
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
    }
    {
        Options options;
        options.env = {built_here};
        options.args = {"pester"};
        Child child(tour, options);
        std::this_thread::sleep_for(1s);
        kill(child.pid(), SIGTERM);
        Result result = child.finish();
        EXPECT_EQ(result.code(), 143);
        EXPECT_TRUE(left_behind(child.pid()).empty());
    }
}

}  // namespace
}  // namespace demo
