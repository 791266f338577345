// thrice-status: each run's end, told from its wait status.
#include <string>

#include "check.h"

namespace demo::check {
namespace {

// Runs the given thrice once per sample command and compares all of its stdout with three copies
// of the expected line and separator, so a missing, extra or misplaced line fails. Each case must
// also end with status 0, and the phrases gathered on the way make up the closing pass message.
void check(const std::string &thrice)
{
    struct Case {
        const char *command;
        const char *line;
    };
    // A raw wait status for "exit 3" is 768 (3 * 256), so printing it undecoded fails here, though
    // "true" gives 0 either way. In the last command $$ is the shell's own pid: the shell itself
    // dies of the signal.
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
            fail(result.out.empty()
                     ? with(_("%s wrote nothing"), {what})
                     : with(_("%s wrote \"%s\" ..."), {what, first_line(result.out)}),
                 with(_("each run must be followed by \"%s\" and the separator, and nothing "
                        "else"),
                      {c.line}));
        if (result.code() != 0)
            fail(what + " " + ending(result), _("thrice must still end with status 0"));
        seen += (seen.empty() ? "" : ", ") + with(_("%s wrote \"%s\""), {what, c.line});
    }
    pass(with(_("%s after each run"), {seen}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
