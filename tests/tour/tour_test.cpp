// ./tour: the guided run of all six programs, at a terminal, redirected and
// interrupted. It runs tally, so it runs against a private /dev/shm.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>

#include "language.h"
#include "pattern.h"
#include "process.h"
#include "shm.h"
#include "terminal.h"

namespace demo {
namespace {

const std::string tour = std::string(SOURCE_DIR) + "/tour";
const std::string built_here = "TOUR_BUILD_DIR=" + build_directory();

// The tour's parts: the programs of PROGRAMS, in its order.
const std::vector<std::string> parts = [] {
    std::vector<std::string> names;
    for (const std::string &line : lines_of(read_file(std::string(SOURCE_DIR) + "/PROGRAMS")))
        if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') names.push_back(line);
    return names;
}();

// The parts as the tour lists them: "tally, pester and laps".
std::string said(const std::vector<std::string> &names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The parts as the tour's usage names them: "tally|pester|laps".
std::string alternatives(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : "|") + name;
    return text;
}

// COLUMNS=0: the notes unfolded, whatever the terminal's width, so that each
// is found whole on the screen.
TerminalOptions this_build()
{
    TerminalOptions options;
    options.env = {built_here, "COLUMNS=0"};
    return options;
}

class Tour : public testing::Test {
  protected:
    void SetUp() override
    {
        if (auto why = enter_private_shm()) GTEST_SKIP() << "no private /dev/shm: " << *why;
        // Whatever the tour leaves behind is adopted by this process.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        umask(022);
    }

    // Whatever a failed or timed-out test left running ends with it: orphans
    // are adopted here, and killed, and so are theirs in turn.
    void TearDown() override
    {
        for (int round = 0; round < 10 && !left_behind(-1).empty(); ++round) {
        }
    }

    // Processes that outlived the tour and were adopted here, still alive
    // after a generous 3 s to end by themselves (a tracer lets go of its
    // tracees and exits just after them). All of them are then killed and
    // reaped, so that a failure leaves nothing running either.
    static std::vector<pid_t> left_behind(pid_t except)
    {
        std::vector<pid_t> alive;
        const auto deadline = Clock::now() + 3s;
        do {
            std::this_thread::sleep_for(100ms);
            alive.clear();
            for (pid_t pid : adopted(except))
                if (process_state(pid) != 'Z') alive.push_back(pid);
        } while (!alive.empty() && Clock::now() < deadline);
        for (pid_t pid : adopted(except)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return alive;
    }

    // This process's children, but `except`.
    static std::vector<pid_t> adopted(pid_t except)
    {
        std::vector<pid_t> children;
        std::string list = read_file("/proc/self/task/" + std::to_string(getpid()) + "/children");
        size_t pos = 0;
        while (pos < list.size()) {
            size_t end = list.find(' ', pos);
            if (end == std::string::npos) end = list.size();
            if (end > pos) {
                pid_t pid = std::stoi(list.substr(pos, end - pos));
                if (pid != except) children.push_back(pid);
            }
            pos = end + 1;
        }
        return children;
    }
};

// The line after the one that holds `text`, without its "\r\n".
std::string line_after(const std::string &screen, const std::string &text, size_t from = 0)
{
    size_t at = screen.find(text, from);
    if (at == std::string::npos) return "(no line " + text + ")";
    size_t start = screen.find('\n', at);
    if (start == std::string::npos) return "";
    size_t end = screen.find("\r\n", start + 1);
    return screen.substr(start + 1, end == std::string::npos ? end : end - start - 1);
}

// What the shell says of a job that a signal ended or stopped; the tour says
// it in its own words instead. "(core dumped)" as the shell words it: the
// timelines say "no core dumped".
void expect_no_shell_report(const std::string &screen)
{
    for (const char *report : {"Killed", "Quit", "Stopped", "(core dumped)", "line "})
        EXPECT_EQ(screen.find(report), std::string::npos) << report << " in:\n" << screen;
}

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
    ASSERT_FALSE(parts.empty());
    for (const std::string &name : parts)
        EXPECT_NE(result.out.find("\n==== " + name + ": "), std::string::npos) << name;
    for (const char *text : {"\nCREATE : VALEURS en memoire : valeur = 0 - date = ",
                             "USE : NOUVELLES VALEURS en memoire : valeur = 2 - date = ",
                             " : Signal SIGALRM recu\n", "(the shell's $? is 137 = 128 + 9",
                             " ... Au suivant ...\n", "\nMAIN : Tour de boucle nO 3\n"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    // Killed while redirected, pester and selfstop lose all they wrote.
    EXPECT_EQ(result.out.find("Je suis le"), std::string::npos);
    EXPECT_EQ(result.out.find("Je commence"), std::string::npos);
    // The defunct child shows all the same.
    EXPECT_NE(result.out.find(" Z    [pester] <defunct>\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nThat was " + said(parts) + ". "), std::string::npos) << result.out;
    expect_no_shell_report(result.out);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(left_behind(child.pid()).empty());
}

TEST_F(Tour, AtATerminalEveryLineShows)
{
    auto start = static_cast<long>(time(nullptr));
    Terminal terminal(tour, {"--watch"}, this_build());
    Result result = terminal.wait(60s);
    const std::string &screen = result.out;
    EXPECT_EQ(result.code(), 0) << screen;
    EXPECT_LT(result.elapsed, 30s);
    for (const char *text :
         {"Je suis le père : pid : ", "Je suis le fils : pid : ",
          "\r\nJ'ignore le signal SIGINT (<Ctrl + \\C>)\r\n", "Je commence et j'attends 3 secondes",
          "... puis je me suicide par kill - ", "\r\nMAIN : Tour de boucle nO 3\r\n"})
        EXPECT_NE(screen.find(text), std::string::npos) << text;
    expect_no_shell_report(screen);

    // tally: the object is a file of 8 bytes, mode 0777 less the umask, whose
    // first 4 bytes are the counter the messages show.
    std::string ls = line_after(screen, "$ ls -l /dev/shm/demo_mem\r\n");
    EXPECT_THAT(ls, testing::StartsWith("-rwxr-xr-x "));
    EXPECT_THAT(ls, testing::HasSubstr(" 8 "));
    EXPECT_THAT(ls, testing::EndsWith(" /dev/shm/demo_mem"));
    const std::string od = "$ od -A d -t d4 /dev/shm/demo_mem\r\n";
    size_t first_od = screen.find(od);
    ASSERT_NE(first_od, std::string::npos);
    for (auto [from, counter] :
         {std::pair{first_od, 0L}, std::pair{screen.find(od, first_od + 1), 1L}}) {
        SCOPED_TRACE(counter);
        std::string record = line_after(screen, od, from);
        ASSERT_THAT(record, testing::StartsWith("0000000 "));
        char *rest = nullptr;
        EXPECT_EQ(std::strtol(record.c_str() + 8, &rest, 10), counter);
        long date = std::strtol(rest, nullptr, 10);
        EXPECT_GE(date, start);
        EXPECT_LE(date, static_cast<long>(time(nullptr)));
        EXPECT_EQ(line_after(screen, record), "0000008");
    }
    EXPECT_NE(screen.find("USE : NOUVELLES VALEURS en memoire : valeur = 1 - "), std::string::npos);

    // pester: after Ctrl+C the parent answers once more and the child is
    // defunct; the quit signal then ends both.
    size_t ctrl_c_at =
        screen.find("(the tour sends SIGINT to pester's whole process group, as Ctrl+C would");
    ASSERT_NE(ctrl_c_at, std::string::npos) << screen;
    size_t ps_at = screen.find("$ ps -o pid,ppid,stat,args -p ", ctrl_c_at);
    ASSERT_NE(ps_at, std::string::npos);
    EXPECT_NE(screen.substr(ctrl_c_at, ps_at - ctrl_c_at).find("J'ignore le signal SIGINT"),
              std::string::npos);
    // ps shows pester as the screen did: what ran is what was shown.
    const std::string typed = line_after(screen, "==== pester: ").substr(2);
    ASSERT_THAT(typed, testing::EndsWith("/pester/pester"));
    std::string parent = line_after(screen, line_after(screen, "$ ps -o pid,ppid,stat,args -p "));
    EXPECT_THAT(parent, testing::HasSubstr(" S+ "));
    EXPECT_THAT(parent, testing::EndsWith(" " + typed)) << screen;
    EXPECT_THAT(screen.substr(ps_at), testing::HasSubstr(" Z+   [pester] <defunct>\r\n"));
    EXPECT_NE(screen.find("(pester ended by signal 3, SIGQUIT"), std::string::npos);

    // selfstop: through a pipe nothing arrives.
    EXPECT_THAT(line_after(screen, "/selfstop/selfstop | cat\r\n"),
                testing::StartsWith("(nothing came through the pipe"));

    // thrice: into a pipe, the separators come after all three runs' lines;
    // interrupted, the first run ends and the three separators all come.
    const std::string separator = " ... Au suivant ...\r\n";
    size_t piped = screen.find("pid $$\"' | cat\r\n");
    ASSERT_NE(piped, std::string::npos);
    std::string run = screen.substr(piped, screen.find("(into a pipe", piped) - piped);
    size_t last_hello = run.rfind("hello from sh, pid ");
    EXPECT_EQ(count_of(run, "hello from sh, pid "), 3U);
    EXPECT_EQ(count_of(run.substr(0, last_hello), separator), 0U) << run;
    EXPECT_EQ(count_of(run, separator), 3U);
    size_t interrupted = screen.find("/thrice/thrice 'sleep 1; echo finished'\r\n");
    ASSERT_NE(interrupted, std::string::npos);
    run = screen.substr(interrupted,
                        screen.find("(SIGINT ended the first run only", interrupted) - interrupted);
    EXPECT_EQ(count_of(run, "\r\nfinished\r\n"), 2U) << run;
    EXPECT_EQ(count_of(run, separator), 3U) << run;
    EXPECT_NE(screen.find("thrice ignore it while a command runs; exit status 0)"),
              std::string::npos);

    // Each part ends with how to try it by hand.
    for (const std::string &name : parts) {
        std::string part = screen.substr(screen.find("==== " + name + ": "));
        part = part.substr(0, part.find("\r\n\r\n==== "));
        std::string last = part.substr(part.rfind("\r\nTry it: ") + 2);
        EXPECT_THAT(last, testing::StartsWith(std::string("Try it: ")));
        EXPECT_THAT(last, testing::HasSubstr(std::string("/") + name + "/" + name)) << name;
    }
    EXPECT_THAT(screen,
                testing::HasSubstr("then Ctrl+C (the parent answers, the child dies) and Ctrl+\\"));
    EXPECT_TRUE(left_behind(terminal.pid()).empty());
}

// At a terminal pester runs as the foreground job, as a shell runs it: the
// terminal's stop settings and keys act on it, and it still ends.
TEST_F(Tour, PesterStoppedOrHeldByTheTerminalStillEnds)
{
    struct Case {
        const char *name;
        std::string command;
        bool ctrl_z;
    };
    const Case cases[] = {
        {"stty tostop", "stty tostop; exec '" + tour + "' --watch pester", false},
        {"Ctrl+Z", "exec '" + tour + "' --watch pester", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal("/bin/sh", {"-c", c.command}, this_build());
        ASSERT_TRUE(terminal.wait_for("Je suis le fils : pid : ")) << terminal.screen();
        if (c.ctrl_z) terminal.type("\x1a");
        Result result = terminal.wait(30s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.code(), 0) << result.out;
        EXPECT_NE(result.out.find("(pester ended by signal 3, SIGQUIT"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\r\nThat was pester."), std::string::npos);
        if (c.ctrl_z) {
            EXPECT_NE(
                result.out.find("(Ctrl+Z: the terminal sent SIGTSTP to pester, which stopped; "
                                "the tour continues it with SIGCONT, as fg would)"),
                std::string::npos)
                << result.out;
        }
        expect_no_shell_report(result.out);
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
    }
}

// With core dumps allowed, the quit signal must still leave no core file in
// the learner's directory.
TEST_F(Tour, TheQuitSignalLeavesNoCoreFile)
{
    char dir[] = "/tmp/tour-core-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Terminal terminal("/bin/sh",
                      {"-c", std::string("cd ") + dir + " && ulimit -c unlimited && exec '" + tour +
                                 "' --watch pester"},
                      this_build());
    Result result = terminal.wait(30s);
    EXPECT_EQ(result.code(), 0) << result.out;
    std::vector<std::string> left;
    if (DIR *d = opendir(dir)) {
        while (dirent *entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                left.push_back(name);
                unlink((std::string(dir) + "/" + name).c_str());
            }
        }
        closedir(d);
    }
    rmdir(dir);
    EXPECT_THAT(left, testing::IsEmpty());
    EXPECT_TRUE(left_behind(terminal.pid()).empty());
}

// From another directory the tour still builds and runs its own programs.
TEST_F(Tour, RunFromAnotherDirectory)
{
    if (build_directory() != std::string(SOURCE_DIR) + "/build/default")
        GTEST_SKIP() << "the tour builds build/default, and this is another build";
    Options options;
    options.args = {"-c", "cd / && exec '" + tour + "' laps"};
    options.deadline = 120s;
    Result result = run("/bin/sh", options);
    EXPECT_EQ(result.code(), 0) << result.err;
    EXPECT_NE(result.out.find("\nMAIN : Tour de boucle nO 3\n"), std::string::npos) << result.out;
    EXPECT_NE(
        result.out.find("$ " + std::string(SOURCE_DIR).substr(1) + "/build/default/laps/laps x\n"),
        std::string::npos)
        << result.out;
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

    // Several names, in the order given; or from one to the last.
    options.args = {"laps", "snooze"};
    Result two = run(tour, options);
    EXPECT_EQ(two.code(), 0) << two.err;
    EXPECT_LT(two.out.find("\n==== laps: "), two.out.find("\n==== snooze: ")) << two.out;
    EXPECT_EQ(two.out.find("==== tally"), std::string::npos);
    options.args = {"--from", "thrice"};
    Result from = run(tour, options);
    EXPECT_EQ(from.code(), 0) << from.err;
    EXPECT_LT(from.out.find("\n==== thrice: "), from.out.find("\n==== laps: ")) << from.out;
    EXPECT_EQ(from.out.find("==== selfstop"), std::string::npos);

    // Whole names only.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"nope"},
                                                 {"laps", "tal"},
                                                 {"snooze selfstop"},
                                                 {"lap"},
                                                 {"laps "},
                                                 {"--from"},
                                                 {"--from", "laps", "tally"},
                                                 {"--from", "nope"},
                                                 {""}}) {
        SCOPED_TRACE(args.front());
        options.args = args;
        Result wrong = run(tour, options);
        EXPECT_EQ(wrong.code(), 2);
        EXPECT_EQ(wrong.err, "usage: ./tour [--watch] [NAME... | --from NAME], NAME: " +
                                 alternatives(parts) + "\n");
        EXPECT_EQ(wrong.out, "");
    }
}

// Ctrl+C at the terminal, or SIGTERM: the tour ends, and pester's two
// processes, in a process group of their own, end with it. During the
// pester part, Ctrl+C goes to pester, the foreground job, as it would from a
// shell: the parent answers it and the tour goes on.
TEST_F(Tour, InterruptedItLeavesNoProcessBehind)
{
    {
        Terminal terminal(tour, {"--watch", "pester"}, this_build());
        ASSERT_TRUE(terminal.wait_for_count("J'ignore le signal SIGINT", 1)) << terminal.screen();
        size_t answers = count_of(terminal.screen(), "J'ignore le signal SIGINT");
        terminal.type(std::string(1, ctrl_c));
        ASSERT_TRUE(terminal.wait_for_count("J'ignore le signal SIGINT", answers + 1, 3s));
        Result result = terminal.wait();
        EXPECT_EQ(result.code(), 0) << result.out;
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
    }
    {
        Terminal terminal(tour, {"--watch", "snooze"}, this_build());
        ASSERT_TRUE(terminal.wait_for("Je m' endors")) << terminal.screen();
        terminal.type(std::string(1, ctrl_c));
        Result result = terminal.wait();
        EXPECT_EQ(result.code(), 130);
        EXPECT_NE(result.out.find("(Ctrl+C: SIGINT reached the tour itself"), std::string::npos)
            << result.out;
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

// Typed at a terminal with its output redirected or piped, the tour cannot
// hand the terminal to a job (bash does so through its standard error): it
// shows the film, and says why. A Ctrl+C then ends it, and everything it
// started, at once.
TEST_F(Tour, OutputRedirectedAtATerminalItShowsTheFilm)
{
    char dir[] = "/tmp/tour-redirect-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out.txt";
    struct Case {
        const char *name;
        std::string command;
        bool ctrl_c;
    };
    const Case cases[] = {
        {"into a file", "exec '" + tour + "' pester > '" + out + "'", false},
        {"into a pipe", "'" + tour + "' pester 2>&1 | cat", false},
        {"into a pipe, then Ctrl+C", "'" + tour + "' pester 2>&1 | cat", true},
    };
    const std::string why =
        "The tour's output is not the terminal (redirected, or into a pipe), "
        "so it asks nothing and shows the film (--watch)";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(out.c_str());
        Terminal terminal("/bin/sh", {"-c", c.command}, this_build());
        if (c.ctrl_c) {
            ASSERT_TRUE(terminal.wait_for("(the tour sends SIGINT to pester's"))
                << terminal.screen();
            terminal.type(std::string(1, ctrl_c));
        }
        Result result = terminal.wait(30s);
        EXPECT_FALSE(result.timed_out) << result.out;
        EXPECT_LT(result.elapsed, 20s);
        std::string shown = result.out;
        if (c.command.find(out) != std::string::npos) shown = read_file(out);
        EXPECT_NE(shown.find(why), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Your answer"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Interrupt"), std::string::npos) << shown;
        if (c.ctrl_c) {
            EXPECT_EQ(result.signal(), SIGINT) << shown;
        } else {
            EXPECT_EQ(result.code(), 0) << shown;
            EXPECT_NE(shown.find("(pester ended by signal 3, SIGQUIT"), std::string::npos) << shown;
            EXPECT_NE(shown.find("That was pester."), std::string::npos) << shown;
        }
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
    }
    unlink(out.c_str());
    rmdir(dir);
}

// At the keys: the learner answers each question and presses the keys; the
// verdict comes from what the run showed. Started with SIGINT ignored, as
// by a shell's trap, the child survives Ctrl+C, and the verdict follows the run.
// Ctrl+\ is not pressed: after 15 s the tour sends SIGQUIT itself.
TEST_F(Tour, PredictionsAreJudgedFromTheRun)
{
    struct Case {
        const char *name;
        std::string command;
        std::vector<std::string> expected;
        bool quit_key;
    };
    const Case cases[] = {
        {"as from a shell",
         "exec '" + tour + "' pester",
         {"Right: the run showed 2) Z: dead, but not reaped (defunct).",
          "Not so: you said 1) it ignores it: the signal is dropped (SIG_IGN); the run showed 2) "
          "it catches it: a handler runs at each one.",
          " Z+   [pester] <defunct>\r\n",
          "1 of 2 predictions matched the run. For the one missed or skipped, read ",
          "pester/pester.cpp and its page, man ", "pester/pester.1.\r\n",
          "(no key came within 15 s: the tour sends SIGQUIT itself, as the key would)",
          "(pester ended by signal 3, SIGQUIT, which ended the parent; its child was dead "
          "already, and went with it"},
         false},
        {"SIGINT ignored",
         "trap '' INT; exec '" + tour + "' pester",
         {"SIGINT is ignored in this tour (started as a background job of a script",
          "Not so: you said 2) Z: dead, but not reaped (defunct); the run showed 3) S: alive, "
          "still sending SIGINT.",
          // S or R, as ps showed it: asleep, or running at that moment.
          "(the child is alive, state ", ": SIGINT is ignored in it, inherited from the tour",
          "(15 s went by, and nothing ended it: SIGINT is ignored in this tour",
          "(pester ended by signal 3, SIGQUIT, which ended both processes)",
          "Your one judged prediction did not match the run. For the 2 missed or skipped, read "},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal("/bin/sh", {"-c", c.command}, this_build());
        ASSERT_TRUE(terminal.wait_for("Your answer (1-3, Enter to skip): ")) << terminal.screen();
        terminal.type("2");
        ASSERT_TRUE(terminal.wait_for("Your answer (1-2, Enter to skip): ")) << terminal.screen();
        // One answer wrong in the first case, none given in the second.
        terminal.type(std::string(c.name) == "SIGINT ignored" ? "\r" : "1");
        ASSERT_TRUE(terminal.wait_for("Now press Ctrl+C yourself.")) << terminal.screen();
        terminal.type(std::string(1, ctrl_c));
        ASSERT_TRUE(terminal.wait_for("Now press Ctrl+\\ yourself.", 30s)) << terminal.screen();
        if (c.quit_key) terminal.type(std::string(1, ctrl_backslash));
        Result result = terminal.wait(40s);
        EXPECT_EQ(result.code(), 0) << result.out;
        for (const std::string &text : c.expected)
            EXPECT_NE(result.out.find(text), std::string::npos) << text << " in:\n" << result.out;
        EXPECT_NE(result.out.find("(pester ended by signal 3, SIGQUIT"), std::string::npos);
        // The parent's caught signals, as grep showed them: SIGINT's bit set
        // (a sanitizer catches others besides).
        size_t caught = result.out.find("\r\nSigCgt:\t");
        ASSERT_NE(caught, std::string::npos) << result.out;
        EXPECT_EQ(std::stoull(result.out.substr(caught + 10, 16), nullptr, 16) >> 1 & 1, 1U)
            << result.out.substr(caught, 27);
        expect_no_shell_report(result.out);
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
    }
}

// As the first process of a pid namespace, selfstop's SIGKILL to itself is
// discarded: it ends with status 0 and both lines come through the pipe,
// and the tour says so, not what SIGKILL would have done.
TEST_F(Tour, TheNarrationFollowsSelfstopAsTheFirstProcessOfANamespace)
{
    Options probe;
    probe.args = {"-c", "unshare -pf true"};
    if (run("/bin/sh", probe).code() != 0) GTEST_SKIP() << "no pid namespace can be made here";
    char dir[] = "/tmp/tour-pid1-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string build = dir;
    ASSERT_EQ(mkdir((build + "/selfstop").c_str(), 0755), 0);
    const std::string wrapper = build + "/selfstop/selfstop";
    write_file(wrapper, "#!/bin/sh\nexec unshare -pf '" + program("selfstop") + "'\n");
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    TerminalOptions options;
    options.env = {"TOUR_BUILD_DIR=" + build, "COLUMNS=0"};
    Terminal terminal(tour, {"selfstop"}, options);
    for (const char *answer : {"1", "3"}) {
        ASSERT_TRUE(terminal.wait_for_count(
            "Your answer (1-3, Enter to skip): ", answer[0] == '1' ? 1 : 2, 15s))
            << terminal.screen();
        terminal.type(answer);
    }
    Result result = terminal.wait(30s);
    unlink(wrapper.c_str());
    rmdir((build + "/selfstop").c_str());
    rmdir(dir);
    EXPECT_EQ(result.code(), 0) << result.out;
    for (const char *text :
         {"(exit status 0: SIGKILL did not end it",
          "Right: the run showed 1) 0: it ran to its end.", "Right: the run showed 3) both.",
          "Here SIGKILL did not end selfstop, so it ran to its "
          "end, and exit() wrote the buffer out.",
          "2 of 2 predictions matched the run.\r\n"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text << " in:\n" << result.out;
    EXPECT_EQ(result.out.find("before anything writes it out"), std::string::npos) << result.out;
    EXPECT_TRUE(left_behind(terminal.pid()).empty());
}

// The learner's Ctrl+C reaches thrice's run as from a shell, pressed once
// or twice; pressed at a question it stops the tour, saying so. A key that
// answers nothing is told which do.
TEST_F(Tour, TheLearnersKeys)
{
    for (int presses : {1, 2}) {
        SCOPED_TRACE(presses);
        Terminal terminal(tour, {"thrice"}, this_build());
        ASSERT_TRUE(terminal.wait_for("Your answer (1-3, Enter to skip): ")) << terminal.screen();
        terminal.type(presses == 1 ? "a" : "7");
        ASSERT_TRUE(
            terminal.wait_for("\r\n(keys 1 to 3 answer, Enter skips)\r\nYour answer "
                              "(1-3, Enter to skip): "))
            << terminal.screen();
        terminal.type("2");
        ASSERT_TRUE(terminal.wait_for_count("Your answer (1-3, Enter to skip): ", 3))
            << terminal.screen();
        terminal.type("3");
        ASSERT_TRUE(terminal.wait_for("Now press Ctrl+C yourself.")) << terminal.screen();
        terminal.type(std::string(presses, ctrl_c));
        Result result = terminal.wait(45s);
        EXPECT_EQ(result.code(), 0) << result.out;
        const std::string &screen = result.out;
        EXPECT_NE(screen.find("Right: the run showed 2) all after the three runs' lines."),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find("(SIGINT ended the first run"), std::string::npos) << screen;
        EXPECT_NE(screen.find(" the run showed 3) two: the second and the third."),
                  std::string::npos)
            << screen;
        EXPECT_EQ(screen.find("(no key came"), std::string::npos) << screen;
        EXPECT_EQ(count_of(screen, "(keys 1 to 3 answer"), 1U) << screen;
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
        EXPECT_TRUE(terminal.modes().c_lflag & ICANON);
    }
    // Ctrl+C at a question: the first says what a second does, and the
    // question goes on; the second leaves, with the score so far and the
    // command that goes on from this part.
    Terminal terminal(tour, {"thrice", "snooze"}, this_build());
    ASSERT_TRUE(terminal.wait_for("Your answer (1-3, Enter to skip): ")) << terminal.screen();
    terminal.type("2");
    ASSERT_TRUE(terminal.wait_for_count("Your answer (1-3, Enter to skip): ", 2))
        << terminal.screen();
    terminal.type(std::string(1, ctrl_c));
    ASSERT_TRUE(
        terminal.wait_for("\r\n(Ctrl+C at a question: press it once more to leave the tour, or "
                          "a key to answer)\r\nYour answer (1-3, Enter to skip): "))
        << terminal.screen();
    terminal.type(std::string(1, ctrl_c));
    Result result = terminal.wait();
    EXPECT_EQ(result.code(), 130);
    EXPECT_NE(result.out.find("(Ctrl+C: SIGINT reached the tour itself, not a program of a "
                              "lesson: the tour stops here, and leaves nothing running. ./tour "
                              "NAME runs one part only.)\r\nYour one judged prediction matched "
                              "the run.\r\nTo go on from this part: "),
              std::string::npos)
        << result.out;
    EXPECT_THAT(result.out, testing::HasSubstr("/tour thrice snooze\r\n")) << result.out;
    EXPECT_TRUE(left_behind(terminal.pid()).empty());
    // The question's one-key mode is undone: the shell gets its lines back.
    EXPECT_TRUE(terminal.modes().c_lflag & ICANON);
}

// At 80 columns the notes are folded at spaces: no line is longer, and no
// word is cut.
TEST_F(Tour, NotesFoldAtTheTerminalsWidth)
{
    TerminalOptions options;
    options.env = {built_here};
    Terminal terminal(tour, {"--watch", "snooze"}, options);
    Result result = terminal.wait();
    EXPECT_EQ(result.code(), 0) << result.out;
    std::string joined;
    for (std::string line : lines_of(result.out)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '\r') line.erase(0, 1);
        EXPECT_LE(line.size(), 80U) << line;
        joined += line + " ";
    }
    EXPECT_NE(joined.find("==== snooze: one message, an alarm in 2 s, and SIGALRM's handler ends "
                          "the process with status 0."),
              std::string::npos)
        << result.out;
}

// Another user's counter, mode 0755 as their umask left it: the tally part
// runs on a /dev/shm of its own, or is skipped, and the object stays as it
// was, byte for byte.
TEST_F(Tour, AnotherUsersCounterIsLeftAlone)
{
    if (!real_root()) GTEST_SKIP() << "needs root, to be two users";
    const uid_t owner = 65534;
    const uid_t learner = 65533;
    Options reach;
    reach.args = {"-c", "test -r '" + tour + "' && test -x '" + program("tally") + "'"};
    reach.uid = learner;
    if (run("/bin/sh", reach).code() != 0)
        GTEST_SKIP() << "another user cannot reach the tour here (a checkout in a 0700 home?)";
    const std::string object = "/dev/shm/demo_mem";
    write_file(object, "XXXXYYYY");
    ASSERT_EQ(chown(object.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(object.c_str(), 0755), 0);
    struct stat before {};
    ASSERT_EQ(stat(object.c_str(), &before), 0);

    // Where no namespace can be made: an unshare that is refused, as on a
    // kernel that allows no user namespace.
    char dir[] = "/tmp/tour-unshare-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string refused = std::string(dir) + "/unshare";
    write_file(refused,
               "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n");
    ASSERT_EQ(chmod(refused.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir, 0755), 0);

    for (bool can_unshare : {true, false}) {
        SCOPED_TRACE(can_unshare ? "a /dev/shm of its own" : "no namespace");
        Options options;
        options.args = {"-c", "exec '" + tour + "' --watch tally"};
        options.env = {built_here};
        if (!can_unshare) options.env.push_back("PATH=" + std::string(dir) + ":/usr/bin:/bin");
        options.uid = learner;
        options.deadline = 60s;
        Result result = run("/bin/sh", options);
        EXPECT_EQ(result.code(), 0) << result.out << result.err;
        EXPECT_NE(result.out.find("The machine's /dev/shm/demo_mem belongs to "), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("(mode 755), and you may not write it"), std::string::npos);
        if (can_unshare) {
            EXPECT_NE(result.out.find("the tally part runs on a /dev/shm of its own"),
                      std::string::npos);
            EXPECT_NE(result.out.find("USE : NOUVELLES VALEURS en memoire : valeur = 2 - "),
                      std::string::npos)
                << result.out;
        } else {
            EXPECT_NE(result.out.find("(Operation not permitted): the tally part is skipped"),
                      std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find("ask nobody to run chmod 666 /dev/shm/demo_mem"),
                      std::string::npos);
            EXPECT_EQ(result.out.find("$ "), std::string::npos) << result.out;
        }
        EXPECT_EQ(result.out.find("Permission denied"), std::string::npos) << result.out;
        EXPECT_EQ(read_file(object), "XXXXYYYY");
        struct stat after {};
        ASSERT_EQ(stat(object.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, owner);
        EXPECT_EQ(after.st_mode & 07777, 0755U);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    unlink(refused.c_str());
    rmdir(dir);
}

// In a French locale bash writes times with a decimal comma; the figure the
// tour computes is right all the same, in English words (LANGUAGE=en) as in
// French ones, where the catalogs were built.
TEST_F(Tour, TheSleepIsTimedInAFrenchLocale)
{
    char dir[] = "/tmp/tour-locale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string locales = dir;
    Options make;
    make.args = {"-c", "localedef -i fr_FR -f UTF-8 '" + locales + "/fr_FR.UTF-8' >/dev/null 2>&1"};
    Result made = run("/bin/sh", make);
    if (made.code() != 0) {
        rmdir(dir);
        GTEST_SKIP() << "no fr_FR locale can be made here (the Debian package locales)";
    }
    const bool french =
        access((build_directory() + "/locale/fr/LC_MESSAGES/procdemo.mo").c_str(), R_OK) == 0;
    const struct {
        const char *language;
        const char *slept;
    } cases[] = {
        {"LANGUAGE=en", "(exit status 0, after 2."},
        {nullptr, "(code de retour 0, après 2."},
    };
    for (const auto &c : cases) {
        if (c.language == nullptr && !french) continue;
        SCOPED_TRACE(c.slept);
        Options options;
        options.args = {"--watch", "snooze"};
        options.env = {built_here, "LOCPATH=" + locales, "LC_ALL=fr_FR.UTF-8"};
        if (c.language != nullptr) options.env.emplace_back(c.language);
        Result result = run(tour, options);
        EXPECT_EQ(result.code(), 0) << result.err;
        EXPECT_THAT(result.out, testing::HasSubstr(c.slept));
    }
    Options remove;
    remove.args = {"-rf", locales};
    run("/bin/rm", remove);
}

// After pester the film draws what strace recorded of it: a lane for the
// parent and one for the child, headed by the pids that ps showed, the
// child's SIGINTs to its parent, the one that ends the child, and the
// child defunct to the end.
TEST_F(Tour, PestersTimelineFollowsItsPart)
{
    Terminal terminal(tour, {"--watch", "pester"}, this_build());
    Result result = terminal.wait(30s);
    const std::string &screen = result.out;
    ASSERT_EQ(result.code(), 0) << screen;
    if (size_t none = screen.find("(no timeline: "); none != std::string::npos)
        GTEST_SKIP() << screen.substr(none, screen.find('\r', none) - none);
    const std::string ps = "$ ps -o pid,ppid,stat,args -p ";
    size_t ps_at = screen.find(ps);
    ASSERT_NE(ps_at, std::string::npos) << screen;
    std::string pids =
        screen.substr(ps_at + ps.size(), screen.find('\r', ps_at) - ps_at - ps.size());
    std::string parent = pids.substr(0, pids.find(','));
    std::string child = pids.substr(pids.find(',') + 1);
    size_t drawn = screen.find("What just happened, from strace's record: ");
    ASSERT_NE(drawn, std::string::npos) << screen;
    EXPECT_GT(drawn, screen.find("Try it: "));
    std::string timeline = screen.substr(drawn, screen.find("That was pester.") - drawn);
    const std::vector<std::string> rows = {
        "\r\ntime +" + parent + " +" + child + "\r\n +pester +pester\r\n",
        "\r\n[0-9.]+ +\\*----->\\* +fork: " + child + "\r\n",
        "\r\n[0-9.]+ +\\*<-----\\* +SIGINT \\(pidfd_send_signal\\)",
        "\r\n[0-9.]+ ---\\+----->\\* +SIGINT from [0-9]+ \\(kill\\): default: ends it\r\n",
        // The child's lane is dotted once strace has seen it die, which may
        // come before or after the parent's SIGINT: the group's SIGINT reaches
        // both, in either order.
        "\r\n[0-9.]+ -->\\* +[|:] +SIGINT from [0-9]+ \\(kill\\): handled\r\n",
        "\r\n[0-9.]+ +\\| +\\* +killed by SIGINT\r\n",
        "\r\n[0-9.]+ -->\\* +: +SIGQUIT from [0-9]+ \\(kill\\): default: ends it\r\n",
        "\r\n[0-9.]+ +\\* +defunct, never reaped\r\n"};
    for (const std::string &row : rows)
        EXPECT_THAT(timeline, testing::ContainsRegex(row)) << timeline;
    EXPECT_TRUE(left_behind(terminal.pid()).empty());
}

// A directory of links to every program of the usual PATH but some, to
// stand for a PATH that has all the tour needs but those; removed with it.
class PathWithout {
  public:
    explicit PathWithout(const std::set<std::string> &left_out)
    {
        char dir[] = "/tmp/tour-path-XXXXXX";
        if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        for (const char *from : {"/usr/local/bin", "/usr/bin", "/bin"}) {
            if (DIR *d = opendir(from)) {
                while (dirent *entry = readdir(d)) {
                    std::string name = entry->d_name;
                    if (name == "." || name == ".." || left_out.count(name) != 0) continue;
                    // The first on PATH wins, as it would.
                    int made = symlink((std::string(from) + "/" + name).c_str(),
                                       (dir_ + "/" + name).c_str());
                    EXPECT_TRUE(made == 0 || errno == EEXIST) << name;
                }
                closedir(d);
            }
        }
    }
    ~PathWithout()
    {
        Options remove;
        remove.args = {"-rf", dir_};
        run("/bin/rm", remove);
    }
    PathWithout(const PathWithout &) = delete;
    PathWithout &operator=(const PathWithout &) = delete;
    [[nodiscard]] std::string path() const { return "PATH=" + dir_; }

  private:
    std::string dir_;
};

// Where it cannot trace, the tour says why in one line after the part, and
// the lesson is as it always was.
TEST_F(Tour, WithoutATracerOneLineSaysWhy)
{
    // A PATH that has all the tour needs, but no strace.
    const PathWithout no_strace({"strace"});
    struct Case {
        const char *why;
        std::string path;
        std::vector<std::string> args;
        std::string env;
        std::string line;  // the line's start
    };
    const Case cases[] = {
        {"no strace",
         tour,
         {"--watch", "snooze"},
         no_strace.path(),
         "(no timeline: cannot trace: strace is not installed (Debian package strace))\r\n"},
        // As under a container's seccomp profile, or kernel.yama.ptrace_scope = 3.
        {"ptrace refused",
         NO_PTRACE,
         {tour, "--watch", "snooze"},
         // A build with LeakSanitizer needs ptrace for its own check.
         "ASAN_OPTIONS=detect_leaks=0",
         "(no timeline: cannot trace: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TerminalOptions options = this_build();
        options.env.push_back(c.env);
        Terminal terminal(c.path, c.args, options);
        Result result = terminal.wait(30s);
        const std::string &screen = result.out;
        EXPECT_EQ(result.code(), 0) << screen;
        EXPECT_NE(screen.find("(exit status 0, after 2."), std::string::npos) << screen;
        size_t line = screen.find("\r\n" + c.line);
        ASSERT_NE(line, std::string::npos) << screen;
        EXPECT_GT(line, screen.find("Try it: "));
        EXPECT_EQ(count_of(screen, "(no timeline"), 1U);
        EXPECT_EQ(screen.find("What just happened"), std::string::npos) << screen;
        expect_no_shell_report(screen);
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
    }
}

// From a folder whose name holds a blank, each command is shown as it must
// be typed: pasted into a shell there, it runs.
TEST_F(Tour, CommandsAreShownAsTheyMustBeTyped)
{
    char dir[] = "/tmp/tour-paste-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string here = dir;
    const std::string build = here + "/my dir";
    ASSERT_EQ(symlink(build_directory().c_str(), build.c_str()), 0);
    Options options;
    options.args = {"-c", "cd '" + here + "' && exec '" + tour + "' laps"};
    options.env = {"TOUR_BUILD_DIR=" + build};
    Result result = run("/bin/sh", options);
    EXPECT_EQ(result.code(), 0) << result.err;
    const std::string typed = "$ 'my dir/laps/laps' x\n";
    EXPECT_NE(result.out.find(typed), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Try it: 'my dir/laps/laps' anything"), std::string::npos);
    Options paste;
    paste.args = {"-c", "cd '" + here + "' && " + typed.substr(2)};
    Result pasted = run("/bin/sh", paste);
    unlink(build.c_str());
    rmdir(dir);
    EXPECT_EQ(pasted.code(), 0) << pasted.err;
    EXPECT_EQ(pasted.out,
              "\nMAIN : Tour de boucle nO 1\n\nMAIN : Tour de boucle nO 2\n\nMAIN : Tour de boucle "
              "nO 3\n");
}

// --- The tour's words in the learner's language ------------------------------

// The pseudo-translation: every line of every text of the template wrapped
// in [[ ]].
const std::string pseudo_catalog = build_directory() + "/pseudo-locale/qps/LC_MESSAGES/procdemo.mo";
std::vector<std::string> in_pseudo()
{
    return language_env("qps", "pseudo-locale");
}
std::vector<std::string> in_french()
{
    return language_env("fr", "locale");
}

// Why the tour cannot speak another language here, or nothing.
std::optional<std::string> no_translation(const std::string &catalog)
{
    Options probe;
    probe.args = {"-c", "command -v gettext.sh && command -v envsubst"};
    if (run("/bin/sh", probe).code() != 0) return "no gettext.sh (the Debian package gettext-base)";
    if (access(catalog.c_str(), R_OK) != 0) return "no catalog " + catalog + " (no msgfmt?)";
    return std::nullopt;
}

// The source files that have words in the template: its "#: FILE" lines.
std::set<std::string> marked_files()
{
    std::set<std::string> files;
    for (const std::string &line :
         lines_of(read_file(std::string(SOURCE_DIR) + "/po/procdemo.pot"))) {
        if (line.rfind("#: ", 0) != 0) continue;
        size_t at = 3;
        while (at < line.size()) {
            size_t end = line.find(' ', at);
            if (end == std::string::npos) end = line.size();
            std::string file = line.substr(at, end - at);
            files.insert(file.substr(0, file.find(':')));
            at = end + 1;
        }
    }
    return files;
}

// What the commands that the tour runs write, not the tour: the six
// programs' messages, and what ls, ps, grep and thrice's shells show.
bool programs_line(const std::string &line)
{
    static const Pattern theirs(
        "^(CREATE|USE|MAIN) : |^\\*\\*\\* Processus [0-9]+ : |^Je (suis le (père|fils)|commence) |"
        "^J'ignore le signal SIGINT |^\\.\\.\\. (puis je|je suis mort)|^p?pid : [0-9]+$|"
        "^ \\.\\.\\. Au suivant \\.\\.\\.$|^-[-rwx]{9} |^ *PID +PPID +STAT +COMMAND$|"
        "^ *[0-9]+ +[0-9]+ +[A-Z][^ ]* +|^Sig(Pnd|Blk|Ign|Cgt):\t[0-9a-f]+$|"
        "^(\\[\\[)?hello from(]])? sh, pid [0-9]+$|^(\\[\\[)?finished(]])?$");
    return theirs.found_in(line);
}

// A timeline's row of lane names: the processes' names (the programs', and
// sh, sleep and cat), cut to the lanes' width.
bool lane_names(const std::string &line)
{
    static const Pattern names([] {
        std::set<std::string> cut;
        std::vector<std::string> names = parts;
        names.insert(names.end(), {"sh", "sleep", "cat"});
        for (const std::string &name : names)
            for (size_t length = 1; length <= name.size(); ++length)
                cut.insert(name.substr(0, length));
        return "^ *((" + alternatives({cut.begin(), cut.end()}) + ")( +|$))+$";
    }());
    return names.found_in(line);
}

// [[ then ]], or [[ and the ellipsis of a timeline row cut to its width.
bool wrapped(const std::string &line)
{
    size_t open = line.find("[[");
    if (open == std::string::npos) return false;
    const std::string cut = "…";
    return line.find("]]", open) != std::string::npos ||
           (line.size() >= cut.size() &&
            line.compare(line.size() - cut.size(), cut.size(), cut) == 0);
}

// The lines of the tour's own words that a run under the pseudo catalog
// left unwrapped, each with whose words they are: "tour" (the machinery),
// a part's name, or "timeline". Each line of the screen (split at line
// feeds and carriage returns, since a note overwrites what a program left
// on its line) is:
// - exempt if it holds no letter (blank lines, od's figures, the lanes),
//   is a command as typed ("$ ..."), or is a line of the programs' own
//   (programs_line), or a timeline's row of lane names;
// - in a timeline, part of a row's wrapped words: from a line with [[ to
//   the line that closes them;
// - the tour's own words, wrapped (wrapped);
// - otherwise unwrapped: the words of the part whose heading came last, or
//   of timeline within what it drew (from the note that names timeline to
//   the next blank line), or of the machinery before the first heading and
//   on the last line (the score).
std::vector<std::pair<std::string, std::string>> unwrapped_lines(const std::string &output)
{
    std::vector<std::string> lines;
    for (const std::string &line : lines_of(output)) {
        size_t at = 0;
        do {
            size_t end = line.find('\r', at);
            if (end == std::string::npos) end = line.size();
            lines.push_back(line.substr(at, end - at));
            at = end + 1;
        } while (at < line.size());
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    std::vector<std::pair<std::string, std::string>> left;
    std::string owner = "tour";
    bool drawn = false;
    size_t open = 0;  // in a timeline's row whose words wrap: its [[ not yet closed
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.empty()) drawn = false;
        // A timeline's row wraps its words under themselves: the lines from
        // its first [[ to its last ]], within the row, are its words.
        static const Pattern row("^ *[0-9]+\\.[0-9]{3} ");
        if (row.found_in(line)) open = 0;
        size_t opened = drawn ? count_of(line, "[[") : 0;
        if (drawn && (open > 0 || opened > 0)) {
            open = std::max(open + opened, count_of(line, "]]")) - count_of(line, "]]");
            continue;
        }
        // The part's name starts its heading, in any language.
        if (line.rfind("==== ", 0) == 0) {
            static const Pattern named("^==== (\\[\\[)?([a-z]+)");
            auto name = named.search(line);
            owner = name ? (*name)[2] : "tour (a heading)";
        }
        static const Pattern letter("[A-Za-z]");
        if (!letter.found_in(line) || line.rfind("$ ", 0) == 0) continue;
        if (wrapped(line)) {
            if (line.find("/timeline/timeline") != std::string::npos) drawn = true;
            continue;
        }
        if (programs_line(line) || (drawn && lane_names(line))) continue;
        left.emplace_back(drawn ? "timeline" : i + 1 == lines.size() ? "tour" : owner, line);
    }
    return left;
}

// Every unwrapped line of words whose source file is marked (the
// machinery's always) fails; those of a part or of timeline whose words are
// not marked yet are listed, to be seen.
void expect_all_wrapped(const std::string &output)
{
    const std::set<std::string> marked = marked_files();
    std::string unmarked;
    for (const auto &[owner, line] : unwrapped_lines(output)) {
        std::string file = owner == "timeline" ? "timeline/timeline.cpp" : owner + "/tour.bash";
        if (owner.rfind("tour", 0) == 0 || marked.count(file) != 0)
            ADD_FAILURE() << "not through gettext (" << owner << "): " << line;
        else
            unmarked += "  (" + owner + ") " + line + "\n";
    }
    if (!unmarked.empty())
        std::printf("Unwrapped, from files with no words in the template yet:\n%s",
                    unmarked.c_str());
}

// Under the pseudo-translation, every line of the tour's own words comes
// out wrapped: the whole film, redirected to a file and at a terminal; at a
// terminal with the output redirected, where the tour says why; where it
// cannot trace; and its usage.
TEST_F(Tour, UnderThePseudoTranslationEveryLineOfItsWordsIsWrapped)
{
    if (auto why = no_translation(pseudo_catalog)) GTEST_SKIP() << *why;
    std::vector<std::string> env = in_pseudo();
    env.insert(env.end(), {built_here, "COLUMNS=0"});
    {
        SCOPED_TRACE("into a file");
        Options options;
        options.args = {"--watch"};
        options.env = env;
        options.out = Output::File;
        options.deadline = 60s;
        Child child(tour, options);
        Result result = child.finish();
        EXPECT_EQ(result.code(), 0) << result.err;
        EXPECT_EQ(result.err, "");
        expect_all_wrapped(result.out);
        EXPECT_EQ(count_of(result.out, "\n[[Try it: "), parts.size()) << result.out;
        EXPECT_TRUE(left_behind(child.pid()).empty());
    }
    TerminalOptions options;
    options.env = env;
    {
        SCOPED_TRACE("at a terminal");
        Terminal terminal(tour, {"--watch"}, options);
        Result result = terminal.wait(60s);
        EXPECT_EQ(result.code(), 0) << result.out;
        expect_all_wrapped(result.out);
        EXPECT_EQ(count_of(result.out, "\r\n[[Try it: "), parts.size()) << result.out;
        EXPECT_THAT(result.out,
                    testing::HasSubstr("\r\n[[That was [[" + said(parts) + "]]. Read "));
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
    }
    {
        SCOPED_TRACE("at a terminal, into a file");
        char dir[] = "/tmp/tour-pseudo-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string out = std::string(dir) + "/out.txt";
        Terminal terminal("/bin/sh", {"-c", "exec '" + tour + "' laps > '" + out + "'"}, options);
        Result result = terminal.wait(30s);
        std::string shown = read_file(out);
        unlink(out.c_str());
        rmdir(dir);
        EXPECT_EQ(result.code(), 0) << shown;
        expect_all_wrapped(shown);
        EXPECT_THAT(shown, testing::StartsWith("[[The tour's output is not the terminal"));
    }
    {
        SCOPED_TRACE("no strace");
        const PathWithout no_strace({"strace"});
        options.env.push_back(no_strace.path());
        Terminal terminal(tour, {"--watch", "snooze"}, options);
        Result result = terminal.wait(30s);
        EXPECT_EQ(result.code(), 0) << result.out;
        expect_all_wrapped(result.out);
        EXPECT_THAT(result.out, testing::HasSubstr("\r\n[[(no timeline: "));
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
    }
    Options wrong;
    wrong.args = {"nope"};
    wrong.env = env;
    Result usage = run(tour, wrong);
    EXPECT_EQ(usage.code(), 2);
    EXPECT_EQ(usage.err, "[[usage: ./tour [--watch] [NAME... | --from NAME], NAME: " +
                             alternatives(parts) + "]]\n");
}

// In French, at the keys: the question's prompt, the verdict and the score
// in French; the programs' lines as they always are.
TEST_F(Tour, InFrenchTheTourSpeaksFrenchAndTheProgramsAsEver)
{
    if (auto why = no_translation(build_directory() + "/locale/fr/LC_MESSAGES/procdemo.mo"))
        GTEST_SKIP() << *why;
    struct Case {
        const char *answer;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"3",
         {"\r\nExact\u00a0: l'exécution a montré 3) ",
          "\r\nVotre seule prédiction jugée a été confirmée par l'exécution.\r\n"}},
        {"1",
         {"\r\nNon\u00a0: vous aviez répondu 1) ", "\u202f; l'exécution a montré 3) ",
          "\r\nVotre seule prédiction jugée n'a pas été confirmée par l'exécution. Pour celle "
          "qui a été manquée ou passée, lisez ",
          "/laps/laps.cpp et sa page de manuel, man ", "/man/fr/laps.1.\r\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        TerminalOptions options = this_build();
        for (const std::string &variable : in_french())
            options.env.push_back(variable);
        Terminal terminal(tour, {"laps"}, options);
        ASSERT_TRUE(terminal.wait_for("Votre réponse (1-3, Entrée pour passer)\u00a0: "))
            << terminal.screen();
        terminal.type(c.answer);
        Result result = terminal.wait(30s);
        EXPECT_EQ(result.code(), 0) << result.out;
        EXPECT_THAT(result.out,
                    testing::StartsWith("Avant chaque moment clé, la visite vous demande ce que "
                                        "vous prévoyez\u00a0: tapez le numéro de votre choix, ou "
                                        "Entrée pour passer\u202f; "));
        EXPECT_THAT(result.out, testing::HasSubstr("Votre réponse (1-3, Entrée pour "
                                                   "passer)\u00a0: " +
                                                   std::string(c.answer) + "\r\n"));
        for (const std::string &text : c.expected)
            EXPECT_THAT(result.out, testing::HasSubstr(text)) << result.out;
        EXPECT_THAT(result.out,
                    testing::HasSubstr("\r\n\r\nMAIN : Tour de boucle nO 1\r\n\r\nMAIN : Tour de "
                                       "boucle nO 2\r\n\r\nMAIN : Tour de boucle nO 3\r\n"));
        EXPECT_THAT(result.out, testing::HasSubstr("\r\nEssayez\u00a0: "));
        EXPECT_TRUE(left_behind(terminal.pid()).empty());
    }
}

// Where gettext-base is missing, the tour speaks English, as ever, though
// the locale asks for French and the catalog is there.
TEST_F(Tour, WithoutGettextItSpeaksEnglish)
{
    const PathWithout no_gettext({"gettext.sh", "gettext", "ngettext", "envsubst"});
    std::vector<std::string> env = in_french();
    env.insert(env.end(), {built_here, "COLUMNS=0", no_gettext.path()});
    TerminalOptions options;
    options.env = env;
    Terminal terminal(tour, {"laps"}, options);
    ASSERT_TRUE(terminal.wait_for("\r\nYour answer (1-3, Enter to skip): ")) << terminal.screen();
    terminal.type("1");
    Result result = terminal.wait(30s);
    EXPECT_EQ(result.code(), 0) << result.out;
    for (const char *text :
         {"Before each telling moment the tour asks what you expect: ", "\r\nNot so: you said 1) ",
          "\r\nTry it: ",
          "\r\nYour one judged prediction did not match the run. For the one missed or skipped, "
          "read ",
          "/laps/laps.cpp and its page, man ", "/laps/laps.1.\r\n"})
        EXPECT_THAT(result.out, testing::HasSubstr(text)) << result.out;
    EXPECT_TRUE(left_behind(terminal.pid()).empty());

    Options options_wrong;
    options_wrong.args = {"nope"};
    options_wrong.env = env;
    Result usage = run(tour, options_wrong);
    EXPECT_EQ(usage.code(), 2);
    EXPECT_EQ(usage.err, "usage: ./tour [--watch] [NAME... | --from NAME], NAME: " +
                             alternatives(parts) + "\n");
    Options film;
    film.args = {"--watch", "laps"};
    film.env = env;
    Result watched = run(tour, film);
    EXPECT_EQ(watched.code(), 0) << watched.err;
    EXPECT_THAT(watched.out, testing::HasSubstr("\n\nThat was laps. Read the sources in each "
                                                "directory, and the pages: man "));
    EXPECT_THAT(watched.out, testing::EndsWith("/laps/laps.1\n"));
}

// The characters of a line of UTF-8, not its bytes.
size_t characters(const std::string &line)
{
    return static_cast<size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The notes' lines as the screen shows them, without the \r of each end
// and of the start of a note.
std::vector<std::string> screen_lines(const std::string &screen)
{
    std::vector<std::string> lines;
    for (std::string line : lines_of(screen)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '\r') line.erase(0, 1);
        lines.push_back(line);
    }
    return lines;
}

// In French at 60 columns, a line with accented letters holds 60 of them,
// not 60 bytes: the notes fold at their characters, and no word is cut. A
// command shown as typed is never folded.
TEST_F(Tour, InFrenchNotesFoldAtTheirCharacters)
{
    if (auto why = no_translation(build_directory() + "/locale/fr/LC_MESSAGES/procdemo.mo"))
        GTEST_SKIP() << *why;
    TerminalOptions options;
    options.env = in_french();
    options.env.push_back(built_here);
    options.columns = 60;
    Terminal terminal(tour, {"--watch", "snooze", "selfstop", "laps"}, options);
    Result result = terminal.wait(30s);
    EXPECT_EQ(result.code(), 0) << result.out;
    std::string joined;
    bool fuller = false;
    for (const std::string &line : screen_lines(result.out)) {
        if (line.starts_with("$ ")) continue;
        EXPECT_LE(characters(line), 60U) << line;
        fuller = fuller || (line.size() > 60 && characters(line) <= 60);
        joined += line + " ";
    }
    // Some line is longer than 60 in bytes: folding at bytes would have cut
    // it earlier.
    EXPECT_TRUE(fuller) << result.out;
    EXPECT_NE(joined.find("==== laps\u00a0: trois tours numérotés de la boucle principale."),
              std::string::npos)
        << result.out;
}

// The width is the terminal's at each note: made narrower while the tour
// runs, the notes after fold at the new width.
TEST_F(Tour, ResizedTheNotesFollow)
{
    TerminalOptions options;
    options.env = {built_here};
    Terminal terminal(tour, {"--watch", "laps", "snooze"}, options);
    ASSERT_TRUE(terminal.wait_for("MAIN : Tour de boucle nO 3")) << terminal.screen();
    terminal.resize(40);
    Result result = terminal.wait(30s);
    EXPECT_EQ(result.code(), 0) << result.out;
    size_t snooze = result.out.find("==== snooze");
    ASSERT_NE(snooze, std::string::npos) << result.out;
    for (const std::string &line : screen_lines(result.out.substr(snooze)))
        if (!line.starts_with("$ ") && !line.starts_with("*** Processus")) {
            EXPECT_LE(characters(line), 40U) << line;
        }
}

// Asked for French where the locale is missing, the tour says so in one
// line, in English, with the command that makes the locale.
TEST_F(Tour, AMissingLocaleIsSaidInOneLine)
{
    Options options;
    options.env = {built_here,  "COLUMNS=0",        "LC_ALL=",
                   "LANGUAGE=", "LANG=fr_FR.UTF-8", "LOCPATH=/nonexistent"};
    options.args = {"--watch", "laps"};
    Result result = run(tour, options);
    EXPECT_EQ(result.code(), 0) << result.err;
    EXPECT_THAT(result.err,
                testing::HasSubstr("tour: your locale asks for fr, but the words stay English: the "
                                   "locale fr_FR.UTF-8 is not installed here; to make it, as root: "
                                   "localedef -i fr_FR -f UTF-8 fr_FR.UTF-8\n"));
    EXPECT_THAT(result.out, testing::HasSubstr("==== laps: three numbered laps"));
}

}  // namespace
}  // namespace demo
