#include "trace.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "words.h"

namespace timeline {

std::vector<std::string> strace_arguments()
{
    std::string calls =
        "trace=%process,kill,tkill,tgkill,pidfd_open,pidfd_send_signal,rt_sigqueueinfo,"
        "rt_sigaction,rt_sigprocmask,rt_sigsuspend,alarm,write";
    return {"-f", "-q", "-ttt", "-s", "4096", "-e", calls, "-e", "signal=all"};
}

namespace {

constexpr std::array<std::string_view, 32> names = {
    "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};

constexpr int rtmin = 34;

}  // namespace

std::string signal_name(int signal)
{
    if (signal > 0 && signal < static_cast<int>(names.size()))
        return std::string(names[static_cast<size_t>(signal)]);
    if (signal >= rtmin) return "SIGRTMIN+" + std::to_string(signal - rtmin);
    // TRANSLATORS: a signal that has no name.
    return formatted(_("signal %d"), signal);
}

int signal_number(std::string_view name)
{
    if (name.substr(0, 3) == "SIG") name.remove_prefix(3);
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i].substr(3) == name) return static_cast<int>(i);
    // Aliases strace may use.
    if (name == "IOT") return 6;
    if (name == "POLL") return 29;
    if (name == "RTMIN") return rtmin;
    int number = 0;
    if (name.substr(0, 3) == "RT_") {
        auto [end, error] = std::from_chars(name.data() + 3, name.data() + name.size(), number);
        return error == std::errc{} && end == name.data() + name.size() ? rtmin + number : 0;
    }
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    return error == std::errc{} && end == name.data() + name.size() && number > 0 && number <= 64
               ? number
               : 0;
}

std::string signal_names(SignalSet set)
{
    std::string text;
    for (int signal = 1; signal <= 64; ++signal) {
        if (!(set & signal_bit(signal))) continue;
        if (!text.empty()) text += ' ';
        text += signal_name(signal);
    }
    return text;
}

const Process *Trace::process(int pid) const
{
    auto it = std::find_if(processes.begin(), processes.end(),
                           [pid](const Process &p) { return p.pid == pid; });
    return it == processes.end() ? nullptr : &*it;
}

namespace {

// The standard signals that a mask or a handler can change: 1 to 31 but
// SIGKILL and SIGSTOP. The real-time ones belong to the C library's threads.
constexpr SignalSet changeable =
    ((SignalSet{1} << 31) - 1) & ~(SignalSet{1} << 8) & ~(SignalSet{1} << 18);

// One call, signal or end as strace wrote it, with an unfinished call and its
// resumption joined into one.
struct Record {
    int pid = 0;
    std::int64_t time = 0;      // when it began
    std::int64_t finished = 0;  // when it returned
    bool blocked = false;       // strace saw it unfinished: it waited
    std::string text;
};

std::optional<long long> number_at(std::string_view text)
{
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{}) return std::nullopt;
    return value;
}

// "1797921320.003441" in microseconds.
std::optional<std::int64_t> time_of(std::string_view text)
{
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto seconds = number_at(text.substr(0, dot));
    auto micro = number_at(text.substr(dot + 1));
    if (!seconds || !micro || text.size() - dot - 1 != 6) return std::nullopt;
    return *seconds * 1000000 + *micro;
}

std::vector<Record> records_of(std::string_view log)
{
    std::vector<Record> records;
    std::map<int, size_t> unfinished;  // pid: its record waiting for "resumed"
    while (!log.empty()) {
        size_t eol = log.find('\n');
        std::string_view line = log.substr(0, eol);
        log.remove_prefix(eol == std::string_view::npos ? log.size() : eol + 1);

        // "PID  SECONDS.MICROS REST"
        size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        auto pid = number_at(line.substr(0, space));
        size_t at = line.find_first_not_of(' ', space);
        if (!pid || at == std::string_view::npos) continue;
        size_t after = line.find(' ', at);
        if (after == std::string_view::npos) continue;
        auto time = time_of(line.substr(at, after - at));
        if (!time) continue;
        std::string_view rest = line.substr(after + 1);
        int id = static_cast<int>(*pid);

        constexpr std::string_view pending = " <unfinished ...>";
        if (rest.size() >= pending.size() && rest.substr(rest.size() - pending.size()) == pending) {
            rest.remove_suffix(pending.size());
            unfinished[id] = records.size();
            records.push_back({id, *time, *time, true, std::string(rest)});
            continue;
        }
        if (rest.substr(0, 5) == "<... ") {
            size_t resumed = rest.find(" resumed>");
            auto it = unfinished.find(id);
            if (resumed == std::string_view::npos || it == unfinished.end()) continue;
            rest.remove_prefix(resumed + 9);
            if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            Record &record = records[it->second];
            record.text += rest;
            record.finished = *time;
            unfinished.erase(it);
            continue;
        }
        records.push_back({id, *time, *time, false, std::string(rest)});
    }
    return records;
}

// The arguments of a call, split at the commas outside brackets and strings.
std::vector<std::string_view> split_arguments(std::string_view text)
{
    std::vector<std::string_view> parts;
    int depth = 0;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
            while (start < text.size() && text[start] == ' ')
                ++start;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

struct Call {
    std::string_view name;
    std::vector<std::string_view> args;
    std::optional<long long> result;  // none for "?" or an error
    bool failed = false;              // it returned -1
};

std::optional<Call> call_of(std::string_view text)
{
    size_t open = text.find('(');
    size_t equals = text.rfind(" = ");
    if (open == std::string_view::npos || equals == std::string_view::npos || equals < open)
        return std::nullopt;
    size_t close = text.rfind(')', equals);
    if (close == std::string_view::npos || close < open) return std::nullopt;
    Call call;
    call.name = text.substr(0, open);
    call.args = split_arguments(text.substr(open + 1, close - open - 1));
    std::string_view result = text.substr(equals + 3);
    call.failed = result.substr(0, 2) == "-1";
    if (!call.failed) call.result = number_at(result);
    return call;
}

// "[INT QUIT]", "~[KILL STOP]", "[]"; the empty set for NULL.
SignalSet set_of(std::string_view text)
{
    bool complement = !text.empty() && text.front() == '~';
    if (complement) text.remove_prefix(1);
    if (text.size() < 2 || text.front() != '[') return 0;
    text = text.substr(1, text.size() - 2);
    SignalSet set = 0;
    while (!text.empty()) {
        size_t space = text.find(' ');
        int signal = signal_number(text.substr(0, space));
        if (signal > 0) set |= signal_bit(signal);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    }
    return complement ? ~set : set;
}

// The value of "field=VALUE" in a record such as "{sa_handler=SIG_IGN, ...}".
std::string_view field(std::string_view text, std::string_view name)
{
    std::string key = std::string(name) + "=";
    size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    text.remove_prefix(at + key.size());
    int depth = 0;
    size_t end = 0;
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (c == '[' || c == '{' || c == '(') ++depth;
        if ((c == ']' || c == '}' || c == ')') && depth-- == 0) break;
        if (c == ',' && depth == 0) break;
    }
    return text.substr(0, end);
}

// A C string as strace quotes it, back to its bytes.
std::string unquote(std::string_view text)
{
    std::string bytes;
    if (text.empty() || text.front() != '"') return bytes;
    for (size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            bytes += c;
            continue;
        }
        c = text[++i];
        switch (c) {
            case 'n':
                bytes += '\n';
                break;
            case 't':
                bytes += '\t';
                break;
            case 'r':
                bytes += '\r';
                break;
            case 'v':
                bytes += '\v';
                break;
            case 'f':
                bytes += '\f';
                break;
            case 'x': {
                int value = 0;
                size_t digits = 0;
                while (digits < 2 && i + 1 < text.size() &&
                       std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                    char d = text[++i];
                    value = value * 16 + (std::isdigit(static_cast<unsigned char>(d))
                                              ? d - '0'
                                              : (d | 0x20) - 'a' + 10);
                    ++digits;
                }
                bytes += static_cast<char>(value);
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int value = c - '0';
                    for (int digits = 1; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' &&
                                         text[i + 1] <= '7';
                         ++digits)
                        value = value * 8 + (text[++i] - '0');
                    bytes += static_cast<char>(value);
                } else {
                    bytes += c;
                }
        }
    }
    return bytes;
}

std::string base_name(std::string_view path)
{
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What the parser follows in each process, as the kernel does.
struct State {
    std::array<Action, 32> actions{};
    std::array<bool, 32> once{};  // SA_RESETHAND
    SignalSet mask = 0;
    std::map<long long, int> pidfds;  // descriptor: process
    // A moment when every signal was blocked: the mask before it, and the
    // event that showed it.
    std::optional<SignalSet> sweep;
    int sweep_owner = 0;
    size_t sweep_event = 0;
};

class Parser {
  public:
    Trace parse(std::string_view log)
    {
        std::vector<Record> records = records_of(log);
        if (records.empty()) return trace_;
        origin_ = records.front().time;
        for (const Record &record : records) {
            trace_.end = std::max(trace_.end, record.finished - origin_);
            interpret(record);
        }
        // Sorted from the last, so that each erasure leaves the others' places.
        std::sort(hidden_.begin(), hidden_.end(), std::greater<>());
        for (size_t at : hidden_)
            trace_.events.erase(trace_.events.begin() + static_cast<std::ptrdiff_t>(at));
        std::stable_sort(trace_.events.begin(), trace_.events.end(),
                         [](const Event &a, const Event &b) { return a.time < b.time; });
        return trace_;
    }

  private:
    Process &process(int pid, std::int64_t time)
    {
        // By an index: a log of thousands of processes looks one up a line.
        auto [it, added] = places_.try_emplace(pid, trace_.processes.size());
        if (!added) return trace_.processes[it->second];
        trace_.processes.push_back({pid, 0, "", time});
        return trace_.processes.back();
    }

    Event &add(const Record &record, Kind kind, std::int64_t time = -1)
    {
        Event event;
        event.time = (time < 0 ? record.time : time) - origin_;
        event.pid = record.pid;
        event.kind = kind;
        trace_.events.push_back(event);
        return trace_.events.back();
    }

    void interpret(Record record)
    {
        // A thread's doings are its process's; its own end is not.
        if (auto leader = threads_.find(record.pid); leader != threads_.end()) {
            if (record.text.rfind("+++ ", 0) == 0) return;
            record.pid = leader->second;
        }
        std::string_view text = record.text;
        process(record.pid, record.time - origin_);
        if (text.substr(0, 4) == "--- ") return delivered(record, text.substr(4));
        if (text.substr(0, 4) == "+++ ") return ended(record, text.substr(4));
        if (auto call = call_of(text)) called(record, *call);
    }

    void delivered(const Record &record, std::string_view text)
    {
        size_t space = text.find(' ');
        int signal = signal_number(text.substr(0, space));
        if (signal == 0 || text.substr(0, space) == "stopped") return;
        Event &event = add(record, Kind::Deliver);
        event.signal = signal;
        event.text = std::string(field(text, "si_code"));
        if (auto sender = number_at(field(text, "si_pid"))) event.other = static_cast<int>(*sender);
        if (signal < 32) {
            State &state = states_[record.pid];
            event.action = state.actions[static_cast<size_t>(signal)];
            if (state.once[static_cast<size_t>(signal)]) {
                state.actions[static_cast<size_t>(signal)] = Action::Default;
                state.once[static_cast<size_t>(signal)] = false;
            }
        }
    }

    void ended(const Record &record, std::string_view text)
    {
        Process &p = process(record.pid, record.time - origin_);
        p.end = record.time - origin_;
        constexpr std::string_view exited = "exited with ";
        constexpr std::string_view killed = "killed by ";
        if (text.substr(0, exited.size()) == exited) {
            auto status = number_at(text.substr(exited.size()));
            p.exit_status = status ? static_cast<int>(*status) : 0;
            add(record, Kind::Exit).value = p.exit_status;
        } else if (text.substr(0, killed.size()) == killed) {
            text.remove_prefix(killed.size());
            p.signal = signal_number(text.substr(0, text.find(' ')));
            p.core = text.find("(core dumped)") != std::string_view::npos;
            Event &event = add(record, Kind::Killed);
            event.signal = p.signal;
            event.flag = p.core;
        }
    }

    void called(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        State &state = states_[record.pid];
        std::string_view name = call.name;
        if (name == "execve" || name == "execveat") {
            if (!call.result || *call.result != 0 || args.size() < 2) return;
            // The program's name as ps shows it: the file's, not argv[0].
            Process &p = process(record.pid, record.time - origin_);
            p.name = base_name(unquote(args[name == "execve" ? 0 : 1]));
            add(record, Kind::Exec).text = p.name;
            // exec puts back the default action of each handled signal.
            std::replace(state.actions.begin(), state.actions.end(), Action::Handler,
                         Action::Default);
            state.once = {};
        } else if (name == "clone" || name == "clone3" || name == "fork" || name == "vfork") {
            if (!call.result || *call.result <= 0) return;
            int child = static_cast<int>(*call.result);
            if (!args.empty() && args.front().find("CLONE_THREAD") != std::string_view::npos) {
                threads_[child] = record.pid;
                return;
            }
            add(record, Kind::Fork).other = child;
            std::string parent_name = process(record.pid, 0).name;
            Process &c = process(child, record.time - origin_);
            c.parent = record.pid;
            c.name = parent_name;
            // Unless the child shares them, it starts with copies.
            states_[child] = states_[record.pid];
        } else if (name == "kill" || name == "tkill" || name == "tgkill" ||
                   name == "rt_sigqueueinfo" || name == "pidfd_send_signal") {
            sent(record, call, state);
        } else if (name == "pidfd_open") {
            if (call.result && !args.empty())
                if (auto target = number_at(args[0]))
                    state.pidfds[*call.result] = static_cast<int>(*target);
        } else if (name == "rt_sigaction") {
            handling(record, call, state);
        } else if (name == "rt_sigprocmask") {
            masking(record, call, state);
        } else if (name == "rt_sigsuspend") {
            if (args.empty()) return;
            SignalSet let_in = state.mask & ~set_of(args[0]) & changeable;
            add(record, Kind::Suspend).signals = let_in;
        } else if (name == "alarm") {
            if (auto seconds = args.empty() ? std::nullopt : number_at(args[0]))
                add(record, Kind::Alarm).value = static_cast<long>(*seconds);
        } else if (name == "wait4" || name == "waitid") {
            waited(record, call);
        } else if (name == "write") {
            wrote(record, call);
        }
    }

    // Each line written to standard output or error, without its line feed.
    void wrote(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (args.size() < 2 || (args[0] != "1" && args[0] != "2")) return;
        std::string data = unquote(args[1]);
        std::string_view rest = data;
        while (!rest.empty()) {
            size_t eol = rest.find('\n');
            std::string_view line = rest.substr(0, eol);
            if (!line.empty()) add(record, Kind::Output).text = std::string(line);
            rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        }
    }

    void sent(const Record &record, const Call &call, State &state)
    {
        const auto &args = call.args;
        size_t at = call.name == "tgkill" ? 2 : 1;
        if (args.size() <= at) return;
        int signal = signal_number(args[at]);
        if (signal == 0) return;  // kill(pid, 0) sends nothing
        std::optional<long long> target;
        if (call.name == "pidfd_send_signal") {
            auto fd = number_at(args[0]);
            auto it = fd ? state.pidfds.find(*fd) : state.pidfds.end();
            if (it != state.pidfds.end()) target = it->second;
        } else {
            target = number_at(args[call.name == "tgkill" ? 1 : 0]);
        }
        Event &event = add(record, Kind::Send);
        event.signal = signal;
        event.text = std::string(call.name);
        event.other = target ? static_cast<int>(*target) : 0;
        event.flag = !target;  // the target is not known
        if (call.failed) event.value = -1;
    }

    void handling(const Record &record, const Call &call, State &state)
    {
        const auto &args = call.args;
        if (args.size() < 2 || args[1] == "NULL") return;
        int signal = signal_number(args[0]);
        if (signal <= 0 || signal >= 32 || !(changeable & signal_bit(signal))) return;
        std::string_view handler = field(args[1], "sa_handler");
        Action action = handler == "SIG_DFL"   ? Action::Default
                        : handler == "SIG_IGN" ? Action::Ignore
                                               : Action::Handler;
        bool once = field(args[1], "sa_flags").find("SA_RESETHAND") != std::string_view::npos;
        auto index = static_cast<size_t>(signal);
        bool same = state.actions[index] == action && state.once[index] == once;
        state.actions[index] = action;
        state.once[index] = once;
        if (same || !call.result) return;
        Kind kind = action == Action::Default  ? Kind::Default
                    : action == Action::Ignore ? Kind::Ignore
                                               : Kind::Handler;
        Event &event = add(record, kind);
        event.signal = signal;
        event.flag = once;
    }

    void masking(const Record &record, const Call &call, State &state)
    {
        const auto &args = call.args;
        if (args.size() < 3) return;
        // The old mask, where strace shows it, is the truth.
        if (args[2] != "NULL") state.mask = set_of(args[2]);
        if (args[1] == "NULL" || !call.result) return;
        SignalSet set = set_of(args[1]);
        SignalSet before = state.mask;
        if (args[0] == "SIG_BLOCK")
            state.mask |= set;
        else if (args[0] == "SIG_UNBLOCK")
            state.mask &= ~set;
        else if (args[0] == "SIG_SETMASK")
            state.mask = set;
        SignalSet blocked = state.mask & ~before & changeable;
        SignalSet unblocked = before & ~state.mask & changeable;
        // The C library blocks every signal for a moment around a fork or a
        // spawn, and puts the mask back after: no lesson in that, so the
        // pair is left out, as long as the mask comes back to no more than
        // it was. Only what differs from before the sweep is shown.
        if (state.sweep && (state.mask & ~*state.sweep & changeable) == 0) {
            unblocked = *state.sweep & ~state.mask & changeable;
            blocked = 0;
            if (state.sweep_owner == record.pid) hidden_.push_back(state.sweep_event);
            state.sweep.reset();
        }
        if (blocked) {
            if (std::popcount(blocked) > 3 && !state.sweep) {
                state.sweep = before;
                state.sweep_owner = record.pid;
                state.sweep_event = trace_.events.size();
            }
            Event &event = add(record, Kind::Block);
            event.signals = blocked;
            event.mask = state.mask & changeable;
        }
        if (unblocked) {
            Event &event = add(record, Kind::Unblock);
            event.signals = unblocked;
            event.mask = state.mask & changeable;
        }
    }

    void waited(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (args.empty()) return;
        int child = -1;
        if (call.name == "wait4") {
            if (auto pid = number_at(args[0])) child = static_cast<int>(*pid);
        } else if (args.size() > 1 && args[0] == "P_PID") {
            if (auto pid = number_at(args[1])) child = static_cast<int>(*pid);
        }
        if (record.blocked) add(record, Kind::Wait).other = child;
        long long reaped = 0;
        if (call.name == "wait4") {
            reaped = call.result.value_or(0);
        } else if (args.size() > 2 && call.result && *call.result == 0) {
            // waitid reports the child in its siginfo; WNOWAIT leaves it there.
            if (args.size() > 3 && args[3].find("WNOWAIT") != std::string_view::npos) return;
            reaped = number_at(field(args[2], "si_pid")).value_or(0);
        }
        if (reaped <= 0) return;
        add(record, Kind::Reap, record.finished).other = static_cast<int>(reaped);
        process(static_cast<int>(reaped), record.finished - origin_).reaped =
            record.finished - origin_;
    }

    Trace trace_;
    std::vector<size_t> hidden_;  // events left out
    std::map<int, int> threads_;  // thread: the process it belongs to
    std::map<int, State> states_;
    std::unordered_map<int, size_t> places_;  // pid: its place in trace_.processes
    std::int64_t origin_ = 0;
};

}  // namespace

Trace parse(std::string_view log)
{
    return Parser().parse(log);
}

}  // namespace timeline
