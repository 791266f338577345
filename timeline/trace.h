// What strace recorded of a run: the processes and their events, in time
// order. Knows strace's log format and nothing of how the result is drawn.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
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

// What a process does with a signal when it is delivered.
enum class Action : char { Default, Ignore, Handler };

// An event's own facts, a struct per kind: a kind added is a compile error
// wherever events are told apart until each place handles it.
struct Exec {
    std::string name;  // the program's
};
struct Fork {
    int child = 0;
};
// A handler installed; once: SA_RESETHAND. Ignore and Default keep the flag
// too, as the call gave it.
struct Handler {
    int signal = 0;
    bool once = false;
};
struct Ignore {  // set to SIG_IGN
    int signal = 0;
    bool once = false;
};
struct Default {  // back to SIG_DFL
    int signal = 0;
    bool once = false;
};
struct Block {
    SignalSet signals = 0;  // newly blocked
    SignalSet mask = 0;     // the mask after
};
struct Unblock {
    SignalSet signals = 0;  // newly unblocked
    SignalSet mask = 0;     // the mask after
};
struct Suspend {           // sigsuspend
    SignalSet let_in = 0;  // the blocked signals it lets in meanwhile
};
struct Alarm {
    long seconds = 0;  // 0 cancels
};
struct Send {
    std::string_view call;  // its name, a constant of the parser's, not of the log
    int target = 0;         // 0 or less: a process group
    int signal = 0;
    int to_thread = 0;     // the thread it goes to, where not the target's first
    bool unknown = false;  // the target is not known
    bool failed = false;
};
struct Deliver {
    int signal = 0;
    int sender = 0;          // 0 if none
    std::uint32_t code = 0;  // its si_code, in Trace::codes
    Action action = Action::Default;
    // By the kernel, for the process's own doing (a fault, a write to a pipe
    // with no reader, a limit passed), not sent.
    bool by_kernel = false;
};
struct Wait {        // a wait that blocks
    int child = -1;  // -1: any
};
struct Reap {
    int child = 0;
    // By the kernel as the child ended, since its parent ignores SIGCHLD
    // (ignored) or set SA_NOCLDWAIT.
    bool by_kernel = false;
    bool ignored = false;
};
// A wait told of a child's stop (signal: the one that stopped it), of its
// going on (signal 0), or of its end, WNOWAIT leaving it unreaped.
struct Notice {
    int child = 0;
    int signal = 0;
    bool ended = false;
};
// A wait that blocked and failed with ECHILD: no child left to wait for,
// the kernel having reaped them (SIGCHLD ignored, SA_NOCLDWAIT).
struct NoChild {};
struct Thread {
    int tid = 0;  // a thread of the process
    bool ends = false;
};
struct Accept {             // sigwaitinfo, sigtimedwait
    SignalSet signals = 0;  // the ones it takes
    int signal = 0;         // the one it took, 0 if none
    bool waits = false;
};
struct Stop {  // the process stopped
    int signal = 0;
};
struct Continue {};  // the stopped process goes on
struct Exit {
    int status = 0;
};
struct Killed {
    int signal = 0;
    bool core = false;
};
struct Output {
    std::string line;  // one the process wrote to standard output or error
};

using What = std::variant<Exec, Fork, Handler, Ignore, Default, Block, Unblock, Suspend, Alarm,
                          Send, Deliver, Wait, Reap, Notice, NoChild, Thread, Accept, Stop,
                          Continue, Exit, Killed, Output>;

struct Event {
    std::int64_t time = 0;  // microseconds since the first event
    int pid = 0;
    int thread = 0;  // the thread that acts, where it is not the process's first
    What what;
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
    std::vector<std::string> codes;         // the si_codes of the deliveries, each once

    [[nodiscard]] const std::string &code(const Deliver &deliver) const
    {
        return codes[deliver.code];
    }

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
