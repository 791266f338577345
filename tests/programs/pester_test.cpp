// pester: a parent that answers its child's SIGINTs, watched at a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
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

// The child's first SIGINT goes out at once, and may come before the parent
// has installed its handler. strace holds the parent for 3 s as fork()
// returns, so that the child's first signals surely come before the handler
// is in place and before SIGINT is unblocked: blocked, they wait for the
// handler and are answered, as one, instead of killing the parent.
TEST(Pester, SignalsSentBeforeTheHandlerIsInPlaceWaitForIt)
{
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
    const char *tmp = std::getenv("TMPDIR");
    struct Log {
        std::string path;
        ~Log() { unlink(path.c_str()); }
    } log{std::string(tmp ? tmp : "/tmp") + "/pester-held-" + std::to_string(getpid())};
    // With --seccomp-bpf only the traced calls stop: the child runs at full
    // speed. The clone is fork()'s; the other calls show the order of events.
    Terminal terminal("/usr/bin/strace",
                      {"-f", "--seccomp-bpf", "-qq", "-o", log.path, "-e",
                       "trace=clone,clone3,kill,pidfd_send_signal,rt_sigaction", "-e",
                       "inject=clone,clone3:delay_exit=3000000", program("pester")});
    ASSERT_TRUE(terminal.wait_for(handler_line, 15s)) << terminal.screen();
    Family family = family_of(terminal.screen());
    terminal.read_for(300ms);
    EXPECT_THAT(process_state(family.parent), testing::AnyOf('S', 'R')) << "the parent lives on";

    // The window was open: the child had signalled before the parent
    // installed its handler.
    std::string calls = read_file(log.path);
    size_t sent = std::min(calls.find("kill("), calls.find("pidfd_send_signal("));
    ASSERT_NE(sent, std::string::npos) << calls;
    EXPECT_LT(sent, calls.find("rt_sigaction(SIGINT")) << calls;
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

// What the launcher left ignored or blocked, exec keeps. The parent's handler
// takes SIGINT whatever it found, and both processes unblock it; but the
// child leaves an ignored SIGINT ignored, and SIGQUIT as it found it.
TEST(Pester, TheKeysMeetWhatTheLauncherLeft)
{
    struct Case {
        const char *name;
        std::vector<int> ignored, blocked;
        bool child_survives_ctrl_c;
        bool quit_ends_both;
    };
    const Case cases[] = {
        {"SIGINT ignored", {SIGINT}, {}, true, true},
        {"SIGINT blocked", {}, {SIGINT}, false, true},
        {"SIGQUIT ignored", {SIGQUIT}, {}, false, false},
        {"SIGQUIT blocked", {}, {SIGQUIT}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalOptions options;
        options.ignored = c.ignored;
        options.blocked = c.blocked;
        Terminal terminal(program("pester"), {}, options);
        ASSERT_TRUE(terminal.wait_for(handler_line)) << terminal.screen();
        Family family = family_of(terminal.screen());

        if (!c.quit_ends_both) {
            terminal.type(std::string(1, ctrl_backslash));
            terminal.read_for(1s);
            EXPECT_TRUE(terminal.running()) << "Ctrl+\\ ends neither";
            EXPECT_THAT(process_state(family.child), testing::AnyOf('S', 'R'));
        }

        size_t before = count_of(terminal.screen(), handler_line);
        terminal.type(std::string(1, ctrl_c));
        ASSERT_TRUE(terminal.wait_for_count(handler_line, before + 1, 3s)) << "the parent answers";
        if (c.child_survives_ctrl_c) {
            EXPECT_TRUE(terminal.wait_for_count(handler_line, before + 3, 5s))
                << "the child goes on sending";
            EXPECT_THAT(process_state(family.child), testing::AnyOf('S', 'R'));
        } else {
            EXPECT_TRUE(wait_for_state(family.child, 'Z', 5s));
        }

        if (c.quit_ends_both) {
            terminal.type(std::string(1, ctrl_backslash));
            EXPECT_EQ(terminal.wait().signal(), SIGQUIT);
        }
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
