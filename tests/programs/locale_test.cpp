// The six programs speak the same bytes in every locale: a French one, with
// the project's French catalog at hand, changes none of their output nor
// their statuses. Each run is made under C and under fr_FR.UTF-8, and the
// pids, which differ from run to run, are the only thing put aside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "language.h"
#include "pattern.h"
#include "pester.h"
#include "process.h"
#include "shm.h"
#include "terminal.h"

namespace demo {
namespace {

using namespace std::chrono_literals;

// A French locale made with localedef in a directory of the test's own
// (LOCPATH), as a machine may have none.
class FrenchLocale : public testing::Test {
  protected:
    void SetUp() override
    {
        if (!french_locale())
            GTEST_SKIP() << "no fr_FR locale can be made here (the Debian package locales)";
        // tally's runs, even its usage errors, meet a /dev/shm of the test's own.
        if (auto why = enter_private_shm()) GTEST_SKIP() << "no private /dev/shm: " << *why;
    }
    // Every variable that chooses a language, set to French.
    static std::vector<std::string> french()
    {
        return {"LOCPATH=" + *french_locale(), "LC_ALL=fr_FR.UTF-8", "LANG=fr_FR.UTF-8",
                "LANGUAGE=fr", "TEXTDOMAINDIR=" + build_directory() + "/locale"};
    }
};

// What a run gives, its pid written as PID.
struct Outcome {
    std::string out, err;
    int code = 0, signal = 0;
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os)
{
    *os << "status " << o.code << ", signal " << o.signal << ", out \"" << o.out << "\", err \""
        << o.err << "\"";
}

std::string without(std::string text, pid_t pid)
{
    const std::string number = std::to_string(pid);
    for (size_t at; (at = text.find(number)) != std::string::npos;)
        text.replace(at, number.size(), "PID");
    return text;
}

Outcome run_in(const std::string &name, const std::vector<std::string> &args,
               const std::vector<std::string> &env)
{
    Options options;
    options.args = args;
    options.env = env;
    Child child(program(name), options);
    Result result = child.finish();
    return {without(result.out, child.pid()), without(result.err, child.pid()), result.code(),
            result.signal()};
}

struct Case {
    const char *name;
    std::vector<std::string> args;
};

TEST_F(FrenchLocale, TheProgramsWriteTheSameBytesAndEndTheSameWay)
{
    const Case cases[] = {
        {"laps", {"x"}},  {"laps", {}},      {"thrice", {"echo bonjour"}},
        {"thrice", {}},   {"snooze", {"1"}}, {"snooze", {}},
        {"selfstop", {}}, {"tally", {}},     {"tally", {"-x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.args.empty() ? "" : " " + c.args[0]));
        Outcome english = run_in(c.name, c.args, {});
        Outcome french = run_in(c.name, c.args, FrenchLocale::french());
        EXPECT_EQ(french, english);
        EXPECT_FALSE(english.out.empty() && english.err.empty() && english.signal == 0);
    }
}

// tally's record: its two messages, their
// dates in the same English form as ctime(3) gives in C.
TEST_F(FrenchLocale, TallysMessagesAndDatesAreTheSame)
{
    const Pattern date("date = [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}");
    // A reset, then a bump: the same counter values in either locale.
    auto create_then_use = [&](const std::vector<std::string> &env) {
        std::vector<Outcome> outcomes;
        for (const char *command : {"-create", "-use"}) {
            Outcome outcome = run_in("tally", {command}, env);
            EXPECT_THAT(outcome.out, testing::ContainsRegex("date = [A-Z][a-z]{2} ")) << command;
            outcome.out = date.replaced(outcome.out, "date = D");
            outcomes.push_back(outcome);
        }
        return outcomes;
    };
    EXPECT_EQ(create_then_use(FrenchLocale::french()), create_then_use({}));
}

// pester's first lines at a terminal: the two introductions and the first
// answers, in whatever order the two processes write them.
TEST_F(FrenchLocale, PestersFirstLinesAreTheSame)
{
    auto first_lines = [](const std::vector<std::string> &env) {
        TerminalOptions options;
        options.env = env;
        Terminal terminal(program("pester"), {}, options);
        EXPECT_TRUE(terminal.wait_for(handler_line, 10s)) << terminal.screen();
        EXPECT_TRUE(terminal.wait_for_count("ppid : ", 2)) << terminal.screen();
        Family family = family_of(terminal.screen());
        terminal.type(std::string(1, ctrl_backslash));
        Result result = terminal.wait();
        EXPECT_EQ(result.signal(), SIGQUIT);
        std::string screen = terminal.screen();
        screen = screen.substr(0, screen.find(handler_line) + handler_line.size());
        for (pid_t pid : {family.child, family.parent, family.parent_ppid})
            screen = without(screen, pid);
        std::vector<std::string> lines = lines_of(screen);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(first_lines(FrenchLocale::french()), first_lines({}));
}

}  // namespace
}  // namespace demo
