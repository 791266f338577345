// laps: three lap lines, whatever the one argument is.
#include <gtest/gtest.h>

#include "process.h"

namespace demo {
namespace {

const std::string laps_output =
    "\nMAIN : Tour de boucle nO 1\n"
    "\nMAIN : Tour de boucle nO 2\n"
    "\nMAIN : Tour de boucle nO 3\n";

TEST(Laps, AnyOneArgumentGivesTheSameThreeLaps)
{
    // These would trip a program that parsed its argument: trailing letters, no digits, nothing at
    // all, a sign, a value beyond 64 bits, multibyte text. The last, 100000 bytes, still fits
    // Linux's limit of 128 KiB for one argument.
    for (const std::string &argument :
         {std::string("1"), std::string("42abc"), std::string("abc"), std::string(""),
          std::string("-5"), std::string("99999999999999999999"), std::string("père é ✓"),
          std::string(100000, '7')}) {
        for (Output out : {Output::Pipe, Output::File}) {
            // Cut to 20 bytes so that a failure does not print all 100000 digits.
            SCOPED_TRACE(argument.substr(0, 20));
            Options options;
            options.args = {argument};
            options.out = out;
            Result result = run(program("laps"), options);
            EXPECT_EQ(result.out, laps_output);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.code(), 0);
        }
    }
}

}  // namespace
}  // namespace demo
