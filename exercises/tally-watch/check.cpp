// tally-watch: tally -watch shows each change another run makes.
#include <csignal>
#include <string>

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
    demo::check::pass(
        "tally -watch showed 0, then 1, 2 and 3 as other runs stored them, and Ctrl+C ended it");
}

}  // namespace

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, check);
}
