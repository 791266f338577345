// thrice: one command, three runs through the shell, three separators.
#include <gtest/gtest.h>

#include <csignal>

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
    // The terminal turns each "\n" into "\r\n", hence the carriage returns that the redirected
    // runs lack.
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
    // The shell expands $$ to its own pid, so that case ends the shell by a signal rather than
    // with an exit status.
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
    // Three line feeds in all: the shell's messages are the only lines on standard error.
    EXPECT_EQ(count_of(result.err, "\n"), 3U);
    EXPECT_EQ(result.out, separator + separator + separator);
    EXPECT_EQ(result.code(), 0);
}

TEST(Thrice, TheShellRunsTheTextAsGiven)
{
    // Quotes, arithmetic (6*7 gives 42), ";" and the redirection each show in the output, so
    // splitting or requoting the text before the shell sees it would fail here.
    Result result = thrice("printf '%s|' \"a b\" 'c;d' $((6*7)); echo; echo err >&2");
    EXPECT_EQ(result.out,
              "a b|c;d|42|\na b|c;d|42|\na b|c;d|42|\n" + separator + separator + separator);
    EXPECT_EQ(result.err, "err\nerr\nerr\n");
    EXPECT_EQ(result.code(), 0);
}

// While system() runs a command, thrice ignores SIGINT: Ctrl+C ends that
// run only.
TEST(Thrice, CtrlCEndsTheRunningCommandOnly)
{
    Terminal terminal(program("thrice"), {"echo debut; sleep 30; echo jamais"});
    // The counts are totals since the start: run 2 waits for the second "debut", then for the
    // second separator, so each Ctrl+C falls within its own run.
    for (size_t run = 1; run <= 3; ++run) {
        ASSERT_TRUE(terminal.wait_for_count("debut\r\n", run)) << terminal.screen();
        terminal.read_for(1s);  // the shell has started sleep, as a user would see it
        // The terminal turns this byte into SIGINT for its whole foreground group, the shell as
        // well as sleep, so the shell never gets to "echo jamais".
        terminal.type(std::string(1, ctrl_c));
        ASSERT_TRUE(terminal.wait_for_count(" ... Au suivant ...\r\n", run)) << terminal.screen();
    }
    Result result = terminal.wait();
    EXPECT_EQ(result.code(), 0);
    EXPECT_EQ(result.out.find("jamais"), std::string::npos);
    // A single sleep left to finish takes 30 s, so staying under 25 s shows that all three were
    // cut short.
    EXPECT_LT(result.elapsed, 25s);
}

}  // namespace
}  // namespace demo
