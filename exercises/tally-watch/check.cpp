// tally-watch: tally -watch shows each change another run makes.
#include <csignal>
#include <string>
#include <vector>

#include "check.h"
#include "shm.h"
#include "terminal.h"

using namespace std::chrono_literals;

namespace {

void check(const std::string &tally)
{
    using demo::check::fail;
    if (auto why = demo::enter_private_shm()) demo::check::cannot("no private /dev/shm: " + *why);
    demo::Options create;
    create.args = {"-create"};
    demo::Result created = demo::run(tally, create);
    if (created.code() != 0)
        demo::check::cannot("tally -create " + demo::check::ending(created) + ": " + created.err);

    demo::Terminal watch(tally, {"-watch"});
    if (!watch.wait_for("WATCH : valeur = 0\r\n", 5s)) {
        std::string seen =
            watch.running() ? "wrote no such line in 5 s" : demo::check::ending(watch.wait());
        std::string said = demo::check::first_line(watch.screen());
        fail("tally -watch " + seen + (said.empty() ? "" : ", after \"" + said + "\""),
             "it must first write \"WATCH : valeur = 0\"");
    }
    demo::Options use;
    use.args = {"-use"};
    for (int valeur = 1; valeur <= 3; ++valeur) {
        demo::Result used = demo::run(tally, use);
        if (used.code() != 0)
            fail("tally -use " + demo::check::ending(used) + ": " + used.err,
                 "-use must still work");
        std::string line = "WATCH : valeur = " + std::to_string(valeur);
        if (!watch.wait_for(line + "\r\n", 5s))
            fail("after " + std::to_string(valeur) +
                     " runs of tally -use, the watcher shows no \"" + line + "\"",
                 "write the line each time the record changes");
    }
    watch.type(std::string(1, demo::ctrl_c));
    demo::Result ended = watch.wait(5s);
    if (ended.signal() != SIGINT)
        fail("at Ctrl+C, tally -watch " + demo::check::ending(ended), "Ctrl+C must end it");
    if (demo::count_of(ended.out, "WATCH : ") != 4)
        fail("the watcher wrote " + std::to_string(demo::count_of(ended.out, "WATCH : ")) +
                 " lines for 4 values",
             "one line for each change, no more");

    // A pipe, where stdout is block-buffered: the lines reach cat only if
    // tally pushes each one out.
    demo::Terminal piped("/bin/sh", {"-c", "\"$0\" -watch | cat", tally});
    if (!piped.wait_for("WATCH : valeur = 3\r\n", 5s))
        fail("through a pipe (tally -watch | cat), the watcher showed " +
                 (piped.screen().empty() ? std::string("nothing")
                                         : "\"" + demo::check::first_line(piped.screen()) + "\"") +
                 " in 5 s",
             "push each line out at once (fflush): a pipe keeps it in stdout's buffer");
    if (demo::run(tally, use).code() != 0) fail("tally -use failed", "-use must still work");
    if (!piped.wait_for("WATCH : valeur = 4\r\n", 5s))
        fail("through a pipe, the watcher showed no \"WATCH : valeur = 4\" after another -use",
             "push each line out at once (fflush)");
    piped.type(std::string(1, demo::ctrl_c));
    piped.wait(5s);

    // A wrong word, or none: the usage text names the new one.
    struct Bad {
        std::vector<std::string> args;
        const char *what;
        int code;
    };
    static const Bad bad[] = {{{"-look"}, "tally -look", 2}, {{}, "tally with no word", 1}};
    const std::string usage = "\nSyntaxe : " + tally + " ( -create | -use | -watch )\n\n";
    for (const Bad &b : bad) {
        demo::Options options;
        options.args = b.args;
        demo::Result result = demo::run(tally, options);
        if (result.code() != b.code || result.err != usage)
            fail(std::string(b.what) + " " + demo::check::ending(result) + ", after \"" +
                     demo::check::first_line(result.err) + "\"",
                 std::string("the usage text must name the new word, \"( -create | -use | -watch "
                             ")\", and ") +
                     b.what + " still end with status " + std::to_string(b.code));
    }
    demo::check::pass(
        "tally -watch showed each value other runs stored, at a terminal (0 to 3) and through a "
        "pipe (3, 4), and Ctrl+C ended it; a wrong word gave the new usage text");
}

}  // namespace

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, check);
}
