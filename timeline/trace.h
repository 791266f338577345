// What strace recorded of a run: the processes and their events, in time
// order. Knows strace's log format and nothing of how the result is drawn.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace timeline {

// The arguments that make strace write the log this parser reads: every
// process (-f), times to the microsecond, the calls that create, run, wait
// for and end processes, that send signals and change their handling, the
// writes (for the program's output), and every signal delivered.
std::vector<std::string> strace_arguments();

// A set of the signals 1 to 64: bit N-1 for signal N.
using SignalSet = std::uint64_t;

// The signals a program can block or handle: 1 to 64 but SIGKILL, SIGSTOP,
// and 32 and 33, which the C library keeps for its threads.
inline constexpr SignalSet every_signal =
    ~((SignalSet{1} << 8) | (SignalSet{1} << 18) | (SignalSet{1} << 31) | (SignalSet{1} << 32));

enum class Kind {
    Exec,      // text: the program's name
    Fork,      // other: the child
    Handler,   // signal: a handler installed (flag: once only, SA_RESETHAND)
    Ignore,    // signal: set to SIG_IGN
    Default,   // signal: back to SIG_DFL
    Block,     // signals: newly blocked; mask: the mask after
    Unblock,   // signals: newly unblocked; mask: the mask after
    Suspend,   // sigsuspend; signals: the blocked ones it lets in meanwhile
    Alarm,     // value: seconds (0 cancels)
    Send,      // other: target pid (0 or less: a process group), signal, text: the call;
               // to_thread: the thread it goes to, where not the target's first
    Deliver,   // signal, other: sender pid (0 if none), text: si_code, action;
               // flag: raised by the kernel, for the process's own doing (a fault, a
               // write to a pipe with no reader, a limit passed), not sent
    Wait,      // a wait that blocks, for other (-1: any child)
    Reap,      // other: the child reaped; flag: by the kernel as the child ended, since
               // its parent ignores SIGCHLD (text "SIG_IGN") or set SA_NOCLDWAIT
    Notice,    // a wait told of a child's stop (signal: the one that stopped it), of
               // its going on (signal 0), or (value 1) of its end, WNOWAIT leaving it
               // unreaped; other: the child
    Thread,    // other: a thread of the process; flag: it ends, else it starts
    Accept,    // sigwaitinfo, sigtimedwait: signals: the ones it takes; flag: it waits;
               // signal: the one it took, 0 if none
    Stop,      // the process stopped; signal: the one that stopped it
    Continue,  // the stopped process goes on
    Exit,      // value: exit status
    Killed,    // signal; flag: core dumped
    Output,    // text: one line the process wrote to standard output or error
};

// What a process does with a signal when it is delivered.
enum class Action { Default, Ignore, Handler };

struct Event {
    std::int64_t time = 0;  // microseconds since the first event
    int pid = 0;
    int thread = 0;     // the thread that acts, where it is not the process's first
    int to_thread = 0;  // see Send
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
    std::int64_t reaped = -1;  // when it was reaped (by its parent, or the kernel); -1 if never
    int exit_status = -1;      // or -1
    int signal = 0;            // the signal that killed it, or 0
    bool core = false;
};

struct Trace {
    std::vector<Process> processes;         // in order of appearance; the first is the command
    std::deque<Event> events;               // in time order
    std::int64_t end = 0;                   // time of the last line
    std::unordered_map<int, size_t> index;  // pid: its place in processes

    [[nodiscard]] const Process *process(int pid) const;
};

struct ParseOptions {
    bool output = true;  // the Output events; without them, writes cost nothing
};

// A log's lines, without their line feeds: each call gives every line in
// turn to `visit`. The parser reads the log twice, and keeps no line of it.
using LineVisit = std::function<void(std::string_view line)>;
using Lines = std::function<void(const LineVisit &visit)>;

Trace parse(const Lines &lines, const ParseOptions &options = {});
// Each line of a log held whole, in turn, to `visit`.
void each_line(std::string_view log, const LineVisit &visit);
Trace parse(std::string_view log, const ParseOptions &options = {});

// "SIGINT" for 2; the real-time ones as the C library and kill -l name them
// ("SIGRTMIN" for 34, "SIGRTMIN+3", "SIGRTMAX-1", "SIGRTMAX" for 64).
std::string signal_name(int signal);
// And back, from strace's names, with or without the "SIG" prefix: those
// count the real-time signals from the kernel's first, 32 ("RTMIN", "RT_2"
// for 34); 0 for a name it does not know or a number outside 1 to 64.
int signal_number(std::string_view name);

// The signals of a set, "SIGINT SIGQUIT".
std::string signal_names(SignalSet set);
inline SignalSet signal_bit(int signal)
{
    return signal >= 1 && signal <= 64 ? SignalSet{1} << (signal - 1) : 0;
}

}  // namespace timeline
