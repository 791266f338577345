// selfstop: two messages, then SIGKILL from itself.
#include <gtest/gtest.h>

#include <csignal>

#include "process.h"
#include "terminal.h"

namespace demo {
namespace {

// The terminal turns each \n the program writes into \r\n, hence the pairs here.
const std::string start_line = "\r\nJe commence et j'attends 3 secondes...\r\n";

std::string end_line(pid_t pid)
{
    return "\r\n... puis je me suicide par kill - " + std::to_string(pid) + " - \r\n";
}

TEST(Selfstop, AtATerminalBothMessagesShowThenSignal9)
{
    Terminal terminal(program("selfstop"), {});
    ASSERT_TRUE(terminal.wait_for(start_line));
    auto first = Clock::now();
    // Matching both messages as one string also proves that nothing came between them.
    ASSERT_TRUE(terminal.wait_for(start_line + end_line(terminal.pid())));
    auto gap = Clock::now() - first;
    // The clock starts only once the first message has been seen, so the measured gap can fall
    // short of the announced 3 s; the bound leaves half a second for that.
    EXPECT_GE(gap, 2500ms);
    EXPECT_LT(gap, 8s);
    Result result = terminal.wait();
    EXPECT_EQ(result.signal(), SIGKILL);
    EXPECT_EQ(result.out, start_line + end_line(terminal.pid())) << "never \"je suis mort\"";
}

// Killed, the process never flushes: both messages die in its buffer.
TEST(Selfstop, RedirectedNothingAtAllArrives)
{
    // Neither a pipe nor a file is a terminal, so stdout is fully buffered in both cases.
    for (Output out : {Output::Pipe, Output::File}) {
        Options options;
        options.out = out;
        Result result = run(program("selfstop"), options);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.signal(), SIGKILL);
        // With no output to go by, the elapsed time is what shows that the wait took place before
        // the kill.
        EXPECT_GE(result.elapsed, 2500ms);
    }
}

TEST(Selfstop, CtrlCDuringTheWaitEndsItBySigint)
{
    Terminal terminal(program("selfstop"), {});
    // Typing before this line shows could end the process with nothing written, and the output
    // check below would fail.
    ASSERT_TRUE(terminal.wait_for(start_line));
    terminal.type(std::string(1, ctrl_c));
    Result result = terminal.wait();
    EXPECT_EQ(result.signal(), SIGINT);
    EXPECT_EQ(result.out, start_line);
}

// A SIGINT that the launcher left ignored or blocked stays so: Ctrl+C does
// nothing, and SIGKILL ends it after both messages all the same.
TEST(Selfstop, CtrlCEndsNoSelfstopStartedWithSigintIgnoredOrBlocked)
{
    TerminalOptions ignoring;
    ignoring.ignored = {SIGINT};
    TerminalOptions blocking;
    blocking.blocked = {SIGINT};
    Terminal ignored(program("selfstop"), {}, ignoring);
    Terminal blocked(program("selfstop"), {}, blocking);
    // Both processes are already running, so their waits overlap and the test takes about one
    // wait, not two; each gets its Ctrl+C before either is waited for.
    for (Terminal *terminal : {&ignored, &blocked}) {
        ASSERT_TRUE(terminal->wait_for(start_line));
        terminal->type(std::string(1, ctrl_c));
    }
    for (Terminal *terminal : {&ignored, &blocked}) {
        SCOPED_TRACE(terminal == &ignored ? "ignored" : "blocked");
        Result result = terminal->wait();
        EXPECT_EQ(result.signal(), SIGKILL);
        EXPECT_EQ(result.out, start_line + end_line(terminal->pid()));
    }
}

}  // namespace
}  // namespace demo
