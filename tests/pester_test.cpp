// pester: a parent that answers its child's SIGINTs, watched at a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "pester.h"
#include "process.h"
#include "terminal.h"

namespace demo {
namespace {

TEST(Pester, BothIntroduceThemselvesThenTheParentAnswersEachSecond)
{
    Terminal terminal(program("pester"), {});
    ASSERT_TRUE(terminal.wait_for_count("ppid : ", 2)) << terminal.screen();
    Family family = family_of(terminal.screen());
    EXPECT_EQ(family.parent, terminal.pid());
    EXPECT_EQ(family.parent_ppid, getpid()) << "the parent's parent started it";
    EXPECT_EQ(family.child_ppid, family.parent);
    EXPECT_NE(family.child, family.parent);

    // The first SIGINT goes out at once, then one a second.
    ASSERT_TRUE(terminal.wait_for(handler_line, 5s)) << terminal.screen();
    auto first = Clock::now();
    terminal.read_for(4500ms);
    size_t lines = count_of(terminal.screen(), handler_line);
    EXPECT_GE(lines, 3U);
    EXPECT_LE(lines, 7U);
    EXPECT_LT(Clock::now() - first, 10s);

    // Everything on the screen is the two introductions and handler lines.
    std::string rest = terminal.screen();
    for (const std::string &known :
         {"Je suis le fils : pid : " + std::to_string(family.child) + "\r\n",
          "Je suis le père : pid : " + std::to_string(family.parent) + "\r\n",
          "ppid : " + std::to_string(family.child_ppid) + "\r\n",
          "ppid : " + std::to_string(family.parent_ppid) + "\r\n"}) {
        auto at = rest.find(known);
        ASSERT_NE(at, std::string::npos) << known;
        rest.erase(at, known.size());
    }
    EXPECT_EQ(rest, repeat(handler_line, count_of(rest, handler_line)));

    // The quit key goes to the whole foreground group: both die of it.
    terminal.type(std::string(1, ctrl_backslash));
    Result result = terminal.wait();
    EXPECT_EQ(result.signal(), SIGQUIT);
    EXPECT_TRUE(wait_until_gone(family.child)) << "the child dies of SIGQUIT too";
}

TEST(Pester, CtrlCIsAnsweredByTheParentAndEndsTheChild)
{
    Terminal terminal(program("pester"), {});
    ASSERT_TRUE(terminal.wait_for_count(handler_line, 2, 10s)) << terminal.screen();
    Family family = family_of(terminal.screen());
    size_t before = count_of(terminal.screen(), handler_line);

    terminal.type(std::string(1, ctrl_c));
    ASSERT_TRUE(terminal.wait_for_count(handler_line, before + 1, 3s));
    // The parent never reaps it: the dead child stays a zombie.
    EXPECT_TRUE(wait_for_state(family.child, 'Z', 5s));

    size_t after = count_of(terminal.screen(), handler_line);
    terminal.read_for(3500ms);
    EXPECT_EQ(count_of(terminal.screen(), handler_line), after) << "no SIGINT after the child died";
    EXPECT_TRUE(terminal.running()) << "the parent goes on";

    terminal.type(std::string(1, ctrl_backslash));
    EXPECT_EQ(terminal.wait().signal(), SIGQUIT);
}

// Before Linux 5.3 there is no pidfd_open: the child falls back to kill()
// and the parent is pestered all the same.
TEST(Pester, WithoutPidfdsTheChildSignalsByPid)
{
#if !__has_include(<sys/pidfd.h>)
    GTEST_SKIP() << "pester reaches pidfd_open through syscall(2), where no preloaded library "
                    "can make it fail: pester_without_pidfds.sh does it with strace";
#endif
    TerminalOptions options;
    options.env = fault_environment("pidfd_open:ENOSYS");
    Terminal terminal(program("pester"), {}, options);
    ASSERT_TRUE(terminal.wait_for_count(handler_line, 3, 10s)) << terminal.screen();
    terminal.type(std::string(1, ctrl_backslash));
    EXPECT_EQ(terminal.wait().signal(), SIGQUIT);
}

// Started from a shell, as a user would: when the parent is killed, the
// shell still leads the session, so no hang-up reaches the child.
TEST(Pester, ChildOfAKilledParentSendsNothingMoreAndWaits)
{
    // Appended rather than "'" + path: g++ 12 at -O3 gives a false -Wrestrict
    // warning for a literal prepended to a string.
    std::string command = "'";
    command += program("pester") + "'; sleep 60";
    Terminal terminal("/bin/sh", {"-c", command});
    ASSERT_TRUE(terminal.wait_for_count(handler_line, 2, 10s)) << terminal.screen();
    Family family = family_of(terminal.screen());

    ASSERT_EQ(kill(family.parent, SIGTERM), 0);
    ASSERT_TRUE(wait_until_gone(family.parent));
    std::this_thread::sleep_for(1500ms);  // its last sleep(1) ends
    ASSERT_THAT(process_state(family.child), testing::AnyOf('S', 'R'));
    long switches = voluntary_switches(family.child);
    terminal.read_for(3s);
    // A child still in its loop would wake every second to signal; one in
    // pause() does not wake at all.
    EXPECT_EQ(voluntary_switches(family.child), switches);
    EXPECT_THAT(process_state(family.child), testing::AnyOf('S', 'R'));
    kill(family.child, SIGKILL);
}

TEST(Pester, WaitingCostsNoProcessorTime)
{
    Terminal terminal(program("pester"), {});
    ASSERT_TRUE(terminal.wait_for_count("ppid : ", 2)) << terminal.screen();
    Family family = family_of(terminal.screen());
    terminal.read_for(3s);
    auto parent = cpu_time(family.parent);
    auto child = cpu_time(family.child);
    ASSERT_TRUE(parent && child);
    // A busy loop would have used about 3 s each.
    EXPECT_LT(parent->count(), 300) << "parent, ms";
    EXPECT_LT(child->count(), 300) << "child, ms";
}

// Redirected, every line waits in a buffer that the killed processes never
// flush.
TEST(Pester, RedirectedOutputIsLostWhenKilled)
{
    for (Output out : {Output::Pipe, Output::File}) {
        Options options;
        options.out = out;
        Child child(program("pester"), options);
        Result result = child.stop_after(2500ms, SIGQUIT);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.signal(), SIGQUIT);
    }
}

// No child: "ERREUR FORK", no handler, so Ctrl+C ends it.
TEST(Pester, FailedForkIsReportedAndTheProcessWaits)
{
    std::vector<TerminalOptions> ways;
    TerminalOptions injected;
    injected.env = fault_environment("fork:EAGAIN");
    ways.push_back(injected);
    if (real_root()) {
        // The real thing: a user who may own only one process.
        TerminalOptions limited;
        // A user of this test's own: the limit counts all of a user's
        // processes, and other test runs may be doing the same at once.
        limited.uid = static_cast<uid_t>(200000 + getpid());
        limited.nproc = 1;
        ways.push_back(limited);
    }
    for (const TerminalOptions &way : ways) {
        SCOPED_TRACE(way.uid ? "RLIMIT_NPROC" : "injected");
        Terminal terminal(program("pester"), {}, way);
        ASSERT_TRUE(terminal.wait_for("ERREUR FORK\r\n")) << terminal.screen();
        terminal.read_for(1500ms);
        EXPECT_EQ(terminal.screen(), "ERREUR FORK\r\n");
        EXPECT_TRUE(terminal.running());
        terminal.type(std::string(1, ctrl_c));
        EXPECT_EQ(terminal.wait().signal(), SIGINT);
    }
}

}  // namespace
}  // namespace demo
