// thrice: one command, three runs through the shell, three separators.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <optional>

#include "process.h"
#include "terminal.h"

namespace demo {
namespace {

const std::string separator = " ... Au suivant ...\n";

Result thrice(const std::string &command, Output out = Output::Pipe)
{
    Options options;
    options.args = {command};
    options.out = out;
    return run(program("thrice"), options);
}

TEST(Thrice, AtATerminalEachRunIsFollowedByItsSeparator)
{
    Terminal terminal(program("thrice"), {"echo bonjour"});
    Result result = terminal.wait();
    EXPECT_EQ(result.out,
              "bonjour\r\n ... Au suivant ...\r\n"
              "bonjour\r\n ... Au suivant ...\r\n"
              "bonjour\r\n ... Au suivant ...\r\n");
    EXPECT_EQ(result.code(), 0);
}

// Redirected, thrice's own lines wait in its buffer while each command
// writes straight to the file.
TEST(Thrice, RedirectedTheSeparatorsComeAfterTheCommandsOutput)
{
    for (Output out : {Output::Pipe, Output::File}) {
        Result result = thrice("echo bonjour", out);
        EXPECT_EQ(result.out, "bonjour\nbonjour\nbonjour\n" + separator + separator + separator);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.code(), 0);
    }
}

TEST(Thrice, CommandsResultsDoNotChangeItsStatus)
{
    for (const char *command : {"exit 3", "false", "kill -9 $$", "no-such-command-here"}) {
        SCOPED_TRACE(command);
        Result result = thrice(command);
        EXPECT_EQ(result.out, separator + separator + separator);
        EXPECT_EQ(result.code(), 0);
    }
}

TEST(Thrice, MissingCommandIsReportedByTheShellThreeTimes)
{
    Result result = thrice("no-such-command-here");
    EXPECT_EQ(count_of(result.err, "no-such-command-here: not found\n"), 3U) << result.err;
    EXPECT_EQ(count_of(result.err, "\n"), 3U);
    EXPECT_EQ(result.out, separator + separator + separator);
    EXPECT_EQ(result.code(), 0);
}

TEST(Thrice, TheShellRunsTheTextAsGiven)
{
    Result result = thrice("printf '%s|' \"a b\" 'c;d' $((6*7)); echo; echo err >&2");
    EXPECT_EQ(result.out,
              "a b|c;d|42|\na b|c;d|42|\na b|c;d|42|\n" + separator + separator + separator);
    EXPECT_EQ(result.err, "err\nerr\nerr\n");
    EXPECT_EQ(result.code(), 0);
}

// system() returns -1 when it could start no shell, or could not collect the
// shell's end: thrice reports that in perror's form, goes on with the next
// run, and ends with status 2.
TEST(Thrice, ARunThatSystemFailsIsReportedAndTheNextGoesOn)
{
    struct Case {
        const char *name;
        std::optional<std::string> fault;
        std::vector<int> ignored;
        std::string out;  // the commands' own output
        std::string report;
    };
    const Case cases[] = {
        {"no shell started", "system:EAGAIN", {}, "", "system: Resource temporarily unavailable\n"},
        // The kernel then reaps the shell itself, before system() can.
        {"SIGCHLD ignored by the launcher",
         std::nullopt,
         {SIGCHLD},
         "bonjour\nbonjour\nbonjour\n",
         "system: No child processes\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.args = {"echo bonjour"};
        options.fault = c.fault;
        options.ignored = c.ignored;
        Result result = run(program("thrice"), options);
        EXPECT_EQ(result.out, c.out + separator + separator + separator);
        EXPECT_EQ(result.err, c.report + c.report + c.report);
        EXPECT_EQ(result.code(), 2);
    }
}

// A user at their process limit: the shell cannot be forked. Most C
// libraries' system() then returns -1 and thrice reports each run; glibc
// 2.36 returns what a shell that exited with 127 would, so thrice cannot
// tell it from a command not found, and says nothing. Either way the
// status agrees with what was said.
TEST(Thrice, AtTheProcessLimitTheStatusAgreesWithTheReports)
{
    if (!real_root()) GTEST_SKIP() << "needs the real root to run thrice as a limited user";
    TerminalOptions limited;
    // A user of this test's own: the limit counts all of a user's processes.
    limited.uid = static_cast<uid_t>(300000 + getpid());
    limited.nproc = 1;
    // LeakSanitizer, in a sanitizer build, needs a thread of its own at exit.
    limited.env = {"ASAN_OPTIONS=detect_leaks=0"};
    Terminal terminal(program("thrice"), {"echo bonjour"}, limited);
    Result result = terminal.wait();
    const std::string separator = " ... Au suivant ...\r\n";
    if (result.out.rfind("system: ", 0) == 0) {
        const std::string report = result.out.substr(0, result.out.find("\r\n") + 2);
        EXPECT_EQ(result.out, report + separator + report + separator + report + separator);
        EXPECT_EQ(result.code(), 2);
    } else {
        EXPECT_EQ(result.out, separator + separator + separator);
        EXPECT_EQ(result.code(), 0);
    }
}

// While system() runs a command, thrice ignores SIGINT: Ctrl+C ends that
// run only.
TEST(Thrice, CtrlCEndsTheRunningCommandOnly)
{
    Terminal terminal(program("thrice"), {"echo debut; sleep 30; echo jamais"});
    for (size_t run = 1; run <= 3; ++run) {
        ASSERT_TRUE(terminal.wait_for_count("debut\r\n", run)) << terminal.screen();
        terminal.read_for(1s);  // the shell has started sleep, as a user would see it
        terminal.type(std::string(1, ctrl_c));
        ASSERT_TRUE(terminal.wait_for_count(" ... Au suivant ...\r\n", run)) << terminal.screen();
    }
    Result result = terminal.wait();
    EXPECT_EQ(result.code(), 0);
    EXPECT_EQ(result.out.find("jamais"), std::string::npos);
    EXPECT_LT(result.elapsed, 25s);
}

// system() gives the shell back the actions thrice started with: a key whose
// signal the launcher left ignored, as a script's background job has both,
// ends no run.
TEST(Thrice, AKeyWhoseSignalWasIgnoredEndsNoRun)
{
    struct Case {
        int sig;
        char key;
    };
    for (Case c : {Case{SIGINT, ctrl_c}, Case{SIGQUIT, ctrl_backslash}}) {
        SCOPED_TRACE(c.sig);
        TerminalOptions options;
        options.ignored = {c.sig};
        Terminal terminal(program("thrice"), {"echo debut; sleep 1; echo fin"}, options);
        ASSERT_TRUE(terminal.wait_for("debut\r\n")) << terminal.screen();
        terminal.read_for(300ms);
        terminal.type(std::string(1, c.key));
        Result result = terminal.wait();
        EXPECT_EQ(count_of(result.out, "fin\r\n ... Au suivant ...\r\n"), 3U) << result.out;
        EXPECT_EQ(result.code(), 0);
    }
}

}  // namespace
}  // namespace demo
