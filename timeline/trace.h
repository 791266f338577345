// What strace recorded of a run: the processes and their events, in time
// order. Knows strace's log format and nothing of how the result is drawn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace timeline {

// The arguments that make strace write the log this parser reads: every
// process (-f), times to the microsecond, the calls that create, run, wait
// for and end processes, that send signals and change their handling, the
// writes (for the program's output), and every signal delivered.
std::vector<std::string> strace_arguments();

// A set of the signals 1 to 64: bit N-1 for signal N.
using SignalSet = std::uint64_t;

enum class Kind {
    Exec,     // text: the program's name
    Fork,     // other: the child
    Handler,  // signal: a handler installed (flag: once only, SA_RESETHAND)
    Ignore,   // signal: set to SIG_IGN
    Default,  // signal: back to SIG_DFL
    Block,    // signals: newly blocked; mask: the mask after
    Unblock,  // signals: newly unblocked; mask: the mask after
    Suspend,  // sigsuspend; signals: the blocked ones it lets in meanwhile
    Alarm,    // value: seconds (0 cancels)
    Send,     // other: target pid (0 or less: a process group), signal, text: the call
    Deliver,  // signal, other: sender pid (0 if none), text: si_code, action
    Wait,     // a wait that blocks, for other (-1: any child)
    Reap,     // other: the child reaped
    Exit,     // value: exit status
    Killed,   // signal; flag: core dumped
    Output,   // text: one line the process wrote to standard output or error
};

// What a process does with a signal when it is delivered.
enum class Action { Default, Ignore, Handler };

struct Event {
    std::int64_t time = 0;  // microseconds since the first event
    int pid = 0;
    Kind kind = Kind::Exec;
    int other = 0;
    int signal = 0;
    SignalSet signals = 0;
    SignalSet mask = 0;
    long value = 0;
    bool flag = false;
    Action action = Action::Default;
    std::string text;
};

struct Process {
    int pid = 0;
    int parent = 0;    // 0 when the parent was not traced (the command itself)
    std::string name;  // the program it last ran
    std::int64_t start = 0;
    std::int64_t end = -1;     // when it ended; -1 if still running when the log ends
    std::int64_t reaped = -1;  // when its parent reaped it; -1 if never
    int exit_status = -1;      // or -1
    int signal = 0;            // the signal that killed it, or 0
    bool core = false;
};

struct Trace {
    std::vector<Process> processes;  // in order of appearance; the first is the command
    std::vector<Event> events;       // in time order
    std::int64_t end = 0;            // time of the last line

    [[nodiscard]] const Process *process(int pid) const;
};

Trace parse(std::string_view log);

// "SIGINT" for 2, "SIGRTMIN+3" beyond the standard ones; and back, with or
// without the "SIG" prefix; 0 for a name it does not know.
std::string signal_name(int signal);
int signal_number(std::string_view name);

// The signals of a set, "SIGINT SIGQUIT".
std::string signal_names(SignalSet set);
inline SignalSet signal_bit(int signal)
{
    return SignalSet{1} << (signal - 1);
}

}  // namespace timeline
