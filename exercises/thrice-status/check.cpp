// thrice-status: each run's end, told from its wait status.
#include <string>

#include "check.h"

namespace demo::check {
namespace {

void check(const std::string &thrice)
{
    struct Case {
        const char *command;
        const char *line;
    };
    static const Case cases[] = {
        {"exit 3", "Fin normale, code 3"},
        {"true", "Fin normale, code 0"},
        {"kill -KILL $$", "Fin par le signal 9"},
    };
    std::string seen;
    for (const Case &c : cases) {
        Options options;
        options.args = {c.command};
        Result result = run(thrice, options);
        std::string once = std::string(c.line) + "\n ... Au suivant ...\n";
        std::string expected = once;
        expected += once;
        expected += once;
        std::string what = "thrice '" + std::string(c.command) + "'";
        if (result.out != expected)
            fail(what + " wrote " +
                     (result.out.empty() ? std::string("nothing")
                                         : "\"" + first_line(result.out) + "\" ..."),
                 "each run must be followed by \"" + std::string(c.line) +
                     "\" and the separator, and nothing else");
        if (result.code() != 0)
            fail(what + " " + ending(result), "thrice must still end with status 0");
        seen += (seen.empty() ? "" : ", ") + what + " wrote \"" + c.line + "\"";
    }
    pass(seen + " after each run");
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
