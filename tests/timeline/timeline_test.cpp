// timeline: strace's logs of real runs read back, and the tool run live, as
// a learner runs it, at a terminal, on the four signalling programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "chart.h"
#include "language.h"
#include "process.h"
#include "terminal.h"
#include "trace.h"

namespace demo {
namespace {

std::string log_of(const std::string &name)
{
    return read_file(std::string(LOG_DIR) + "/" + name + ".log");
}

// The rows' words, in order.
std::vector<std::string> labels(const timeline::Chart &chart)
{
    std::vector<std::string> out;
    for (const timeline::Row &row : chart.rows)
        out.push_back(row.label + (row.count > 1 ? " x" + std::to_string(row.count) : ""));
    return out;
}

// `wanted` appear among `rows` in this order, others between them allowed;
// one that ends with a blank or "*" is the start of a row ("fork: " and a
// pid; "SIGCONT (kill)*", alone or with what became of it on the same row).
testing::AssertionResult in_order(const std::vector<std::string> &rows,
                                  const std::vector<std::string> &wanted)
{
    size_t at = 0;
    for (const std::string &want : wanted) {
        auto matches = [&](const std::string &row) {
            if (want.ends_with('*')) return row.starts_with(want.substr(0, want.size() - 1));
            return want.ends_with(' ') ? row.starts_with(want) : row == want;
        };
        while (at < rows.size() && !matches(rows[at]))
            ++at;
        if (at == rows.size()) {
            std::string all;
            for (const std::string &row : rows)
                all += "\n  " + row;
            return testing::AssertionFailure() << "no row \"" << want << "\" in order in:" << all;
        }
        ++at;
    }
    return testing::AssertionSuccess();
}

struct Recorded {
    const char *program;
    size_t processes;
    int status;  // as the shell gives it
    std::vector<std::string> rows;
};

// What each run showed; the same on both releases, whose logs differ in
// details (fork's blocking of every signal since glibc 2.34, clone3 in
// place of clone, the split of calls left unfinished).
const std::vector<Recorded> recorded = {
    {"pester",
     2,
     128 + SIGQUIT,
     {"exec pester", "blocks SIGINT", "fork: CHILD", "unblocks SIGINT", "handler for SIGINT",
      "unblocks SIGINT", "SIGINT (pidfd_send_signal): handled x4",
      "SIGINT from the terminal (Ctrl+C): default: ends it", "killed by SIGINT",
      "SIGINT from the terminal (Ctrl+C): handled", "SIGCHLD (child CHILD): default: ignored",
      "SIGQUIT from the terminal (Ctrl+\\): default: ends it", "killed by SIGQUIT, no core dumped",
      "defunct, never reaped"}},
    {"snooze",
     1,
     0,
     {"exec snooze", "blocks SIGALRM", "handler for SIGALRM", "alarm(2): SIGALRM in 2 s",
      "sigsuspend: waits, letting in SIGALRM", "SIGALRM from the alarm timer: handled",
      "exits with status 0"}},
    {"selfstop",
     1,
     128 + SIGKILL,
     {"exec selfstop", "SIGKILL to itself (kill)", "killed by SIGKILL"}},
    // thrice 'sleep 1', Ctrl+C in the second run: it reaches the three
    // processes in the terminal's group at once, in no fixed order. The
    // sleep dies of it, the shell passes it on by killing itself with it.
    {"thrice",
     7,
     0,
     {"exec thrice", "ignores SIGINT, SIGQUIT", "blocks SIGCHLD", "fork: CHILD",
      "default action for SIGINT, SIGQUIT", "exec sh", "waits for CHILD", "exec sleep",
      "exits with status 0", "reaps CHILD", "SIGINT from the terminal (Ctrl+C): ignored",
      "SIGINT to itself (tgkill): default: ends it", "killed by SIGINT", "reaps CHILD",
      "exits with status 0", "reaps CHILD", "exits with status 0"}},
};

// The child's pid in a row, as CHILD.
std::string without_pids(std::string row, const timeline::Trace &trace)
{
    for (const timeline::Process &p : trace.processes) {
        if (p.pid == trace.processes.front().pid) continue;
        std::string pid = std::to_string(p.pid);
        for (size_t at = row.find(pid); at != std::string::npos; at = row.find(pid, at))
            row.replace(at, pid.size(), "CHILD");
    }
    return row;
}

// The rows of a trace's chart, each without its children's pids.
std::vector<std::string> rows_without_pids(const timeline::Trace &trace)
{
    std::vector<std::string> rows;
    for (const std::string &row : labels(timeline::chart(trace)))
        rows.push_back(without_pids(row, trace));
    return rows;
}

TEST(TimelineParser, RecordedRunsReadTheSameOnTheOldestAndNewestStrace)
{
    for (const char *release : {"bullseye", "trixie"}) {
        for (const Recorded &run : recorded) {
            SCOPED_TRACE(std::string(release) + " " + run.program);
            timeline::Trace trace =
                timeline::parse(log_of(std::string(release) + "-" + run.program));
            ASSERT_EQ(trace.processes.size(), run.processes);
            const timeline::Process &command = trace.processes.front();
            EXPECT_EQ(command.name, run.program);
            EXPECT_EQ(command.parent, 0);
            int status = command.signal ? 128 + command.signal : command.exit_status;
            EXPECT_EQ(status, run.status);
            for (const timeline::Process &p : trace.processes) {
                if (&p != &command) {
                    EXPECT_NE(p.parent, 0) << p.pid << " has a traced parent";
                }
                EXPECT_GE(p.end, p.start) << p.pid << " ended";
            }

            std::vector<std::string> rows = rows_without_pids(trace);
            EXPECT_TRUE(in_order(rows, run.rows));
            if (std::string(run.program) == "thrice") {
                EXPECT_EQ(std::count(rows.begin(), rows.end(), "killed by SIGINT"), 2)
                    << "the second run's sleep and its shell";
                // Ctrl+C, ignored, made the kernel take thrice's wait up
                // again (ERESTARTSYS): still one wait a run.
                EXPECT_EQ(std::count(rows.begin(), rows.end(), "waits for CHILD"), 3);
            }
        }
    }
}

// What the record says happened, scene by scene of signal_facts: the rows
// that must come in this order, and words no row may hold.
struct Fact {
    const char *scene;
    std::vector<std::string> rows;
    std::vector<std::string> never = {};     // "$" at the end: the whole row
    std::vector<std::string> anywhere = {};  // in no fixed order with the others
    size_t real_time = 0;                    // real-time signals delivered, each sending's own
};

const std::vector<Fact> facts = {
    // Real-time signals named as kill -l names them, each sending delivered.
    {"real-time",
     {"handler for SIGRTMIN, SIGRTMAX", "blocks SIGRTMIN, SIGRTMAX",
      "fork: ", "unblocks SIGRTMIN, SIGRTMAX", "SIGRTMIN arrives: handled"},
     {"SIGRTMIN+2", "SIGRTMAX-", "SIGINT"},
     {},
     4},
    // The kernel reaps the child as it ends: no zombie, and the wait that
    // blocked until then reaps nothing: it fails, no child left.
    {"ignored",
     {"ignores SIGCHLD", "fork: ", "waits for a child", "exits with status 1",
      "CHILD reaped by the kernel as it ends: SIGCHLD ignored", "wait: no child left (ECHILD)",
      "exits with status 0"},
     {"defunct", "reaps ", "SIGCHLD ("}},
    {"nocldwait",
     {"handler for SIGCHLD", "fork: ", "waits for a child", "exits with status 1",
      "CHILD reaped by the kernel as it ends: SA_NOCLDWAIT", "wait: no child left (ECHILD)",
      "exits with status 0"},
     {"defunct", "reaps "},
     {"SIGCHLD (child CHILD): handled"}},
    // A stop and a continue reported by the waits, not reaps.
    {"stop",
     {"fork: ", "SIGSTOP (kill): default: stops it", "stopped by SIGSTOP",
      "wait: CHILD stopped by SIGSTOP", "SIGCONT (kill)*", "continues", "wait: CHILD continued",
      "SIGTERM (kill): default: ends it", "killed by SIGTERM", "reaps CHILD"},
     {"never reaped", "core"},
     {"SIGCHLD (child CHILD stopped): default: ignored",
      "SIGCHLD (child CHILD continued): default: ignored",
      "SIGCHLD (child CHILD): default: ignored"}},
    // Polls with WNOHANG and a wait for a child already ended never wait.
    {"no-waiting",
     {"fork: ", "exits with status 7", "reaps CHILD", "fork: ", "exits with status 8",
      "reaps CHILD"},
     {"waits for"}},
    // The kernel's SIGPIPE, after the write that failed, is no kill.
    {"pipe",
     {"SIGPIPE from the kernel (a write to a pipe no one reads): default: ends it",
      "killed by SIGPIPE"},
     {"(kill)", "to itself"}},
    // A fault, and a file grown past its limit: the kernel's signals.
    {"segv",
     {"SIGSEGV from the kernel (a bad memory access): default: ends it",
      "killed by SIGSEGV, no core dumped"},
     {"(kill)", "to itself"}},
    {"xfsz",
     {"SIGXFSZ from the kernel (a file grown past its limit): default: ends it",
      "killed by SIGXFSZ, no core dumped"},
     {"(kill)", "to itself"}},
    // A mask per thread; a signal to the process taken by the thread that
    // lets it in, and one to a thread alone.
    {"threads",
     {"handler for SIGUSR1, SIGUSR2", "blocks SIGUSR1", "starts thread ",
      "thread CHILD: unblocks SIGUSR1", "SIGUSR1 to itself (kill): handled, in thread CHILD",
      "SIGUSR2 to itself (tgkill to thread CHILD): handled, in thread CHILD", "thread CHILD ends",
      "exits with status 0"},
     {"fork", "reaps", "defunct"}},
    // SA_RESETHAND: handled once, then the default action.
    {"resethand",
     {"handler for SIGUSR1 (once)", "SIGUSR1 to itself (kill): handled",
      "SIGUSR1 to itself (kill): default: ends it", "killed by SIGUSR1"}},
    // exec puts back the default of a handled signal, not of an ignored one.
    {"exec",
     {"handler for SIGUSR1", "ignores SIGUSR2", "exec signal_facts",
      "SIGUSR2 to itself (kill): ignored", "SIGUSR1 to itself (kill): default: ends it",
      "killed by SIGUSR1"},
     {"handled"}},
    // The program's own blocking of every signal is drawn; the C library's
    // around the fork is not.
    {"block-all",
     {"blocks all signals", "unblocks all signals", "fork: ", "reaps CHILD"},
     {"SIGRTMIN", "signal 32"}},
    // Lines counted from the bytes written, whole across writes.
    {"writes",
     {"> one", "> two", "> three, no line feed", "exits with status 0"},
     {"> tw$", "> o$"}},
};

// The rows of a trace, pids other than the command's as CHILD, the threads' too.
std::vector<std::string> fact_rows(const timeline::Trace &trace)
{
    std::vector<std::string> rows;
    for (const std::string &row : labels(timeline::chart(trace, {true}))) {
        std::string r = without_pids(row, trace);
        for (const timeline::Event &e : trace.events) {
            const auto *thread = std::get_if<timeline::Thread>(&e.what);
            if (!thread) continue;
            std::string tid = std::to_string(thread->tid);
            for (size_t at = r.find(tid); at != std::string::npos; at = r.find(tid, at))
                r.replace(at, tid.size(), "CHILD");
        }
        rows.push_back(r);
    }
    return rows;
}

void expect_fact(const Fact &fact, const std::vector<std::string> &rows)
{
    EXPECT_TRUE(in_order(rows, fact.rows));
    for (const std::string &want : fact.anywhere)
        EXPECT_TRUE(in_order(rows, {want}));
    for (const std::string &row : rows) {
        for (const std::string &word : fact.never) {
            bool whole = word.ends_with('$');
            bool found = whole ? row == word.substr(0, word.size() - 1)
                               : row.find(word) != std::string::npos;
            EXPECT_FALSE(found) << "\"" << word << "\" in: " << row;
        }
    }
}

void expect_real_time(const Fact &fact, const timeline::Trace &trace)
{
    size_t sent = 0;
    size_t delivered = 0;
    for (const timeline::Event &e : trace.events) {
        const auto *send = std::get_if<timeline::Send>(&e.what);
        const auto *deliver = std::get_if<timeline::Deliver>(&e.what);
        sent += send && send->signal >= 34 ? 1 : 0;
        delivered += deliver && deliver->signal >= 34 ? 1 : 0;
    }
    EXPECT_EQ(sent, fact.real_time);
    EXPECT_EQ(delivered, fact.real_time);
}

TEST(TimelineParser, FactsOfTheRecordOnTheOldestAndNewestStrace)
{
    for (const char *release : {"bullseye", "trixie"}) {
        for (const Fact &fact : facts) {
            SCOPED_TRACE(std::string(release) + " " + fact.scene);
            timeline::Trace trace =
                timeline::parse(log_of(std::string(release) + "-facts-" + fact.scene));
            ASSERT_FALSE(trace.processes.empty());
            expect_fact(fact, fact_rows(trace));
            expect_real_time(fact, trace);
        }
    }
}

// Waits and stops as the program made them, from the lines strace 6.1
// wrote: a wait that a signal broke off is the same wait where the kernel
// takes it up again (the signal ignored, or its handler set SA_RESTART,
// whatever the handler calls), and a new one where the handler had no
// SA_RESTART and the program called it again after EINTR; a process that
// stops itself stops once, and never goes on before; a wait after a
// continue blocks all the same.
TEST(TimelineParser, WaitsAndStopsAsTheProgramMadeThem)
{
    const std::string start =
        "100 1798742036.060038 execve(\"./waits\", [\"./waits\"], 0x7ffd53ae85a8 /* 51 vars */) = "
        "0\n";
    const std::string fork =
        "100 1798742036.063672 clone(child_stack=NULL, "
        "flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|"
        "SIGCHLD, child_tidptr=0x7f73593b9a10) = 101\n";
    const std::string broken_off =
        "100 1798742036.063947 wait4(101,  <unfinished ...>\n"
        "101 1798742036.264315 kill(100, SIGUSR1) = 0\n"
        "100 1798742036.264448 <... wait4 resumed>0x7ffd0b70fc5c, 0, NULL) = ? ERESTARTSYS (To be "
        "restarted if SA_RESTART is set)\n"
        "100 1798742036.264504 --- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_USER, si_pid=101, "
        "si_uid=0} ---\n";
    const std::string waits_again =
        "100 1798742036.264600 wait4(101,  <unfinished ...>\n"
        "101 1798742036.564669 exit_group(4)   = ?\n"
        "101 1798742036.564879 +++ exited with 4 +++\n"
        "100 1798742036.564956 <... wait4 resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 4}], 0, "
        "NULL) = 101\n"
        "100 1798742036.566001 +++ exited with 0 +++\n";
    auto handler = [](const char *flags) {
        return "100 1798742036.063536 rt_sigaction(SIGUSR1, {sa_handler=0x560d97db51e9, "
               "sa_mask=[], "
               "sa_flags=" +
               std::string(flags) + ", sa_restorer=0x7f73593f8050}, NULL, 8) = 0\n";
    };
    const std::string in_handler = "100 1798742036.264550 write(1, \"in handler\\n\", 11) = 11\n";
    const std::string stops_itself =
        "100 1798742037.247812 wait4(101,  <unfinished ...>\n"
        "101 1798742037.247968 tgkill(101, 101, SIGSTOP) = 0\n"
        "101 1798742037.248072 --- SIGSTOP {si_signo=SIGSTOP, si_code=SI_TKILL, si_pid=101, "
        "si_uid=0} ---\n"
        "101 1798742037.248125 --- stopped by SIGSTOP ---\n"
        "100 1798742037.248164 <... wait4 resumed>[{WIFSTOPPED(s) && WSTOPSIG(s) == SIGSTOP}], "
        "WSTOPPED, "
        "NULL) = 101\n"
        "100 1798742037.248240 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_STOPPED, si_pid=101, "
        "si_uid=0, si_status=SIGSTOP, si_utime=0, si_stime=0} ---\n"
        "100 1798742037.449215 kill(101, SIGCONT) = 0\n"
        "100 1798742037.449385 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_CONTINUED, si_pid=101, "
        "si_uid=0, si_status=SIGCONT, si_utime=0, si_stime=0} ---\n"
        "101 1798742037.449407 --- SIGCONT {si_signo=SIGCONT, si_code=SI_USER, si_pid=100, "
        "si_uid=0} ---\n"
        "100 1798742037.449425 wait4(101,  <unfinished ...>\n"
        "101 1798742037.549909 exit_group(0)   = ?\n"
        "101 1798742037.550121 +++ exited with 0 +++\n"
        "100 1798742037.550182 <... wait4 resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, "
        "NULL) = 101\n"
        "100 1798742037.550662 +++ exited with 0 +++\n";
    struct Case {
        const char *what;
        std::string log;
        std::vector<std::string> rows;
        long waits;
    };
    const std::vector<Case> cases = {
        {"SIGUSR1 ignored",
         start +
             "100 1798742036.063536 rt_sigaction(SIGUSR1, {sa_handler=SIG_IGN, "
             "sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f73593f8050}, "
             "NULL, 8) = 0\n" +
             fork + broken_off + waits_again,
         {"waits for CHILD", "SIGUSR1 (kill): ignored", "reaps CHILD"},
         1},
        {"SA_RESTART, its handler writing",
         start + handler("SA_RESTORER|SA_RESTART") + fork + broken_off + in_handler + waits_again,
         {"waits for CHILD", "SIGUSR1 (kill): handled", "reaps CHILD"},
         1},
        {"SA_RESTART, its handler sending itself a signal handled without",
         start + handler("SA_RESTORER|SA_RESTART") +
             "100 1798742036.063540 rt_sigaction(SIGUSR2, {sa_handler=0x560d97db5200, "
             "sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f73593f8050}, NULL, 8) = 0\n" +
             fork + broken_off +
             "100 1798742036.264530 kill(100, SIGUSR2) = 0\n"
             "100 1798742036.264540 --- SIGUSR2 {si_signo=SIGUSR2, si_code=SI_USER, si_pid=100, "
             "si_uid=0} ---\n" +
             waits_again,
         {"waits for CHILD", "SIGUSR1 (kill): handled", "SIGUSR2 to itself (kill): handled",
          "reaps CHILD"},
         1},
        {"no SA_RESTART, the wait called again",
         start + handler("SA_RESTORER") + fork + broken_off + waits_again,
         {"waits for CHILD", "SIGUSR1 (kill): handled", "waits for CHILD", "reaps CHILD"},
         2},
        {"broken off on one line, SIGALRM ignored",
         start +
             "100 1798742036.063536 rt_sigaction(SIGALRM, {sa_handler=SIG_IGN, sa_mask=[ALRM], "
             "sa_flags=SA_RESTORER|SA_RESTART, sa_restorer=0x7f73593f8050}, NULL, 8) = 0\n" +
             fork +
             "100 1798742036.063800 alarm(1) = 0\n"
             "100 1798742036.063947 wait4(101, NULL, 0, NULL) = ? ERESTARTSYS (To be "
             "restarted if SA_RESTART is set)\n"
             "100 1798742036.264504 --- SIGALRM {si_signo=SIGALRM, si_code=SI_KERNEL} ---\n" +
             waits_again,
         {"waits for CHILD", "SIGALRM from the alarm timer: ignored", "reaps CHILD"},
         1},
        {"a child that stops itself",
         start + fork + stops_itself,
         {"waits for CHILD", "SIGSTOP to itself (tgkill): default: stops it", "stopped by SIGSTOP",
          "wait: CHILD stopped by SIGSTOP", "SIGCONT (kill)*", "continues", "waits for CHILD",
          "reaps CHILD"},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        timeline::Trace trace = timeline::parse(c.log);
        std::vector<std::string> rows = rows_without_pids(trace);
        EXPECT_TRUE(in_order(rows, c.rows));
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "waits for CHILD"), c.waits);
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "continues"), c.rows.size() > 4 ? 1 : 0);
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "stopped by SIGSTOP"),
                  c.rows.size() > 4 ? 1 : 0);
    }
}

// What a process inherited and set lasts its whole life, and no longer: past
// strace's "superseded by execve" (a thread's exec; the process runs on),
// into a new process that takes a reaped one's pid, and where a wait that
// reaps it is read before its end. A log that has a process reap itself
// makes no sense, but is read without fault.
TEST(TimelineParser, WhatAProcessKeepsLastsItsLife)
{
    const std::string start =
        "100 1700000000.000000 execve(\"/bin/p\", [\"p\"], 0x7ffc00000000 /* 1 vars */) = 0\n";
    const std::string ignores =
        "100 1700000000.000100 rt_sigaction(SIGUSR1, {sa_handler=SIG_IGN, sa_mask=[], "
        "sa_flags=SA_RESTORER, sa_restorer=0x7f0000000000}, NULL, 8) = 0\n";
    auto fork = [](const char *time) {
        return "100 1700000000." + std::string(time) +
               " clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, "
               "child_tidptr=0x7f0000000a10) = 200\n";
    };
    const std::string kills_itself =
        "200 1700000000.000800 kill(200, SIGUSR1) = 0\n"
        "200 1700000000.000900 --- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_USER, si_pid=200, "
        "si_uid=0} ---\n";
    const std::string ends_reaped =
        "200 1700000000.001000 exit_group(0)   = ?\n"
        "200 1700000000.001100 +++ exited with 0 +++\n"
        "100 1700000000.001200 <... wait4 resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, "
        "NULL) = 200\n"
        "100 1700000000.001400 +++ exited with 0 +++\n";
    const std::string first_life =
        "200 1700000000.000300 exit_group(0)   = ?\n"
        "200 1700000000.000400 +++ exited with 0 +++\n"
        "100 1700000000.000500 wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = "
        "200\n";
    struct Case {
        const char *what;
        std::string log;
        std::vector<std::string> rows;
        long waits;  // rows "waits for a child"
    };
    const std::vector<Case> cases = {
        {"a thread's exec",
         start + ignores + fork("000200") +
             "200 1700000000.000300 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|"
             "CLONE_THREAD|CLONE_SYSVSEM, exit_signal=0}, 88) = 201\n"
             "201 1700000000.000400 execve(\"/bin/sh\", [\"sh\"], 0x7ffd00000000 /* 1 vars */ "
             "<pid changed to 200 ...>\n"
             "200 1700000000.000500 +++ superseded by execve in pid 201 +++\n"
             "200 1700000000.000600 <... execve resumed>) = 0\n"
             "100 1700000000.000700 wait4(200,  <unfinished ...>\n" +
             kills_itself + ends_reaped,
         {"ignores SIGUSR1", "waits for CHILD", "SIGUSR1 to itself (kill): ignored", "reaps CHILD"},
         0},
        {"a pid taken again, waited for before its end",
         start + ignores + fork("000200") + first_life + fork("000600") +
             "100 1700000000.000700 wait4(-1,  <unfinished ...>\n" + kills_itself + ends_reaped,
         {"reaps CHILD", "waits for a child", "SIGUSR1 to itself (kill): ignored", "reaps CHILD"},
         1},
        {"a pid taken again, ended before its wait",
         start + fork("000200") + first_life + fork("000600") +
             "200 1700000000.000800 exit_group(0)   = ?\n"
             "200 1700000000.000900 +++ exited with 0 +++\n"
             "100 1700000000.001000 wait4(-1,  <unfinished ...>\n"
             "100 1700000000.001100 <... wait4 resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 0}], "
             "0, NULL) = 200\n",
         {"reaps CHILD", "exits with status 0", "reaps CHILD"},
         0},
        {"a pidfd of the pid's first life",
         start + fork("000100") +
             "100 1700000000.000150 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|"
             "CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f0000000a10) = 300\n"
             "200 1700000000.000200 pidfd_open(300, 0) = 3\n"
             "200 1700000000.000300 exit_group(0)   = ?\n"
             "200 1700000000.000400 +++ exited with 0 +++\n" +
             fork("000600") +
             "200 1700000000.000800 pidfd_send_signal(3, SIGTERM, NULL, 0) = -1 EBADF (Bad file "
             "descriptor)\n",
         {"SIGTERM to an unknown process (pidfd_send_signal, failed)"},
         0},
        {"a process that reaps itself",
         start + "100 1700000000.000400 +++ exited with 0 +++\n"
                 "100 1700000000.000500 wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, "
                 "NULL) = 100\n",
         {"exits with status 0", "reaps 100"},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> rows = rows_without_pids(timeline::parse(c.log));
        EXPECT_TRUE(in_order(rows, c.rows));
        // A wait that blocked, not one for an end already seen.
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "waits for a child"), c.waits);
    }
}

TEST(TimelineParser, RealTimeSignalsAsTheKernelNumbersThem)
{
    // strace counts from the kernel's 32; the C library's SIGRTMIN is 34.
    const std::vector<std::pair<std::string, int>> numbers = {
        {"SIGRTMIN", 32}, {"RT_1", 33},    {"SIGRT_2", 34}, {"RT_5", 37}, {"RT_32", 64},
        {"RT_33", 0},     {"RT_100", 0},   {"RT_-1", 0},    {"64", 64},   {"65", 0},
        {"0", 0},         {"SIGUSR1", 10}, {"", 0},         {"RT_", 0}};
    for (const auto &[name, number] : numbers)
        EXPECT_EQ(timeline::signal_number(name), number) << name;
    const std::vector<std::pair<int, std::string>> names = {
        {34, "SIGRTMIN"},    {37, "SIGRTMIN+3"}, {49, "SIGRTMIN+15"},
        {50, "SIGRTMAX-14"}, {63, "SIGRTMAX-1"}, {64, "SIGRTMAX"}};
    for (const auto &[number, name] : names)
        EXPECT_EQ(timeline::signal_name(number), name) << number;
    EXPECT_EQ(timeline::signal_bit(0), 0U);
    EXPECT_EQ(timeline::signal_bit(65), 0U);
    EXPECT_EQ(timeline::signal_bit(64), timeline::SignalSet{1} << 63);
}

// A process's lines are the bytes its writes wrote: no more than each
// returned, none for a write that failed, a line whole across writes, and
// one that strace cut short (-s) marked so.
TEST(TimelineParser, OutputLinesAreTheBytesWritten)
{
    std::string log =
        "7 1.000000 write(1, \"ab\\ncd\", 5) = 3\n"
        "7 1.000001 write(1, \"ef\", 2) = 2\n"
        "7 1.000002 write(2, \"gh\\n\", 3) = 3\n"
        "7 1.000003 write(1, \"ij\\n\", 3) = 3\n"
        "7 1.000004 write(1, \"zz\\n\", 3) = -1 EPIPE (Broken pipe)\n"
        "7 1.000005 write(1, \"0123\"..., 10) = 10\n"
        "7 1.000006 write(1, \"last\", 4) = 4\n"
        "7 1.000007 +++ exited with 0 +++\n";
    std::vector<std::string> lines;
    for (const timeline::Event &e : timeline::parse(log).events)
        if (const auto *output = std::get_if<timeline::Output>(&e.what))
            lines.push_back(output->line);
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "gh", "efij", "0123...", "last"}));
    for (const timeline::Event &e : timeline::parse(log, {false}).events)
        EXPECT_FALSE(std::holds_alternative<timeline::Output>(e.what)) << "not asked for";
}

// Any bytes at all, read and drawn without a fault: under the sanitizers
// (the asan preset), undefined behaviour ends the test.
TEST(TimelineParser, AnyLogIsReadAndDrawnWithoutFault)
{
    std::vector<std::string> logs = {
        "",
        "\n\n\n",
        "99999999999999999999 1.000000 execve(\"/x\", [], 0) = 0\n",
        "1 1.000000 kill(-2147483648, SIGINT) = 0\n1 1.000001 kill(2147483648, SIGINT) = 0\n",
        "1 1.000000 kill(1, SIGRT_100) = 0\n1 1.000000 kill(1, 99) = 0\n"
        "1 1.000000 rt_sigprocmask(SIG_BLOCK, [RT_100 100 -5], NULL, 8) = 0\n"
        "1 1.000000 rt_sigaction(SIGRT_100, {sa_handler=0x1, sa_flags=0}, NULL, 8) = 0\n"
        "1 1.000000 --- SIGRT_100 {si_signo=SIGRT_100, si_code=SI_USER, si_pid=-2147483648} ---\n",
        "1 999999999999999999.000000 exit_group(0) = ?\n1 0.000001 +++ exited with 99999 +++\n"
        "1 -5.000000 +++ killed by SIGRT_99 +++\n",
        "1 1.000000 clone(flags=SIGCHLD) = 2147483647\n2147483647 1.000001 +++ exited with 0 +++\n"
        "1 1.000002 wait4(-1, [{WIFSTOPPED(s) && WSTOPSIG(s) == SIGRT_99}], WUNTRACED, NULL) = "
        "2147483647\n",
        "1 1.000000 write(1, \"\\x\\777\\\", 99999999999) = 99999999999\n"
        "1 1.000000 write(2, \"abc\"..., -5) = -5\n",
        "1 1.000000 <... wait4 resumed>) = 3\n1 1.000000 wait4( <unfinished ...>\n"
        "1 1.000000 wait4( <unfinished ...>\n1 1.000000 <... wait4 resumed>) = 3\n",
        "1 1.000000 --- stopped by SIGSTOP ---\n1 1.000000 --- stopped by ---\n"
        "1 1.000000 +++ killed by SIGKILL +++\n",
        "1 1.000000 rt_sigtimedwait(~[], NULL, NULL, 8) = 65 (x)\n"
        "1 1.000000 tgkill(1, -2147483648, SIGINT) = 0\n1 1.000000 tkill(-1, SIGINT) = 0\n",
    };
    std::string nul = "1 1.000000 write(1, \"a\\0b\\n\", 4) = 4\n";
    using namespace std::string_literals;
    nul += "1 1.000000 execve(\"a\0b\", [], 0) = 0\n"s;
    logs.push_back(nul);
    logs.push_back("1 1.000000 write(1, \"" + std::string(2'000'000, 'x') +
                   "\", 2000000) = 2000000\n");
    logs.push_back("1 1.000000 " + std::string(1'500'000, '(') + " = 0\n");
    // Random bytes, and random cuts of the recorded logs.
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
    for (int i = 0; i < 20; ++i) {
        std::string random;
        for (int k = 0; k < 4000; ++k)
            random += static_cast<char>(next() & 0xff);
        logs.push_back(random);
        std::string real = log_of(i % 2 ? "trixie-thrice" : "bullseye-facts-threads");
        std::string cut;
        for (size_t at = 0; at < real.size(); at += 1 + next() % 200)
            cut += real.substr(at, next() % 100);
        logs.push_back(cut);
    }
    for (const std::string &log : logs) {
        timeline::Trace trace = timeline::parse(log);
        timeline::Chart chart = timeline::chart(trace, {true});
        EXPECT_FALSE(timeline::draw_text(chart, 60, true).empty() && !chart.rows.empty());
        timeline::draw_svg(chart);
    }
}

// pester's child signals its parent through a pidfd: the parser follows the
// descriptor back to the pid, and sees the first SIGINT wait, blocked, until
// the parent's handler is in place.
TEST(TimelineParser, PesterSignalsGoFromChildToParentAndTheFirstWaitsWhileBlocked)
{
    for (const char *release : {"bullseye", "trixie"}) {
        SCOPED_TRACE(release);
        timeline::Trace trace = timeline::parse(log_of(std::string(release) + "-pester"));
        ASSERT_EQ(trace.processes.size(), 2U);
        int parent = trace.processes[0].pid;
        int child = trace.processes[1].pid;
        EXPECT_EQ(trace.processes[1].parent, parent);
        EXPECT_EQ(trace.processes[1].reaped, -1) << "pester never reaps its child";

        size_t sends = 0;
        size_t handled = 0;
        bool unblocked = false;
        bool delivered_after_unblocking = true;
        for (const timeline::Event &e : trace.events) {
            if (const auto *send = std::get_if<timeline::Send>(&e.what)) {
                ++sends;
                EXPECT_EQ(e.pid, child);
                EXPECT_EQ(send->target, parent);
                EXPECT_EQ(send->signal, SIGINT);
                EXPECT_EQ(send->call, "pidfd_send_signal");
            }
            if (e.pid == parent && std::holds_alternative<timeline::Unblock>(e.what))
                unblocked = true;
            const auto *deliver = std::get_if<timeline::Deliver>(&e.what);
            if (e.pid == parent && deliver && deliver->signal == SIGINT &&
                trace.code(*deliver) == "SI_USER") {
                ++handled;
                EXPECT_EQ(deliver->sender, child);
                EXPECT_EQ(deliver->action, timeline::Action::Handler);
                delivered_after_unblocking = delivered_after_unblocking && unblocked;
            }
        }
        EXPECT_EQ(sends, 4U);
        EXPECT_EQ(handled, 4U);
        EXPECT_TRUE(delivered_after_unblocking);
    }
}

// The drawing as a terminal 80 wide shows it, in ASCII, with the program's
// own lines on the time line.
TEST(TimelineDrawing, PesterAtEightyColumns)
{
    timeline::Trace trace = timeline::parse(log_of("bullseye-pester"));
    std::string text = timeline::draw_text(timeline::chart(trace, {true}), 80, false);
    EXPECT_EQ(text,
              "time     24569  24574\n"
              "         pester pester\n"
              "0.000    *              exec pester\n"
              "0.002    *              blocks SIGINT\n"
              "0.002    *----->*       fork: 24574\n"
              "0.002    |      *       unblocks SIGINT\n"
              "0.003    *      |       > Je suis le p\xc3\xa8re : pid : 24569\n"
              "0.003    *      |       > ppid : 24567\n"
              "0.003    |      *       > Je suis le fils : pid : 24574\n"
              "0.003    *      |       handler for SIGINT\n"
              "0.003    *      |       unblocks SIGINT\n"
              "0.003    |      *       > ppid : 24569\n"
              "0.003    *<-----*       SIGINT (pidfd_send_signal): handled x4 to 3.005 s\n"
              "0.003    *      |       > J'ignore le signal SIGINT (<Ctrl + \\C>) x4 to 3.006 s\n"
              "3.489 ---+----->*       SIGINT from the terminal (Ctrl+C): default: ends it\n"
              "3.490    |      *       killed by SIGINT\n"
              "3.490 -->*      :       SIGINT from the terminal (Ctrl+C): handled\n"
              "3.490    *<-----*       SIGCHLD (child 24574): default: ignored\n"
              "3.491    *      :       > J'ignore le signal SIGINT (<Ctrl + \\C>)\n"
              "5.491 -->*      :       SIGQUIT from the terminal (Ctrl+\\): default: ends it\n"
              "5.492    *      :       killed by SIGQUIT, no core dumped\n"
              "5.492           *       defunct, never reaped\n");

    // Narrower, the words wrap, and the lanes stay whole.
    for (const std::string &line : lines_of(timeline::draw_text(timeline::chart(trace), 40, false)))
        EXPECT_LE(timeline::text_width(line), 40U) << line;
}

// A log as strace writes it, one line an event, 10 µs apart.
std::string crafted(const std::vector<std::pair<int, std::string>> &lines)
{
    std::string log;
    int micros = 0;
    for (const auto &[pid, text] : lines) {
        micros += 10;
        char time[32];
        std::snprintf(time, sizeof time, "1797921465.%06d", micros);
        log += std::to_string(pid) + " " + time + " " + text + "\n";
    }
    return log;
}

// Safe to show: nothing but line feeds below a blank, no DEL, and valid
// UTF-8 with no C1 control (shown() would change it otherwise).
testing::AssertionResult safe(const std::string &text)
{
    for (const std::string &line : lines_of(text)) {
        if (timeline::shown(line) != line)
            return testing::AssertionFailure() << "raw bytes in: " << timeline::shown(line);
    }
    return testing::AssertionSuccess();
}

// What a program names or writes reaches neither the terminal nor the
// picture raw: control characters are escapes, invalid UTF-8 is shown byte
// by byte, and a NUL ends nothing.
TEST(TimelineDrawing, NamesAndOutputAreShownEscaped)
{
    const std::string log = crafted({
        {700, R"(execve("/tmp/x\33]0;TITLE\7y", ["x"], 0x7ffd00000000 /* 1 var */) = 0)"},
        {700,
         R"(write(1, "clear\33[2J\r\10 bell\7 del\177 tab\t nul\0after caf\351 \342\202 end\n", 49) = 49)"},
        {700, R"(write(2, "ok: caf\303\251 \342\202\254\n", 14) = 14)"},
        {700, "+++ exited with 0 +++"},
    });
    timeline::Chart chart = timeline::chart(timeline::parse(log), {true});
    ASSERT_EQ(chart.columns.size(), 1U);
    EXPECT_EQ(chart.columns[0].name, "x\\e]0;TITLE\\ay");
    std::string text = timeline::draw_text(chart, 200, true);
    EXPECT_TRUE(safe(text)) << text;
    EXPECT_NE(text.find(" exec x\\e]0;TITLE\\ay\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            " > clear\\e[2J\\r\\b bell\\a del^? tab\\t nul\\0after caf\\xe9 \\xe2\\x82 end\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" > ok: caf\u00e9 \u20ac\n"), std::string::npos)
        << "valid UTF-8 kept: " << text;
    std::string svg = timeline::draw_svg(chart);
    EXPECT_TRUE(safe(svg)) << svg;
    EXPECT_NE(svg.find("nul\\0after caf\\xe9"), std::string::npos) << svg;

    // Each byte alone, as random bytes in a log would be.
    for (int byte = 0; byte < 256; ++byte) {
        std::string one(1, static_cast<char>(byte));
        EXPECT_TRUE(safe(timeline::shown("a" + one + "b"))) << byte;
        EXPECT_NE(timeline::shown("a" + one + "b").find('b'), std::string::npos) << byte;
    }
    EXPECT_EQ(timeline::shown("\xed\xa0\x80"), "\\xed\\xa0\\x80") << "a surrogate is no character";
    EXPECT_EQ(timeline::shown("\xc0\xaf"), "\\xc0\\xaf") << "nor an overlong form";
    EXPECT_EQ(timeline::shown("\xc2\x9b"
                              "2J"),
              "\\u009b2J")
        << "a C1 control, the CSI";
    EXPECT_EQ(timeline::shown("\xe2\x80\xae"), "\\u202e") << "the mark that turns text around";

    // Widths as a terminal draws them: an emoji or an ideogram takes two
    // columns, an accent none.
    EXPECT_EQ(timeline::text_width("caf\u00e9 e\u0301 \u20ac \U0001f642 \u6f22"), 14U);
}

// A column freed when its process is gone is taken by the next one, as a
// version-control graph reuses its columns: thrice's three runs, of a shell
// and its sleep each, take three columns, not seven, and each lane stays
// with its process until it is reaped.
TEST(TimelineDrawing, ColumnsFollowTheProcessesAliveAtOnce)
{
    for (const char *release : {"bullseye", "trixie"}) {
        SCOPED_TRACE(release);
        timeline::Trace trace = timeline::parse(log_of(std::string(release) + "-thrice"));
        timeline::Chart chart = timeline::chart(trace);
        ASSERT_EQ(chart.columns.size(), 3U);
        EXPECT_EQ(chart.columns[1].name, "sh");
        EXPECT_EQ(chart.columns[2].name, "sleep");
        std::vector<int> forked;
        for (const timeline::Row &row : chart.rows) {
            if (!row.label.starts_with("fork: ")) continue;
            forked.push_back(row.column);
            EXPECT_EQ(row.lanes.at(static_cast<size_t>(row.column)), timeline::Lane::Alive);
        }
        EXPECT_EQ(forked, (std::vector<int>{1, 2, 1, 2, 1, 2}));
    }

    // Two processes alive at once never share a column, and one that is
    // defunct keeps its own until it is reaped.
    const std::string log = crafted({
        {800, R"(execve("/bin/sh", ["sh"], 0x7ffd00000000 /* 1 var */) = 0)"},
        {800, "clone(child_stack=NULL, flags=SIGCHLD) = 801"},
        {801, "+++ exited with 0 +++"},
        {800, "clone(child_stack=NULL, flags=SIGCHLD) = 802"},
        {800, "wait4(801, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = 801"},
        {800, "clone(child_stack=NULL, flags=SIGCHLD) = 803"},
        {802, "+++ exited with 0 +++"},
        {803, "+++ exited with 0 +++"},
        {800, "+++ exited with 0 +++"},
    });
    timeline::Chart chart = timeline::chart(timeline::parse(log));
    ASSERT_EQ(chart.columns.size(), 3U);
    std::vector<std::string> forks;
    for (const timeline::Row &row : chart.rows)
        if (row.label.starts_with("fork: "))
            forks.push_back(row.label + " in " + std::to_string(row.column));
    EXPECT_EQ(forks,
              (std::vector<std::string>{"fork: 801 in 1", "fork: 802 in 2", "fork: 803 in 1"}));
}

// A row's words are never cut: they wrap under themselves, at the words'
// column, beside the lanes that go on; a name cut short in the heading is
// written whole at its process's first row.
TEST(TimelineDrawing, WordsWrapUnderThemselvesAndNamesAreWhole)
{
    const std::string log = crafted({
        {900,
         R"(execve("/usr/bin/a-program-of-a-long-name", ["a"], 0x7ffd00000000 /* 1 var */) = 0)"},
        {900, "clone(child_stack=NULL, flags=SIGCHLD) = 901"},
        {901, "--- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=4321, si_uid=0} ---"},
        {901, "+++ killed by SIGTERM +++"},
        {900, "+++ exited with 0 +++"},
    });
    timeline::Chart chart = timeline::chart(timeline::parse(log));
    EXPECT_EQ(timeline::draw_text(chart, 44, false),
              "time     900 901\n"
              "         a-p a-p\n"
              "0.000    *        exec\n"
              "         |        a-program-of-a-long-name\n"
              "0.000    *-->*    fork: 901\n"
              "         |   |    (a-program-of-a-long-name)\n"
              "0.000 ---+-->*    SIGTERM from 4321 (kill):\n"
              "         |   |    default: ends it\n"
              "0.000    |   *    killed by SIGTERM\n"
              "0.000    *   :    exits with status 0\n"
              "0.000        *    defunct, never reaped\n");
    // Narrower, a word longer than the room goes on to the next line,
    // never cut.
    EXPECT_EQ(timeline::draw_text(chart, 30, false),
              "time     900 901\n"
              "         a-p a-p\n"
              "0.000    *        exec\n"
              "         |        a-program-of\n"
              "         |        -a-long-name\n"
              "0.000    *-->*    fork: 901\n"
              "         |   |    (a-program-o\n"
              "         |   |    f-a-long-nam\n"
              "         |   |    e)\n"
              "0.000 ---+-->*    SIGTERM from\n"
              "         |   |    4321 (kill):\n"
              "         |   |    default:\n"
              "         |   |    ends it\n"
              "0.000    |   *    killed by\n"
              "         |   :    SIGTERM\n"
              "0.000    *   :    exits with\n"
              "             :    status 0\n"
              "0.000        *    defunct,\n"
              "                  never reaped\n");
}

// Beside words that wrap, a stopped process's lane is drawn stopped, as on
// its rows, not as a dead one's.
TEST(TimelineDrawing, WrappedWordsKeepAStoppedLaneStopped)
{
    const std::string log = crafted({
        {900, R"(execve("/usr/bin/parent", ["parent"], 0x7ffd00000000 /* 1 var */) = 0)"},
        {900, "clone(child_stack=NULL, flags=SIGCHLD) = 901"},
        {900, "kill(901, SIGSTOP) = 0"},
        {901, "--- SIGSTOP {si_signo=SIGSTOP, si_code=SI_USER, si_pid=900, si_uid=0} ---"},
        {901, "--- stopped by SIGSTOP ---"},
        {900, "kill(4321, SIGTERM) = 0"},
        {900, "kill(901, SIGKILL) = 0"},
        {901, "+++ killed by SIGKILL +++"},
        {900, "+++ exited with 0 +++"},
    });
    EXPECT_EQ(timeline::draw_text(timeline::chart(timeline::parse(log)), 30, false),
              "time     900 901\n"
              "         par par\n"
              "0.000    *        exec parent\n"
              "0.000    *-->*    fork: 901\n"
              "         |   |    (parent)\n"
              "0.000    *-->*    SIGSTOP\n"
              "         |   .    (kill):\n"
              "         |   .    default:\n"
              "         |   .    stops it\n"
              "0.000    |   *    stopped by\n"
              "         |   .    SIGSTOP\n"
              "0.000    *   .    SIGTERM to\n"
              "         |   .    4321 (kill)\n"
              "0.000    *-->*    SIGKILL\n"
              "         |   .    (kill)\n"
              "0.000    |   *    killed by\n"
              "         |   :    SIGKILL\n"
              "0.000    *   :    exits with\n"
              "             :    status 0\n"
              "0.000        *    defunct,\n"
              "                  never reaped\n");
}

bool have(const std::string &command)
{
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// The SVG picture of a run must be well-formed XML and render.
TEST(TimelineDrawing, SvgIsWellFormedAndRenders)
{
    for (const char *tool : {"xmllint", "rsvg-convert"}) {
        if (!have(tool)) {
            if (std::getenv("CI")) FAIL() << tool << " is missing";
            GTEST_SKIP() << "no " << tool;
        }
    }
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string svg = dir + "/timeline-test-" + std::to_string(getpid()) + ".svg";
    std::string png = svg + ".png";
    for (const char *log : {"bullseye-pester", "trixie-thrice"}) {
        SCOPED_TRACE(log);
        Options options;
        options.args = {"-s", "--svg", svg, "-d", std::string(LOG_DIR) + "/" + log + ".log"};
        Result drawn = run(program("timeline"), options);
        ASSERT_EQ(drawn.code(), std::string(log) == "bullseye-pester" ? 128 + SIGQUIT : 0)
            << drawn.err;
        std::string picture = read_file(svg);
        EXPECT_NE(
            picture.find(std::string(log) == "bullseye-pester" ? "pidfd_send_signal" : "exec sh"),
            std::string::npos);
        EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0);
        EXPECT_EQ(std::system(("rsvg-convert -o '" + png + "' '" + svg + "'").c_str()), 0);
        EXPECT_EQ(read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
    unlink(svg.c_str());
    unlink(png.c_str());
}

// LeakSanitizer, in a sanitizer build, cannot work under ptrace.
const std::string no_leak_check = "ASAN_OPTIONS=detect_leaks=0";

// Skips a live test where this machine cannot trace.
#define SKIP_UNLESS_TRACING()                                                         \
    do {                                                                              \
        if (!have("strace")) GTEST_SKIP() << "no strace";                             \
        if (std::system("strace -f -qq -e trace=none -o /dev/null true 2>/dev/null")) \
            GTEST_SKIP() << "tracing is not permitted here";                          \
    } while (false)

struct Live {
    const char *name;
    std::vector<std::string> command;
    std::string keys;  // typed once the program's first line is on the screen
    std::string first;
    int status;
    std::vector<std::string> rows;
    size_t columns = 80;  // COLUMNS, else the terminal's width
    std::vector<std::string> anywhere = {};
};

// At a terminal, as a learner runs them: the keys reach the program, not the
// tracer, and the timeline ends as the program did.
TEST(TimelineLive, TheFourProgramsAtATerminal)
{
    SKIP_UNLESS_TRACING();
    const std::vector<Live> runs = {
        {"pester",
         {program("pester")},
         std::string(1, ctrl_c),
         "J'ignore le signal SIGINT",
         128 + SIGQUIT,
         // Ctrl+C reaches both at once, in no fixed order: the child dies
         // of it, the parent handles it.
         {"fork: ", "handler for SIGINT", "SIGINT (pidfd_send_signal): handled",
          "SIGINT from the terminal (Ctrl+C): handled",
          "SIGQUIT from the terminal (Ctrl+\\): default: ends it",
          "killed by SIGQUIT, no core dumped", "defunct, never reaped"},
         80,
         {"SIGINT from the terminal (Ctrl+C): default: ends it", "killed by SIGINT"}},
        {"snooze",
         {program("snooze"), "1"},
         "",
         "Je m' endors",
         0,
         {"handler for SIGALRM", "alarm(1): SIGALRM in 1 s",
          "SIGALRM from the alarm timer: handled", "exits with status 0"}},
        {"selfstop",
         {program("selfstop")},
         "",
         "Je commence",
         128 + SIGKILL,
         {"SIGKILL to itself (kill)", "killed by SIGKILL"}},
        {"thrice",
         {program("thrice"), "sleep 2"},
         std::string(1, ctrl_c),
         "",
         0,
         {"ignores SIGINT, SIGQUIT", "fork: ", "exec sh",
          "SIGINT from the terminal (Ctrl+C): ignored", "reaps ", "exits with status 0"},
         // Seven processes: at 80 columns their words would be cut short.
         160},
    };
    for (const Live &live : runs) {
        SCOPED_TRACE(live.name);
        TerminalOptions options;
        options.env = {no_leak_check};
        if (live.columns != 80) options.env.push_back("COLUMNS=" + std::to_string(live.columns));
        Terminal terminal(program("timeline"), live.command, options);
        if (!live.first.empty()) {
            ASSERT_TRUE(terminal.wait_for(live.first)) << terminal.screen();
        }
        if (!live.keys.empty()) {
            terminal.read_for(1500ms);
            terminal.type(live.keys);
        }
        if (std::string(live.name) == "pester") {
            // The parent answers Ctrl+C and goes on; the quit key ends it.
            ASSERT_TRUE(terminal.wait_for_count("J'ignore", 3)) << terminal.screen();
            terminal.read_for(500ms);
            terminal.type(std::string(1, ctrl_backslash));
        }
        Result result = terminal.wait(30s);
        EXPECT_EQ(result.code(), live.status) << terminal.screen();
        const std::string &screen = terminal.screen();
        // The command's parent is timeline, as it would be its shell.
        if (std::string(live.name) == "pester") {
            EXPECT_NE(screen.find("ppid : " + std::to_string(terminal.pid()) + "\r\n"),
                      std::string::npos)
                << screen;
        }
        size_t at = screen.find("time ");
        ASSERT_NE(at, std::string::npos) << screen;
        std::vector<std::string> rows;
        for (const std::string &line : lines_of(screen.substr(at))) {
            std::string row = line.substr(0, line.find('\r'));
            EXPECT_LE(row.size(), live.columns) << row;
            // The words start after the lanes; the rows compare without the count.
            size_t words = row.find_first_not_of(" |*:-+<>.0123456789");
            if (words == std::string::npos) continue;
            std::string label = row.substr(words);
            size_t count = label.find(" x");
            rows.push_back(count == std::string::npos ? label : label.substr(0, count));
        }
        EXPECT_TRUE(in_order(rows, live.rows));
        for (const std::string &want : live.anywhere)
            EXPECT_TRUE(in_order(rows, {want}));
    }
}

// A signal's send and its fate on one row, as a recorded log gives them
// where the delivery came next: live, a busy machine may let strace log
// another's delivery between the two ("SIGTERM (kill)", "SIGCONT arrives: ...",
// "SIGTERM arrives: default: ends it"). The facts are the same.
std::vector<std::string> fates_joined(std::vector<std::string> rows)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string &sent = rows[i];
        if (!sent.starts_with("SIG") || !sent.ends_with(" (kill)")) continue;
        std::string arrives = sent.substr(0, sent.find(' ')) + " arrives: ";
        // Past other deliveries only: a signal blocked meanwhile arrives
        // after what unblocks it, on a row of its own.
        size_t j = i + 1;
        while (j < rows.size() && !rows[j].starts_with(arrives) &&
               rows[j].find(" arrives: ") != std::string::npos)
            ++j;
        if (j == rows.size() || !rows[j].starts_with(arrives)) continue;
        rows[i] = sent + ": " + rows[j].substr(arrives.size());
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(j));
    }
    return rows;
}

// The same facts, traced here and now by this machine's strace.
TEST(TimelineLive, FactsOfARunHere)
{
    SKIP_UNLESS_TRACING();
    std::string log = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                      "/timeline-facts-" + std::to_string(getpid()) + ".log";
    for (const Fact &fact : facts) {
        SCOPED_TRACE(fact.scene);
        std::string scene = fact.scene;
        // How each scene ends, as the shell would say it.
        const std::map<std::string, int> statuses = {{"pipe", 128 + SIGPIPE},
                                                     {"segv", 128 + SIGSEGV},
                                                     {"xfsz", 128 + SIGXFSZ},
                                                     {"resethand", 128 + SIGUSR1},
                                                     {"exec", 128 + SIGUSR1}};
        int status = statuses.contains(scene) ? statuses.at(scene) : 0;
        Options options;
        options.args = {"-n", "-l", log, SIGNAL_FACTS, scene};
        options.env = {no_leak_check};
        Result result = run(program("timeline"), options);
        EXPECT_EQ(result.code(), status) << result.err;
        timeline::Trace trace = timeline::parse(read_file(log));
        expect_fact(fact, fates_joined(fact_rows(trace)));
        expect_real_time(fact, trace);
    }
    unlink(log.c_str());
}

// A log to draw that is no log: each its own line, and 125.
TEST(TimelineDrawing, NoLogToDrawIsSaidSo)
{
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                      "/timeline-nolog-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    write_file(dir + "/empty", "");
    write_file(dir + "/other", "hello\n");
    write_file(dir + "/locked", "1 1.000000 exit_group(0) = ?\n");
    chmod((dir + "/locked").c_str(), 0);
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir, "timeline: cannot read " + dir + ": a directory, not a log\n"},
        {dir + "/empty", "timeline: " + dir + "/empty is empty: no run was recorded in it\n"},
        {dir + "/other", "timeline: " + dir + "/other holds no line of a log made with -l\n"},
        {dir + "/none", "timeline: cannot read " + dir + "/none: No such file or directory\n"},
    };
    // Root reads it all the same.
    if (geteuid() != 0)
        cases.emplace_back(dir + "/locked",
                           "timeline: cannot read " + dir + "/locked: Permission denied\n");
    for (const auto &[path, message] : cases) {
        Options options;
        options.args = {"-d", path};
        Result result = run(program("timeline"), options);
        EXPECT_EQ(result.code(), 125) << path;
        EXPECT_EQ(result.err, message);
        EXPECT_EQ(result.out, "");
    }
    for (const char *name : {"empty", "other", "locked"})
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

// It stands in a script for the command: the same exit status, 128 + N for a
// signal.
TEST(TimelineLive, ExitsAsTheCommandDid)
{
    SKIP_UNLESS_TRACING();
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{program("laps"), "x"}, 0},
    };
    for (const auto &[command, status] : cases) {
        Options options;
        options.args = command;
        options.env = {no_leak_check};
        Result result = run(program("timeline"), options);
        EXPECT_EQ(result.code(), status) << command.back() << "\n" << result.err;
        EXPECT_TRUE(result.err.starts_with("time ")) << result.err;
    }
}

// As a caller that runs the command at its own terminal does: trace now,
// keeping the log, and draw it later, on standard output.
TEST(TimelineLive, TracedNowDrawnLater)
{
    SKIP_UNLESS_TRACING();
    std::string log = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                      "/timeline-test-" + std::to_string(getpid()) + ".log";
    Options trace;
    trace.args = {"-n", "-l", log, "/bin/sh", "-c", "echo ok; exit 4"};
    trace.env = {no_leak_check};
    Result traced = run(program("timeline"), trace);
    EXPECT_EQ(traced.code(), 4);
    EXPECT_EQ(traced.out, "ok\n");
    EXPECT_EQ(traced.err, "") << "nothing drawn yet";

    Options draw;
    draw.args = {"-d", log, "-s", "-w", "60"};
    Result drawn = run(program("timeline"), draw);
    EXPECT_EQ(drawn.code(), 4) << "as the traced command ended";
    EXPECT_EQ(drawn.err, "");
    std::vector<std::string> lines = lines_of(drawn.out);
    ASSERT_GE(lines.size(), 5U) << drawn.out;
    EXPECT_TRUE(lines[0].starts_with("time ")) << drawn.out;
    EXPECT_NE(drawn.out.find(" > ok\n"), std::string::npos) << drawn.out;
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(" exits with status 4")) << drawn.out;
    unlink(log.c_str());
}

// A process that outlives the command is let go, untraced, a few seconds
// after the command ends, and shown as still running.
TEST(TimelineLive, AProcessLeftRunningIsLetGo)
{
    SKIP_UNLESS_TRACING();
    Options options;
    options.args = {"-w", "100", "/bin/sh", "-c", "sleep 60 >/dev/null 2>&1 & exit 0"};
    options.env = {no_leak_check};
    Result result = run(program("timeline"), options);
    EXPECT_EQ(result.code(), 0) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_LT(result.elapsed, 15s);
    std::vector<std::string> lines = lines_of(result.err);
    ASSERT_GT(lines.size(), 3U) << result.err;
    EXPECT_TRUE(lines[lines.size() - 2].ends_with("still running")) << result.err;
    // The sleep's pid heads the second lane: it runs on.
    pid_t sleeper = std::atoi(lines[0].substr(lines[0].rfind(' ')).c_str());
    ASSERT_GT(sleeper, 0) << lines[0];
    EXPECT_NE(process_state(sleeper), 0) << "the sleep runs on";
    kill(sleeper, SIGKILL);
}

// A directory of the test's own, removed with what is left in it.
struct Scratch {
    std::string path;
    Scratch()
    {
        std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::string name = dir + "/timeline-test-XXXXXX";
        if (mkdtemp(name.data())) path = name;
    }
    ~Scratch()
    {
        if (path.empty()) return;
        Options remove;
        remove.args = {"-rf", path};
        run("/bin/rm", remove);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    [[nodiscard]] std::vector<std::string> files() const
    {
        Options list;
        list.args = {"-A", path};
        std::vector<std::string> names = lines_of(run("/bin/ls", list).out);
        names.erase(std::remove(names.begin(), names.end(), ""), names.end());
        return names;
    }
};

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
    chmod(path.c_str(), mode);
}

// As from a shell: a script without "#!" is run by /bin/sh, and the
// command's orphans are adopted where they would be without timeline, not
// by timeline.
TEST(TimelineLive, RunsTheCommandAsAShellWould)
{
    SKIP_UNLESS_TRACING();
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string script = scratch.path + "/no-interpreter-line";
    write_file(script, "echo \"run by $0\"\nexit 3\n", 0755);
    Options options;
    options.args = {script};
    options.env = {no_leak_check};
    Result result = run(program("timeline"), options);
    EXPECT_EQ(result.code(), 3) << result.err;
    EXPECT_EQ(result.out, "run by " + script + "\n");
    EXPECT_NE(result.err.find(" exec sh\n"), std::string::npos) << result.err;

    // The command writes its parent (timeline); its child, left behind,
    // writes its own parent once the command has ended.
    const std::string parents = scratch.path + "/parents";
    options.args = {"/bin/sh", "-c",
                    "echo $PPID >" + parents +
                        "; sh -c 'sleep 0.3; grep ^PPid: /proc/$$/status | cut -f2 >>" + parents +
                        "' </dev/null >/dev/null 2>&1 & exit 0"};
    result = run(program("timeline"), options);
    EXPECT_EQ(result.code(), 0) << result.err;
    std::vector<std::string> lines = lines_of(read_file(parents));
    ASSERT_GE(lines.size(), 2U) << read_file(parents);
    EXPECT_NE(lines[0], lines[1]) << "the orphan was adopted by timeline";
}

// The command starts with the mask and the ignored signals its launcher
// gave timeline, whatever timeline does with them meanwhile.
TEST(TimelineLive, TheCommandKeepsWhatItsLauncherGave)
{
    SKIP_UNLESS_TRACING();
    for (const auto &[blocked, ignored] :
         {std::pair{std::vector<int>{}, std::vector<int>{}},
          std::pair{std::vector<int>{SIGHUP, SIGQUIT}, std::vector<int>{SIGINT, SIGTERM}},
          std::pair{std::vector<int>{SIGINT, SIGTERM}, std::vector<int>{SIGHUP, SIGQUIT}}}) {
        Options options;
        options.args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
        options.blocked = blocked;
        options.ignored = ignored;
        options.env = {no_leak_check};
        Result untraced = run("/bin/grep", options);
        ASSERT_EQ(untraced.code(), 0) << untraced.err;
        options.args.insert(options.args.begin(), "/bin/grep");
        Result traced = run(program("timeline"), options);
        EXPECT_EQ(traced.code(), 0) << traced.err;
        EXPECT_EQ(traced.out, untraced.out);
    }
}

// Its own failures are refused before the command runs where they can be
// (a picture that cannot be written), and said in one line with 125 where
// they come later (a drawing that cannot be written); each wrong log is
// told apart.
TEST(TimelineLive, ItsOwnFailuresAreOneLineAndStatus125)
{
    SKIP_UNLESS_TRACING();
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    write_file(scratch.path + "/empty", "");
    write_file(scratch.path + "/not-a-log", "this is no log\n");
    struct Case {
        const char *why;
        std::vector<std::string> args;
        Output out;
        std::string err;  // the line's start; "" for any
    };
    const std::vector<Case> cases = {
        {"a picture that cannot be written",
         {"--svg", scratch.path + "/no/such/dir.svg", "/bin/sh", "-c", "echo ran"},
         Output::Pipe,
         "timeline: cannot write " + scratch.path + "/no/such/dir.svg: "},
        {"a drawing that cannot be written",
         {"-d", std::string(LOG_DIR) + "/trixie-snooze.log"},
         Output::DevFull,
         "timeline: cannot write the timeline: "},
        {"a directory",
         {"-d", scratch.path},
         Output::Pipe,
         "timeline: cannot read " + scratch.path + ": a directory, not a log\n"},
        {"an empty log",
         {"-d", scratch.path + "/empty"},
         Output::Pipe,
         "timeline: " + scratch.path + "/empty is empty: no run was recorded in it\n"},
        {"no log of strace's",
         {"-d", scratch.path + "/not-a-log"},
         Output::Pipe,
         "timeline: " + scratch.path + "/not-a-log holds no line of a log made with -l\n"},
        {"an unreadable log",
         {"-d", scratch.path + "/missing"},
         Output::Pipe,
         "timeline: cannot read " + scratch.path + "/missing: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Options options;
        options.args = c.args;
        options.env = {no_leak_check, "LC_ALL=C"};
        options.out = c.out;
        Result result = run(program("timeline"), options);
        EXPECT_EQ(result.code(), 125);
        EXPECT_EQ(result.out, "") << "the command must not have run";
        EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

// Memory that runs out ends it as its other failures do, with one line and
// 125, not with an abort that would read as the command's SIGABRT (134).
TEST(TimelineDrawing, MemoryThatRunsOutIsOneLineAndStatus125)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
#endif
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::string log;
    // 15 MB of lines, each drawn (-s): more than the limit leaves once the
    // program is loaded, however lean the parser.
    for (int i = 0; i < 250000; ++i)
        log += "100 1797921465." + std::to_string(100000 + i / 4) +
               " write(1, \"a line of the one writer\\n\", 25) = 25\n";
    write_file(scratch.path + "/big.log", log);
    Options options;
    options.args = {"-c", "ulimit -v 24000 && exec \"$0\" -s -d \"$1\"", program("timeline"),
                    scratch.path + "/big.log"};
    options.env = {"LC_ALL=C"};
    Result result = run("/bin/sh", options);
    EXPECT_EQ(result.code(), 125) << result.err;
    EXPECT_EQ(result.err, "timeline: out of memory\n");
}

// SIGTERM sent to timeline reaches the command, as it would untraced; once
// the command has ended, Ctrl+C ends timeline as it would any program. No
// temporary log is left either way.
TEST(TimelineLive, SignalsToTimelineEndItAsTheyWouldTheCommand)
{
    SKIP_UNLESS_TRACING();
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    TerminalOptions options;
    options.env = {no_leak_check, "TMPDIR=" + scratch.path};
    {
        Terminal terminal(program("timeline"), {"/bin/sh", "-c", "echo started; exec sleep 20"},
                          options);
        ASSERT_TRUE(terminal.wait_for("started")) << terminal.screen();
        terminal.read_for(300ms);
        kill(terminal.pid(), SIGTERM);
        Result result = terminal.wait(30s);
        EXPECT_EQ(result.code(), 128 + SIGTERM) << terminal.screen();
        EXPECT_NE(terminal.screen().find("killed by SIGTERM"), std::string::npos)
            << terminal.screen();
    }
    EXPECT_EQ(scratch.files(), std::vector<std::string>{}) << "a temporary log left";

    // A child left running keeps timeline waiting for the tracer; Ctrl+C
    // then ends timeline, not the child, which ignores it as a background
    // job of a shell does.
    {
        Terminal terminal(
            program("timeline"),
            {"/bin/sh", "-c", "sleep 20 </dev/null >/dev/null 2>&1 & echo \"started $!\"; exit 0"},
            options);
        ASSERT_TRUE(terminal.wait_for("started ")) << terminal.screen();
        terminal.read_for(500ms);
        terminal.type(std::string(1, ctrl_c));
        Result result = terminal.wait(30s);
        EXPECT_EQ(result.signal(), SIGINT) << terminal.screen();
        std::string screen = terminal.screen();
        pid_t sleeper = std::atoi(screen.substr(screen.find("started ") + 8).c_str());
        if (sleeper > 0) kill(sleeper, SIGKILL);
    }
    EXPECT_EQ(scratch.files(), std::vector<std::string>{}) << "a temporary log left";
}

// Where it cannot trace, it says why in one line, runs nothing, and ends
// with its own status, 125.
TEST(TimelineCannotTrace, NoStraceOrPtraceRefusedIsOneLineAndStatus125)
{
    SKIP_UNLESS_TRACING();
    std::string empty = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/timeline-empty-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    struct Case {
        const char *why;
        std::string path;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string message;  // the line's start
    };
    const std::vector<Case> cases = {
        {"strace is not on PATH",
         program("timeline"),
         {program("laps"), "x"},
         {"PATH=" + empty},
         "timeline: cannot trace: strace is not installed (Debian package strace)\n"},
        // ptrace() fails with EPERM, as under a container's seccomp profile
        // or kernel.yama.ptrace_scope = 3.
        {"ptrace is refused",
         NO_PTRACE,
         {program("timeline"), program("laps"), "x"},
         {},
         "timeline: cannot trace: tracing is not permitted here ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Options options;
        options.args = c.args;
        options.env = c.env;
        options.env.push_back(no_leak_check);  // it needs ptrace too
        Result result = run(c.path, options);
        EXPECT_EQ(result.code(), 125);
        EXPECT_EQ(result.out, "") << "laps must not have run";
        EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.err.ends_with("\n"));
    }
    rmdir(empty.c_str());
}

// Its words in other languages, through the build's catalogs: the pseudo
// one (every line of every text wrapped in [[ ]]) finds a word that missed
// gettext; the French one is read as a French learner reads it.
const std::vector<std::string> logs = {"bullseye-pester", "bullseye-selfstop", "bullseye-snooze",
                                       "bullseye-thrice", "trixie-pester",     "trixie-selfstop",
                                       "trixie-snooze",   "trixie-thrice"};

#define SKIP_UNLESS_CATALOGS()                                                                     \
    do {                                                                                           \
        struct stat info {};                                                                       \
        for (const char *mo :                                                                      \
             {"/locale/fr/LC_MESSAGES/procdemo.mo", "/pseudo-locale/qps/LC_MESSAGES/procdemo.mo"}) \
            if (stat((build_directory() + mo).c_str(), &info) != 0)                                \
                GTEST_SKIP() << "the catalogs were not built (msgfmt, Debian package gettext)";    \
    } while (false)

std::vector<std::string> pseudo()
{
    return language_env("qps", "pseudo-locale");
}

std::vector<std::string> french()
{
    return language_env("fr", "locale");
}

Result draw(const std::string &log, int width, const std::vector<std::string> &env)
{
    Options options;
    options.args = {"-s", "-w", std::to_string(width), "-d",
                    std::string(LOG_DIR) + "/" + log + ".log"};
    options.env = env;
    return run(program("timeline"), options);
}

// A line's characters, one a column.
std::vector<std::string> characters(const std::string &line)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (timeline::starts_column(line, i) || out.empty())
            out.emplace_back(1, line[i]);
        else
            out.back() += line[i];
    }
    return out;
}

std::string joined(const std::vector<std::string> &characters, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < std::min(to, characters.size()); ++i)
        out += characters[i];
    return out;
}

bool wrapped(const std::string &words)
{
    return words.starts_with("[[") && words.ends_with("]]");
}

// A drawing's rows: the times and lanes, then the words from the column
// where the first row's words start.
struct Drawn {
    std::vector<std::string> heading;  // the pids, the names
    std::vector<std::vector<std::string>> rows;
    size_t words = 0;
};

Drawn rows_of(const std::string &text, const std::string &first_words)
{
    Drawn drawn;
    std::vector<std::string> lines = lines_of(text);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i < 2)
            drawn.heading.push_back(lines[i]);
        else
            drawn.rows.push_back(characters(lines[i]));
    }
    if (!drawn.rows.empty()) {
        const std::vector<std::string> &first = drawn.rows.front();
        for (size_t at = 0; at < first.size(); ++at)
            if (joined(first, at, first.size()).starts_with(first_words)) {
                drawn.words = at;
                break;
            }
    }
    return drawn;
}

// Under the pseudo catalog every row's words are wrapped, and so is the
// count of a folded row; the lanes, pids, times and names, and the lines
// the traced program wrote, are not words.
TEST(TimelineTranslated, EveryLineOfItsWordsGoesThroughTheCatalog)
{
    SKIP_UNLESS_CATALOGS();
    for (const std::string &log : logs) {
        SCOPED_TRACE(log);
        Result result = draw(log, 400, pseudo());
        ASSERT_EQ(result.err, "");
        Drawn drawn = rows_of(result.out, "[[exec ");
        ASSERT_EQ(drawn.heading.size(), 2U) << result.out;
        ASSERT_GT(drawn.words, 0U) << result.out;
        EXPECT_TRUE(drawn.heading[0].starts_with("[[time]] ")) << drawn.heading[0];
        EXPECT_EQ(drawn.heading[0].find_first_not_of(" 0123456789", 8), std::string::npos)
            << "the pids: " << drawn.heading[0];
        EXPECT_EQ(drawn.heading[1].find("[["), std::string::npos)
            << "the names: " << drawn.heading[1];
        for (const std::vector<std::string> &row : drawn.rows) {
            std::string lanes = joined(row, 0, drawn.words);
            std::string words = joined(row, drawn.words, row.size());
            EXPECT_EQ(
                std::count_if(lanes.begin(), lanes.end(),
                              [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }),
                0)
                << "the times and lanes only: " << lanes;
            if (words.starts_with("> ")) {
                // The program's own line, perhaps with a count.
                size_t count = words.find(" \u00d7");
                if (count != std::string::npos) {
                    EXPECT_TRUE(wrapped(words.substr(words.find(' ', count + 1) + 1))) << words;
                }
                continue;
            }
            EXPECT_TRUE(wrapped(words)) << words;
        }
    }
}

TEST(TimelineTranslated, ItsUsageAndErrorsGoThroughTheCatalog)
{
    SKIP_UNLESS_CATALOGS();
    const std::string log = std::string(LOG_DIR) + "/trixie-snooze.log";
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usage;  // else one error line
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, true},
        {{"-d", log, "/bin/true"}, 125, true},
        {{"-n", "/bin/true"}, 125, true},
        {{"-w", "5", "-d", log}, 125, false},
        {{"-d", "/nonexistent/timeline.log"}, 125, false},
        {{"-d", "/dev/null"}, 125, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        Options options;
        options.args = c.args;
        options.env = pseudo();
        Result result = run(program("timeline"), options);
        EXPECT_EQ(result.code(), c.status);
        const std::string &said = c.status == 0 ? result.out : result.err;
        std::vector<std::string> lines = lines_of(said);
        ASSERT_TRUE(said.ends_with("\n")) << said;
        lines.pop_back();
        ASSERT_FALSE(lines.empty());
        if (!c.usage) {
            ASSERT_EQ(lines.size(), 1U) << said;
            EXPECT_TRUE(lines[0].starts_with("timeline: ")) << said;
            EXPECT_TRUE(wrapped(lines[0].substr(10))) << said;
            continue;
        }
        EXPECT_GT(lines.size(), 10U) << said;
        for (const std::string &line : lines)
            EXPECT_TRUE(wrapped(line)) << line;
    }
}

// A private LOCPATH with fr_FR.UTF-8, or "" where none can be made.
std::string french_locale()
{
    char dir[] = "/tmp/timeline-locale-XXXXXX";
    if (!mkdtemp(dir)) return "";
    Options make;
    make.args = {
        "-c", "localedef -i fr_FR -f UTF-8 '" + std::string(dir) + "/fr_FR.UTF-8' >/dev/null 2>&1"};
    if (run("/bin/sh", make).code() == 0) return dir;
    rmdir(dir);
    return "";
}

// In French, chosen by LANGUAGE or by the locale itself, whose decimal comma
// changes nothing in the times.
TEST(TimelineTranslated, InFrench)
{
    SKIP_UNLESS_CATALOGS();
    std::vector<std::vector<std::string>> environments = {french()};
    std::string locales = french_locale();
    // Run from the build as the README shows it, with nothing that says
    // where the catalogs are: it finds its build's own.
    if (!locales.empty()) {
        environments.push_back({"LOCPATH=" + locales, "LC_ALL=fr_FR.UTF-8",
                                "TEXTDOMAINDIR=" + build_directory() + "/locale"});
        environments.push_back({"LOCPATH=" + locales, "LC_ALL=fr_FR.UTF-8", "TEXTDOMAINDIR="});
    }
    for (const std::vector<std::string> &env : environments) {
        SCOPED_TRACE(env.front());
        Result drawn = draw("bullseye-pester", 100, env);
        EXPECT_EQ(drawn.code(), 128 + SIGQUIT);
        std::vector<std::string> lines = lines_of(drawn.out);
        ASSERT_EQ(lines.size(), 23U) << drawn.out;
        EXPECT_EQ(lines[0], "temps    24569  24574");
        EXPECT_EQ(lines[12],
                  "0.003    \u25cf<\u2500\u2500\u2500\u2500\u2500\u25cf       SIGINT "
                  "(pidfd_send_signal)\u00a0: "
                  "trait\u00e9 \u00d74 jusqu'\u00e0 3.005 s");
        EXPECT_EQ(
            lines[14],
            "3.489 \u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2500\u2500>\u25cf       SIGINT du "
            "terminal (Ctrl+C)\u00a0: par d\u00e9faut\u00a0: le termine");
        EXPECT_EQ(lines[21],
                  "5.492           \u25cf       zombie, jamais r\u00e9cup\u00e9r\u00e9 par son "
                  "p\u00e8re");

        Options options;
        options.args = {"-w", "5", "-d", std::string(LOG_DIR) + "/trixie-snooze.log"};
        options.env = env;
        Result refused = run(program("timeline"), options);
        EXPECT_EQ(refused.code(), 125);
        EXPECT_EQ(refused.err, "timeline: --width attend un nombre de 20 \u00e0 10000\n");
    }
    if (!locales.empty()) {
        Options remove;
        remove.args = {"-rf", locales};
        run("/bin/rm", remove);
    }
}

// The tour draws each part's run as `timeline -d LOG -w WIDTH`: at 80 and
// 60 columns, in English and in French, every line fits, and nothing is
// cut short (no ellipsis: the words wrap).
TEST(TimelineTranslated, TheToursDrawingsFitEightyAndSixtyColumnsWhole)
{
    SKIP_UNLESS_CATALOGS();
    for (const auto &[language, env] :
         {std::pair{"en", std::vector<std::string>{"LC_ALL=C.UTF-8"}}, std::pair{"fr", french()}}) {
        for (int width : {80, 60}) {
            for (const std::string &log : logs) {
                SCOPED_TRACE(std::string(language) + " " + log + " -w " + std::to_string(width));
                Options options;
                options.args = {"-d", std::string(LOG_DIR) + "/" + log + ".log", "-w",
                                std::to_string(width)};
                options.env = env;
                Result result = run(program("timeline"), options);
                ASSERT_EQ(result.err, "");
                ASSERT_GT(lines_of(result.out).size(), 3U) << result.out;
                if (std::string(language) == "fr") {
                    EXPECT_TRUE(result.out.starts_with("temps ")) << result.out;
                }
                EXPECT_EQ(result.out.find("\u2026"), std::string::npos) << result.out;
                for (const std::string &line : lines_of(result.out))
                    EXPECT_LE(timeline::text_width(line), static_cast<size_t>(width)) << line;
            }
        }
    }
}

// With longer words and accented letters, every lane still lines up under
// its pid, the words start in one column, wrapped there where they are
// long (so that even the first row's may be), and the drawing fits the
// width asked wherever the English one does (the lanes are never cut).
TEST(TimelineTranslated, LanesLineUpInFrench)
{
    SKIP_UNLESS_CATALOGS();
    for (const auto &[language, env, first] :
         {std::tuple{"fr", french(), "exec"}, std::tuple{"qps", pseudo(), "[[exec"}}) {
        for (int width : {40, 72, 120}) {
            for (const std::string &log : logs) {
                SCOPED_TRACE(std::string(language) + " " + log + " -w " + std::to_string(width));
                Result result = draw(log, width, env);
                Drawn drawn = rows_of(result.out, first);
                ASSERT_EQ(drawn.heading.size(), 2U) << result.out;
                ASSERT_GT(drawn.words, 0U) << result.out;
                // The lanes' columns: where each pid starts.
                std::vector<std::string> heading = characters(drawn.heading[0]);
                std::vector<size_t> lanes;
                for (size_t at = 1; at < heading.size(); ++at)
                    if (std::isdigit(static_cast<unsigned char>(heading[at][0])) &&
                        heading[at - 1] == " ")
                        lanes.push_back(at);
                ASSERT_FALSE(lanes.empty()) << drawn.heading[0];
                std::vector<std::string> english = lines_of(draw(log, width, {}).out);
                auto wider = [&](const std::string &line) {
                    return timeline::text_width(line) > static_cast<size_t>(width);
                };
                if (std::none_of(english.begin(), english.end(), wider)) {
                    for (const std::string &line : lines_of(result.out))
                        EXPECT_FALSE(wider(line)) << line;
                }
                for (const std::vector<std::string> &row : drawn.rows) {
                    std::string line = joined(row, 0, row.size());
                    EXPECT_EQ(row.at(drawn.words - 1), " ") << line;
                    EXPECT_NE(row.at(drawn.words), " ") << line;
                    for (size_t at = 0; at < drawn.words; ++at) {
                        const std::string &c = row[at];
                        if (c == "\u2502" || c == "\u2506" || c == "\u25cf") {
                            EXPECT_NE(std::find(lanes.begin(), lanes.end(), at), lanes.end())
                                << "a lane off its column " << at << ": " << line;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace demo
