// pester left alone for longer than its child's 100 signals.
#include <gtest/gtest.h>

#include <csignal>

#include "pester.h"
#include "process.h"
#include "terminal.h"

namespace demo {
namespace {

TEST(PesterSlow, AfterItsHundredSignalsTheChildStopsAndBothLiveOn)
{
    // The default 80-second-or-so patience of a wait plays no part here: both ppid lines must be
    // on screen first, because family_of leaves a pid at 0 when its line is missing.
    Terminal terminal(program("pester"), {});
    ASSERT_TRUE(terminal.wait_for_count("ppid : ", 2)) << terminal.screen();
    Family family = family_of(terminal.screen());

    // The last of the 100 goes out about 99 s after the first.
    terminal.read_for(106s);
    // A SIGINT sent while another is still pending merges with it, so fewer than 100 answers is
    // normal; this count is also the baseline for the silence check below.
    size_t lines = count_of(terminal.screen(), handler_line);
    EXPECT_LE(lines, 100U) << "signals may merge, never multiply";
    EXPECT_GE(lines, 60U);

    terminal.read_for(3s);
    EXPECT_EQ(count_of(terminal.screen(), handler_line), lines) << "no signal after the 100th";
    EXPECT_TRUE(terminal.running()) << "the parent waits for ever";
    char child = process_state(family.child);
    EXPECT_TRUE(child == 'S' || child == 'R') << "the child waits for ever, state " << child;
    // A sleeper that wakes and blocks again adds a voluntary switch, so an unchanged count over 2
    // s means it never woke.
    long switches = voluntary_switches(family.child);
    terminal.read_for(2s);
    EXPECT_EQ(voluntary_switches(family.child), switches) << "the child sleeps in pause()";

    terminal.type(std::string(1, ctrl_backslash));
    EXPECT_EQ(terminal.wait().signal(), SIGQUIT);
    EXPECT_TRUE(wait_until_gone(family.child));
}

}  // namespace
}  // namespace demo
