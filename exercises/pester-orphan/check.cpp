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
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) cannot("prctl(PR_SET_CHILD_SUBREAPER) failed");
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
        fail("the parent killed, its child was still running 6 s later" +
                 std::string(result.out.empty() ? ", and wrote nothing to the pipe"
                                                : ", after \"" + last_line(result.out) + "\""),
             "once adopted, the child must say by whom and end");
    if (result.out.find(expected) == std::string::npos)
        fail(
            "the parent killed, the orphan wrote " +
                (result.out.empty() ? std::string("nothing") : "\"" + last_line(result.out) + "\""),
            "it must write \"Je suis orphelin : adopte par le processus " + me +
                "\": the checker, pid " + me + ", adopted it");
    pass("the parent killed, its child wrote \"" + last_line(result.out) +
         "\": the checker, a subreaper, had adopted it");
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
