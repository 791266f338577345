// pester-orphan: the child names the process that adopted it.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "check.h"

namespace demo::check {
namespace {

void check(const std::string &pester)
{
    // The orphan comes here, and not to init or to whoever runs the check.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) cannot(_("prctl(PR_SET_CHILD_SUBREAPER) failed"));
    Options options;
    options.deadline = std::chrono::seconds(6);
    Child parent(pester, options);
    std::this_thread::sleep_for(1500ms);
    kill(parent.pid(), SIGKILL);
    Result result = parent.finish();
    // The orphan is this process's child now: ended, or still running. It
    // closes the pipe a moment before it can be collected.
    bool ended = false;
    for (int tries = 0; !ended && tries < 200; ++tries) {
        ended = waitpid(-1, nullptr, WNOHANG) > 0;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
        parent.signal_group(SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
    }

    const std::string me = std::to_string(getpid());
    const std::string expected = "Je suis orphelin : adopte par le processus " + me + "\n";
    if (!ended)
        fail(result.out.empty()
                 ? std::string(_("the parent killed, its child was still running 6 s later, and "
                                 "wrote nothing to the pipe"))
                 : with(_("the parent killed, its child was still running 6 s later, after "
                          "\"%s\""),
                        {last_line(result.out)}),
             _("once adopted, the child must say by whom and end"));
    if (result.out.find(expected) == std::string::npos)
        fail(result.out.empty()
                 ? std::string(_("the parent killed, the orphan wrote nothing"))
                 : with(_("the parent killed, the orphan wrote \"%s\""), {last_line(result.out)}),
             with(_("it must write \"%s\": the checker, pid %s, adopted it"),
                  {"Je suis orphelin : adopte par le processus " + me, me}));
    pass(with(_("the parent killed, its child wrote \"%s\": the checker, a subreaper, had "
                "adopted it"),
              {last_line(result.out)}));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
