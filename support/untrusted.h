// Limits on programs that cannot be trusted, such as a learner's answer run
// by an exercise's checker: a fork loop or an endless writer must end the
// check at once, and leave nothing running behind it. Off unless turned on;
// the tests of the six programs run without them.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>

#include "process.h"

namespace demo {

struct Limits {
    size_t processes = 100;                     // at once, in all the groups and sessions started
    rlim_t cpu_seconds = 10;                    // processor time, each process
    size_t output = 1000000;                    // bytes read from one run, or written to a file
    rlim_t files = 64;                          // open descriptors, each process
    Duration time = std::chrono::seconds(120);  // wall time of all the runs together
};

// What went over a limit.
enum class Overrun { Processes, Output, ProcessorTime, Time };

// Turns the limits on for every program started from now on (Child and
// Terminal) and watches them from a thread of its own: processes are
// counted by process group and session, so that root, whom RLIMIT_NPROC
// does not bind, is held too. On an overrun, `overrun` is called once, from
// whichever thread saw it; it must end the process, after stop_programs().
// SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to this process stop the programs
// first, then end it as they would have.
using OverrunHandler = void (*)(Overrun what, const Limits &limits);
void limit_programs(const Limits &chosen, OverrunHandler overrun);
// The limits in force, or nullptr.
const Limits *program_limits();

// Kills every process of the groups and sessions started under the limits,
// whatever it has become (stopped, orphaned, in a group of its own inside a
// session), until none is left.
void stop_programs();
// Whether a stopping signal came: a verdict then waits to be ended by it,
// rather than report the programs that signal killed.
bool stopping();

// For Child and Terminal. Before a fork: notes what the child will need.
void before_start();
// In the child, before exec: sets the resource limits (async-signal-safe).
bool apply_limits();
// In the parent, after the fork.
void started_group(pid_t group);
void started_session(pid_t session);
// After reading: `bytes` read so far from one run.
void read_so_far(size_t bytes);
// After a wait: the status of a process started.
void ended_with(int status);

}  // namespace demo
