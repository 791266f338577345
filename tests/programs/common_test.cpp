// What every program with an argument and a normal end shares: the
// one-argument check, and output that cannot be written.
#include <gtest/gtest.h>

#include "process.h"

namespace demo {
namespace {

struct Program {
    const char *name;
    const char *argument;  // a valid one, that lets it end by itself
};

const Program programs[] = {{"snooze", "1"}, {"thrice", "true"}, {"laps", "x"}};

class EveryProgram : public testing::TestWithParam<Program> {};

TEST_P(EveryProgram, NeedsExactlyOneArgument)
{
    const Program &p = GetParam();
    // The lists of none and two hold no bad value, so only the number of arguments can be what the
    // program refuses.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {p.argument, p.argument}, {"a", "b", "c"}}) {
        SCOPED_TRACE(args.size());
        Options options;
        options.args = args;
        options.deadline = 5s;
        Result result = run(program(p.name), options);
        EXPECT_NE(result.err.find("argc == 2"), std::string::npos) << result.err;
        // The first newline must also be the last character. Empty output would pass here, since 0
        // - 1 wraps to npos, but the search for "argc == 2" above already fails it.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
        EXPECT_EQ(result.out, "") << "does nothing else";
        EXPECT_TRUE(result.exited());
        EXPECT_NE(result.code(), 0);
    }
}

TEST_P(EveryProgram, UnwritableOutputIsAFailure)
{
    const Program &p = GetParam();
    struct Case {
        Output out;
        const char *report;
    };
    // /dev/full opens normally and fails each write with ENOSPC, while a closed descriptor gives
    // EBADF. Both reports name fflush because short output sits in the stdio buffer until it is
    // flushed.
    for (Case c : {Case{Output::DevFull, "fflush: No space left on device\n"},
                   Case{Output::Closed, "fflush: Bad file descriptor\n"}}) {
        Options options;
        options.args = {p.argument};
        options.out = c.out;
        Result result = run(program(p.name), options);
        EXPECT_EQ(result.err, c.report);
        EXPECT_TRUE(result.exited());
        EXPECT_NE(result.code(), 0);
    }
}

// The name becomes the test's suffix, as in NeedsExactlyOneArgument/snooze, so names in the table
// must be unique and free of dashes.
INSTANTIATE_TEST_SUITE_P(, EveryProgram, testing::ValuesIn(programs),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace demo
