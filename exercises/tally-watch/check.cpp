// tally-watch: tally -watch shows each change another run makes.
#include <csignal>
#include <string>
#include <vector>

#include "check.h"
#include "shm.h"
#include "terminal.h"

using namespace std::chrono_literals;

namespace {

// One counter runs through the whole check: -create sets it to 0, three -use runs take it to 3
// before the terminal watcher, and a fourth takes it to 4 before the piped one. A -use run added
// anywhere shifts each value expected after it.
void check(const std::string &tally)
{
    using demo::check::_;
    using demo::check::fail;
    using demo::check::with;
    // This must come before -create, which would reset the counter in whatever /dev/shm the
    // process sees.
    if (auto why = demo::enter_private_shm())
        demo::check::cannot(with(_("no private /dev/shm: %s"), {*why}));
    demo::Options create;
    create.args = {"-create"};
    demo::Result created = demo::run(tally, create);
    if (created.code() != 0)
        demo::check::cannot(
            with(_("tally -create %s: %s"), {demo::check::ending(created), created.err}));

    demo::Terminal watch(tally, {"-watch"});
    // The terminal turns the newline into \r\n. Waiting for it too makes sure that the number is
    // complete: "valeur = 1" alone would also match "valeur = 10".
    if (!watch.wait_for("WATCH : valeur = 0\r\n", 5s)) {
        std::string seen = watch.running() ? std::string(_("wrote no such line in 5 s"))
                                           : demo::check::ending(watch.wait());
        std::string said = demo::check::first_line(watch.screen());
        fail(said.empty() ? with(_("tally -watch %s"), {seen})
                          : with(_("tally -watch %s, after \"%s\""), {seen, said}),
             with(_("it must first write \"%s\""), {"WATCH : valeur = 0"}));
    }
    demo::Options use;
    use.args = {"-use"};
    // Each run's line is awaited before the next run starts. A watcher that polls may see two
    // quick changes as one, and the count of lines below would then fall short.
    for (int valeur = 1; valeur <= 3; ++valeur) {
        demo::Result used = demo::run(tally, use);
        if (used.code() != 0)
            fail(with(_("tally -use %s: %s"), {demo::check::ending(used), used.err}),
                 _("-use must still work"));
        std::string line = "WATCH : valeur = " + std::to_string(valeur);
        if (!watch.wait_for(line + "\r\n", 5s))
            fail(with(_("after %s runs of tally -use, the watcher shows no \"%s\""),
                      {std::to_string(valeur), line}),
                 _("write the line each time the record changes"));
    }
    // The key goes through the terminal, which turns it into SIGINT for the foreground group, as
    // for a user at the keyboard.
    watch.type(std::string(1, demo::ctrl_c));
    demo::Result ended = watch.wait(5s);
    if (ended.signal() != SIGINT)
        fail(with(_("at Ctrl+C, tally -watch %s"), {demo::check::ending(ended)}),
             _("Ctrl+C must end it"));
    // The four values are 0, 1, 2 and 3. A watcher that repeats its line at each look gets through
    // the waits above, and it is this count that stops it.
    if (demo::count_of(ended.out, "WATCH : ") != 4)
        fail(with(_("the watcher wrote %s lines for 4 values"),
                  {std::to_string(demo::count_of(ended.out, "WATCH : "))}),
             _("one line for each change, no more"));

    // A pipe, where stdout is block-buffered: the lines reach cat only if
    // tally pushes each one out.
    demo::Terminal piped("/bin/sh", {"-c", "\"$0\" -watch | cat", tally});
    // The shell takes the word after its script as $0, so the path needs no quoting of its own. A
    // new watcher shows the current value first: 3 is expected here without another change.
    if (!piped.wait_for("WATCH : valeur = 3\r\n", 5s))
        fail(piped.screen().empty()
                 ? std::string(_("through a pipe (tally -watch | cat), the watcher showed nothing "
                                 "in 5 s"))
                 : with(_("through a pipe (tally -watch | cat), the watcher showed \"%s\" in 5 s"),
                        {demo::check::first_line(piped.screen())}),
             _("push each line out at once (fflush): a pipe keeps it in stdout's buffer"));
    // A second value through the same pipe shows that later lines are pushed out too, not just the
    // first one.
    if (demo::run(tally, use).code() != 0) fail(_("tally -use failed"), _("-use must still work"));
    if (!piped.wait_for("WATCH : valeur = 4\r\n", 5s))
        fail(with(_("through a pipe, the watcher showed no \"%s\" after another -use"),
                  {"WATCH : valeur = 4"}),
             _("push each line out at once (fflush)"));
    // Ctrl+C reaches the shell, tally and cat together. How they end is not judged here: the
    // terminal watcher has already answered for that.
    piped.type(std::string(1, demo::ctrl_c));
    piped.wait(5s);

    // A wrong word, or none: the usage text names the new one.
    struct Bad {
        std::vector<std::string> args;
        int code;
    };
    // A wrong word must end with 2 and a missing one with 1, so the two cases cannot share one
    // expected status.
    static const Bad bad[] = {{{"-look"}, 2}, {{}, 1}};
    const std::string usage = "\nSyntaxe : " + tally + " ( -create | -use | -watch )\n\n";
    for (const Bad &b : bad) {
        demo::Options options;
        options.args = b.args;
        demo::Result result = demo::run(tally, options);
        std::string what =
            b.args.empty() ? std::string(_("tally with no word")) : "tally " + b.args.front();
        // The error text is compared whole, blank lines and program name included: a correct
        // status with one extra line still fails.
        if (result.code() != b.code || result.err != usage)
            fail(with(_("%s %s, after \"%s\""),
                      {what, demo::check::ending(result), demo::check::first_line(result.err)}),
                 with(_("the usage text must name the new word, \"%s\", and %s still end with "
                        "status %s"),
                      {"( -create | -use | -watch )", what, std::to_string(b.code)}));
    }
    demo::check::pass(
        _("tally -watch showed each value other runs stored, at a terminal (0 to 3) and through a "
          "pipe (3, 4), and Ctrl+C ended it; a wrong word gave the new usage text"));
}

}  // namespace

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, check);
}
