// snooze: the alarm, its handler, and the arguments that arm no alarm.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "process.h"
#include "terminal.h"

namespace demo {
namespace {

std::string asleep(pid_t pid)
{
    return "\n*** Processus " + std::to_string(pid) + " : Je m' endors ......\n";
}
std::string woken(pid_t pid)
{
    return "\n*** Processus " + std::to_string(pid) + " : Signal SIGALRM recu\n\n";
}
std::string on_screen(std::string text)
{
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\r\n");
    return text;
}

// Redirected, both messages still arrive: the handler ends the process
// through exit(), which flushes stdout.
TEST(Snooze, AlarmWakesItAfterTheConvertedNumberOfSeconds)
{
    struct Case {
        const char *argument;
        int seconds;
    };
    for (Case c : {Case{"2", 2}, Case{"3abc", 3}, Case{"  2", 2}, Case{"+1", 1}, Case{"1.9", 1}}) {
        for (Output out : {Output::Pipe, Output::File}) {
            SCOPED_TRACE(c.argument);
            Options options;
            options.args = {c.argument};
            options.out = out;
            Child child(program("snooze"), options);
            Result result = child.finish();
            EXPECT_EQ(result.out, asleep(child.pid()) + woken(child.pid()));
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.code(), 0);
            EXPECT_GE(result.elapsed, Duration(c.seconds * 1000 - 50));
            EXPECT_LT(result.elapsed, Duration(c.seconds * 1000 + 5000));
        }
    }
}

TEST(Snooze, AtATerminalEachMessageShowsWhenWritten)
{
    Terminal terminal(program("snooze"), {"2"});
    ASSERT_TRUE(terminal.wait_for(on_screen(asleep(terminal.pid()))));
    auto shown = Clock::now();
    EXPECT_EQ(terminal.screen(), on_screen(asleep(terminal.pid())));
    Result result = terminal.wait();
    EXPECT_GE(Clock::now() - shown, 1500ms);
    EXPECT_EQ(result.out, on_screen(asleep(terminal.pid()) + woken(terminal.pid())));
    EXPECT_EQ(result.code(), 0);
}

// 0, no number, or a negative number (modulo 2^32, decades away): no alarm
// that the test could see. The process waits, costing nothing, until Ctrl+C
// ends it by SIGINT's default action.
TEST(Snooze, WithoutAnAlarmItWaitsUntilCtrlC)
{
    for (const char *argument : {"0", "abc", "", " ", "-1", "-2147483648", "x5"}) {
        SCOPED_TRACE(argument);
        Terminal terminal(program("snooze"), {argument});
        ASSERT_TRUE(terminal.wait_for(on_screen(asleep(terminal.pid()))));
        terminal.read_for(2500ms);
        EXPECT_TRUE(terminal.running());
        auto used = cpu_time(terminal.pid());
        ASSERT_TRUE(used);
        EXPECT_LT(used->count(), 300) << "ms of processor time; a busy loop uses it all";
        terminal.type(std::string(1, ctrl_c));
        Result result = terminal.wait();
        EXPECT_EQ(result.signal(), SIGINT);
        EXPECT_EQ(result.out, on_screen(asleep(terminal.pid())));
    }
}

// The signal mask and ignored signals are inherited across exec: a launcher
// that blocks SIGALRM, or every signal, or leaves SIGALRM ignored, must not
// keep snooze's own alarm out. The handler replaces an ignored SIGALRM, and a
// stray alarm that comes before it is then lost rather than fatal.
TEST(Snooze, AnInheritedMaskDoesNotKeepTheAlarmOut)
{
    std::vector<int> every;
    for (int sig = 1; sig < NSIG; ++sig)
        every.push_back(sig);
    struct Case {
        const char *name;
        std::vector<int> blocked, ignored;
        long stray;  // microseconds after exec, 0 for none
    };
    const Case cases[] = {
        {"SIGALRM blocked", {SIGALRM}, {}, 0},
        {"every signal blocked", every, {}, 0},
        {"SIGALRM ignored", {}, {SIGALRM}, 0},
        {"SIGALRM ignored, a stray alarm at once", {}, {SIGALRM}, 20},
        {"SIGALRM ignored, a stray alarm soon", {}, {SIGALRM}, 500},
        {"SIGALRM ignored, a stray alarm later", {}, {SIGALRM}, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.args = {"1"};
        options.blocked = c.blocked;
        options.ignored = c.ignored;
        if (c.stray > 0) options.timer = std::chrono::microseconds(c.stray);
        options.deadline = 10s;
        Child child(program("snooze"), options);
        Result result = child.finish();
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.out, asleep(child.pid()) + woken(child.pid()));
        EXPECT_EQ(result.code(), 0);
    }
}

// Ctrl+C reaches only a SIGINT that the launcher left alone: an ignored one
// stays ignored, a blocked one stays blocked even in the wait.
TEST(Snooze, CtrlCEndsNoSnoozeStartedWithSigintIgnoredOrBlocked)
{
    for (bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "ignored" : "blocked");
        TerminalOptions options;
        (ignored ? options.ignored : options.blocked) = {SIGINT};
        Terminal terminal(program("snooze"), {"0"}, options);
        ASSERT_TRUE(terminal.wait_for(on_screen(asleep(terminal.pid()))));
        terminal.type(std::string(1, ctrl_c));
        terminal.read_for(1s);
        EXPECT_TRUE(terminal.running());
        kill(terminal.pid(), SIGTERM);
        Result result = terminal.wait();
        EXPECT_EQ(result.signal(), SIGTERM);
        EXPECT_EQ(result.out, on_screen(asleep(terminal.pid())));
    }
}

// A SIGALRM that is not snooze's own can come at any moment: here from a
// timer that the launcher armed just before exec. Before main has blocked
// it, its default action kills the process, which has written nothing;
// after, it waits for the handler's one place. Never a hang, a crash or a
// lost line.
TEST(Snooze, AStrayAlarmNeverHangsOrCrashesIt)
{
    constexpr int runs = 300;
    constexpr int at_once = 50;
    for (int first = 0; first < runs; first += at_once) {
        std::vector<std::unique_ptr<Child>> children;
        for (int i = first; i < first + at_once; ++i) {
            Options options;
            options.args = {"1"};
            options.timer = std::chrono::microseconds(20 + 10 * i);
            options.deadline = 10s;
            children.push_back(std::make_unique<Child>(program("snooze"), options));
        }
        for (auto &child : children) {
            Result result = child->finish();
            SCOPED_TRACE(result.elapsed.count());
            ASSERT_FALSE(result.timed_out) << "hung";
            if (result.signal() == SIGALRM) {
                EXPECT_EQ(result.out, "");
            } else {
                EXPECT_EQ(result.code(), 0) << "status " << result.status;
                EXPECT_EQ(result.out, asleep(child->pid()) + woken(child->pid()));
            }
            EXPECT_EQ(result.err, "");
        }
    }
}

}  // namespace
}  // namespace demo
