#include "trace.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <variant>

#include "words.h"

namespace timeline {

std::vector<std::string> strace_arguments()
{
    std::string calls =
        "trace=%process,kill,tkill,tgkill,pidfd_open,pidfd_send_signal,rt_sigqueueinfo,"
        "rt_tgsigqueueinfo,rt_sigaction,rt_sigprocmask,rt_sigsuspend,rt_sigtimedwait,alarm,write";
    // -s: a line of output is counted from the bytes a write shows, so a
    // string cut short by strace loses no line but in writes this long.
    return {"-f", "-q", "-ttt", "-s", "65536", "-e", calls, "-e", "signal=all"};
}

namespace {

// Whether `text` begins (ends) with `part`, a few bytes known where it is
// called: compared here, byte by byte, as a call to memcmp for each of the
// several a line is held to cost more than the comparison.
constexpr bool begins(std::string_view text, std::string_view part)
{
    if (text.size() < part.size()) return false;
    for (size_t i = 0; i < part.size(); ++i)
        if (text[i] != part[i]) return false;
    return true;
}
constexpr bool ends(std::string_view text, std::string_view part)
{
    return text.size() >= part.size() && begins(text.substr(text.size() - part.size()), part);
}

// The index is the signal's number on Linux, so the order matters: SIGKILL stands at 9 and SIGIO
// at 29. Index 0 is a filler, as no signal has that number.
constexpr std::array<std::string_view, 32> names = {
    "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};

// The kernel's first real-time signal, from which strace counts them
// ("RTMIN", "RT_1", ...), and the C library's, SIGRTMIN, the first two
// being its own.
constexpr int kernel_rtmin = 32;
constexpr int rtmin = 34;
constexpr int rtmax = 64;

}  // namespace

std::string signal_name(int signal)
{
    if (signal > 0 && signal < static_cast<int>(names.size()))
        return std::string(names[static_cast<size_t>(signal)]);
    // As kill -l names them: from SIGRTMIN up to the middle, then from SIGRTMAX down.
    if (signal == rtmin) return "SIGRTMIN";
    if (signal == rtmax) return "SIGRTMAX";
    if (signal > rtmin && signal <= rtmin + 15) return "SIGRTMIN+" + std::to_string(signal - rtmin);
    if (signal > rtmin + 15 && signal < rtmax) return "SIGRTMAX-" + std::to_string(rtmax - signal);
    // TRANSLATORS: a signal that has no name.
    return formatted(_("signal %d"), signal);
}

int signal_number(std::string_view name)
{
    if (begins(name, "SIG")) name.remove_prefix(3);
    if (name.empty()) return 0;
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i].size() - 3 == name.size() && begins(names[i].substr(3), name))
            return static_cast<int>(i);
    // Aliases strace may use.
    if (name == "IOT") return 6;
    if (name == "POLL") return 29;
    if (name == "RTMIN") return kernel_rtmin;
    int number = 0;
    int base = 0;
    if (name.substr(0, 3) == "RT_") {
        name.remove_prefix(3);
        base = kernel_rtmin;
    }
    if (name.empty() || name.front() < '0' || name.front() > '9') return 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc{} || end != name.data() + name.size() || number > 64 - base) return 0;
    number += base;
    return number > 0 ? number : 0;
}

// Lists the members in rising order of number with single spaces between them; an empty set gives
// an empty string.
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
    if (!index.empty()) {
        auto it = index.find(pid);
        return it == index.end() ? nullptr : &processes[it->second];
    }
    auto it = std::find_if(processes.begin(), processes.end(),
                           [pid](const Process &p) { return p.pid == pid; });
    return it == processes.end() ? nullptr : &*it;
}

namespace {

// The number the text begins with, as std::from_chars reads it (a minus,
// then digits, up to any other character): nothing where there is none or
// it does not fit. Up to 18 digits, which always fit, it is read here, as
// it is read several times a line.
std::optional<long long> number_at(std::string_view text)
{
    size_t i = !text.empty() && text.front() == '-' ? 1 : 0;
    long long value = 0;
    size_t end = std::min(text.size(), i + 18);
    size_t first = i;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    if (i == first) return std::nullopt;
    if (i == end && end < text.size() && text[end] >= '0' && text[end] <= '9') {
        auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{}) return std::nullopt;
        return value;
    }
    return first == 1 ? -value : value;
}

// A pid or a count as an int: nothing where it does not fit.
std::optional<int> int_at(std::string_view text)
{
    auto value = number_at(text);
    if (!value || *value < -std::numeric_limits<int>::max() ||
        *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

// "1797921320.003441" in microseconds; nothing for a time before 1970 or
// after the year 5000, so that no sum of two overflows.
std::optional<std::int64_t> time_of(std::string_view text)
{
    size_t dot = text.find('.');
    if (dot == std::string_view::npos || text.size() - dot - 1 != 6) return std::nullopt;
    auto seconds = number_at(text.substr(0, dot));
    auto micro = number_at(text.substr(dot + 1));
    if (!seconds || !micro || *seconds < 0 || *seconds > 100'000'000'000 || *micro < 0)
        return std::nullopt;
    return *seconds * 1000000 + *micro;
}

// One line of the log: "PID  SECONDS.MICROS REST".
struct Line {
    int pid = 0;
    std::int64_t time = 0;
    // cppcheck-suppress unusedStructMember ; read through line_of's result
    std::string_view rest;
};

// The line as strace writes it, pid and time all digits, read in one pass;
// nothing where it is written otherwise.
std::optional<Line> plain_line_of(std::string_view line)
{
    auto digits = [&line](size_t &at, size_t most, std::int64_t &value) {
        size_t first = at;
        value = 0;
        for (; at < line.size() && at - first < most && line[at] >= '0' && line[at] <= '9'; ++at)
            value = value * 10 + (line[at] - '0');
        return at - first;
    };
    size_t at = 0;
    std::int64_t pid = 0;
    std::int64_t seconds = 0;
    std::int64_t micros = 0;
    if (digits(at, 9, pid) == 0 || at == line.size() || line[at] != ' ') return std::nullopt;
    while (at < line.size() && line[at] == ' ')
        ++at;
    if (digits(at, 11, seconds) == 0 || at == line.size() || line[at] != '.') return std::nullopt;
    ++at;
    if (digits(at, 6, micros) != 6 || at == line.size() || line[at] != ' ') return std::nullopt;
    if (pid == 0 || seconds > 100'000'000'000) return std::nullopt;
    return Line{static_cast<int>(pid), seconds * 1000000 + micros, line.substr(at + 1)};
}

std::optional<Line> line_of(std::string_view line)
{
    if (auto plain = plain_line_of(line)) return plain;
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto pid = int_at(line.substr(0, space));
    size_t at = space;
    while (at < line.size() && line[at] == ' ')
        ++at;
    if (!pid || *pid <= 0 || at == line.size()) return std::nullopt;
    size_t after = line.find(' ', at);
    if (after == std::string_view::npos) return std::nullopt;
    auto time = time_of(line.substr(at, after - at));
    if (!time) return std::nullopt;
    return Line{*pid, *time, line.substr(after + 1)};
}

constexpr std::string_view pending = " <unfinished ...>";
constexpr std::string_view resuming = "<... ";

bool unfinished(std::string_view rest)
{
    return ends(rest, pending);
}

// The rest of a call that strace saw return after other lines: what
// follows "<... wait4 resumed>", and when.
struct Resumed {
    bool seen = false;
    std::int64_t time = 0;
    std::string text;  // kept, as the log is not
};

// Every call left unfinished, in the order of the lines that left them, with
// its resumption: the log is read twice, once for these, once to interpret
// each call whole at its beginning, so that nothing but these is kept.
std::vector<Resumed> resumptions(const Lines &lines)
{
    std::vector<Resumed> out;
    std::unordered_map<int, size_t> open;  // thread: its call waiting for "resumed"
    lines([&](std::string_view text) {
        // Only the lines that may leave a call unfinished or resume one.
        if (!unfinished(text) && text.find(resuming) == std::string_view::npos) return;
        auto line = line_of(text);
        if (!line) return;
        if (unfinished(line->rest)) {
            open[line->pid] = out.size();
            out.emplace_back();
            return;
        }
        if (!begins(line->rest, resuming)) return;
        size_t resumed = line->rest.find(" resumed>");
        auto it = open.find(line->pid);
        if (resumed == std::string_view::npos || it == open.end()) return;
        std::string_view rest = line->rest.substr(resumed + 9);
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        out[it->second] = {true, line->time, std::string(rest)};
        open.erase(it);
    });
    return out;
}

// One call, signal or end as strace wrote it, with an unfinished call and its
// resumption joined into one.
struct Record {
    int pid = 0;                // the thread
    std::int64_t time = 0;      // when it began
    std::int64_t finished = 0;  // when it returned
    bool blocked = false;       // strace saw it unfinished: other lines came meanwhile
    std::string_view text;
};

// The arguments of a call, split at the commas outside brackets and
// strings, into `parts` (kept from call to call, so as not to allocate).
void split_arguments(std::string_view text, std::vector<std::string_view> &parts)
{
    static constexpr auto special = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : std::string_view("\"([{)]},"))
            table[c] = true;
        return table;
    }();
    parts.clear();
    int depth = 0;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (quoted) {
            // Straight to the string's end, the next quote no backslash
            // escapes: a string's bytes, a write's above all, are most of
            // a line.
            size_t quote = text.find('"', i);
            for (;;) {
                if (quote == std::string_view::npos) {
                    i = text.size();
                    break;
                }
                const void *slash = std::memchr(text.data() + i, '\\', quote - i);
                if (slash == nullptr) {
                    i = quote;
                    quoted = false;
                    break;
                }
                // Past the escaped character.
                i = static_cast<size_t>(static_cast<const char *>(slash) - text.data()) + 2;
                if (i > quote) quote = text.find('"', i);
            }
            continue;
        }
        // Past the bytes that neither open nor close nor split anything.
        while (i < text.size() && !special[static_cast<unsigned char>(text[i])])
            ++i;
        if (i == text.size()) break;
        char c = text[i];
        if (c == '"') {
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
}

struct Call {
    std::string_view name;
    std::vector<std::string_view> args;
    std::optional<long long> result;  // none for "?" or an error
    bool failed = false;              // it returned -1
    bool restarting = false;          // "? ERESTARTSYS": the kernel takes it up again
    std::string_view error;           // its name: "EPIPE"
};

// The call in `text`, if it is one, into `call`; with `arguments` false,
// its name and result only.
bool call_of(std::string_view text, bool arguments, Call &call)
{
    size_t open = text.find('(');
    size_t equals = text.rfind(" = ");
    if (open == std::string_view::npos || equals == std::string_view::npos || equals < open)
        return false;
    size_t close = text.rfind(')', equals);
    if (close == std::string_view::npos || close < open) return false;
    call.name = text.substr(0, open);
    call.args.clear();
    if (arguments) split_arguments(text.substr(open + 1, close - open - 1), call.args);
    call.result.reset();
    call.error = {};
    std::string_view result = text.substr(equals + 3);
    call.restarting = begins(result, "? ERESTART");
    call.failed = begins(result, "-1");
    if (call.failed) {
        result.remove_prefix(std::min<size_t>(3, result.size()));
        call.error = result.substr(0, result.find(' '));
    } else {
        call.result = number_at(result);
    }
    return true;
}

// "[INT QUIT]", "~[KILL STOP]", "[]"; the empty set for NULL.
SignalSet set_of(std::string_view text)
{
    // The tilde means every signal but those listed. The complement also sets bits outside the
    // standard signals, which the callers cut away with changeable before they show anything.
    bool complement = !text.empty() && text.front() == '~';
    if (complement) text.remove_prefix(1);
    if (text.size() < 2 || text.front() != '[') return 0;
    text = text.substr(1, text.size() - 2);
    SignalSet set = 0;
    while (!text.empty()) {
        size_t space = text.find(' ');
        int signal = signal_number(text.substr(0, space));
        // Unreadable names count as 0 and are passed over, as 0 has no bit in the set.
        if (signal > 0) set |= signal_bit(signal);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    }
    return complement ? ~set : set;
}

// The value of "field=VALUE" in a record such as "{sa_handler=SIG_IGN, ...}".
std::string_view field(std::string_view text, std::string_view name)
{
    size_t at = text.find(name);
    while (at != std::string_view::npos && !begins(text.substr(at + name.size()), "="))
        at = text.find(name, at + 1);
    if (at == std::string_view::npos) return {};
    text.remove_prefix(at + name.size() + 1);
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
                    // Setting bit 0x20 makes a letter lower case: for 'F' the sum is 'f' - 'a' +
                    // 10 = 15.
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
                    // An octal escape has at most three digits, the first already being in value:
                    // \101 gives 1, then 8, then 65, the letter A.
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

// "/usr/bin/sleep" gives "sleep"; a path without a slash is returned whole.
std::string base_name(std::string_view path)
{
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool has(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

// What the kernel keeps for a process, shared by its threads.
// A process of a long log is one of many: a bit a signal where a bit will do.
struct Handling {
    std::array<Action, 65> actions{};
    std::bitset<65> once;     // SA_RESETHAND
    std::bitset<65> restart;  // SA_RESTART: a call it interrupts is taken up again
    bool no_zombies = false;  // SIGCHLD with SA_NOCLDWAIT
    bool stopped = false;
    bool reaped = false;  // by a wait read before its end
    // When it last ended, stopped and went on, as a wait may report each.
    std::int64_t ended = -1;
    std::int64_t stopped_at = -1;
    std::int64_t went_on = -1;
    std::optional<size_t> stop_event;  // the event of its stop, while stopped
};

// And for each thread.
struct ThreadState {
    SignalSet mask = 0;
    // The C library's own blocking of every signal, around a fork, a
    // spawn, a thread's start or end: the mask before it, and its event.
    std::optional<SignalSet> sweep;
    std::optional<size_t> sweep_event;
    // Before glibc 2.34, raise(3) blocked what a program may block around
    // its tgkill: a sweep only if the tgkill to itself comes next (1: it
    // is awaited, 2: it came).
    int raising = 0;
    std::string error;  // the last call's error, "EPIPE"
    // The child of a wait that a signal broke off ("? ERESTARTSYS"), which
    // the kernel takes up again unless that signal's handler lacks
    // SA_RESTART: the next wait for it is the same wait going on, no new
    // one. Only the first signal delivered after it decides (broken_by);
    // one its handler sends interrupts the handler, not the wait.
    std::optional<int> restarting;
    bool broken_by = false;
};

// What only the C library blocks: its own signals, 32 and 33, which its
// sigprocmask takes out of any set a program gives it.
constexpr SignalSet internal = (SignalSet{1} << 31) | (SignalSet{1} << 32);

// The longest line of output kept, far more than any drawing shows.
constexpr size_t longest_line = 4096;

// A line of output, written in pieces, waiting for its end.
struct Partial {
    std::int64_t time = 0;  // of the last write that added to it
    int thread = 0;
    std::string text;
};

class Parser {
  public:
    explicit Parser(const ParseOptions &options) : options_(options) {}

    Trace parse(const Lines &lines)
    {
        std::vector<Resumed> resumed = resumptions(lines);
        size_t next = 0;
        bool first = true;
        std::string joined;
        lines([&](std::string_view text) {
            auto line = line_of(text);
            if (!line) return;
            if (begins(line->rest, resuming) && !unfinished(line->rest)) return;
            if (first) origin_ = line->time;
            first = false;
            Record record{line->pid, line->time, line->time, false, line->rest};
            if (unfinished(line->rest)) {
                record.blocked = true;
                record.text.remove_suffix(pending.size());
                // A log that grew between the readings has more than the
                // first saw: those are left unfinished.
                if (next < resumed.size() && resumed[next].seen) {
                    const Resumed &rest = resumed[next];
                    joined.assign(record.text);
                    joined += rest.text;
                    record.text = joined;
                    record.finished = std::max(rest.time, line->time);
                }
                ++next;
            }
            trace_.end = std::max(trace_.end, since(record.finished));
            interpret(record);
        });
        for (auto &[key, partial] : partials_)
            flush(key.first, partial);
        // The events left out, all at once, in place.
        std::sort(hidden_.begin(), hidden_.end());
        hidden_.erase(std::unique(hidden_.begin(), hidden_.end()), hidden_.end());
        auto &events = trace_.events;
        size_t kept = 0;
        size_t h = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            if (h < hidden_.size() && hidden_[h] == i) {
                ++h;
                continue;
            }
            if (kept != i) events[kept] = std::move(events[i]);
            ++kept;
        }
        events.resize(kept);
        // Most logs are in order already: a stable sort would take a copy.
        auto earlier = [](const Event &a, const Event &b) { return a.time < b.time; };
        if (!std::is_sorted(events.begin(), events.end(), earlier))
            std::stable_sort(events.begin(), events.end(), earlier);
        return std::move(trace_);
    }

  private:
    // Times from the first line, never before it.
    [[nodiscard]] std::int64_t since(std::int64_t time) const
    {
        return std::max<std::int64_t>(0, time - origin_);
    }

    Process &process(int pid, std::int64_t time)
    {
        auto [it, added] = trace_.index.try_emplace(pid, trace_.processes.size());
        if (added) trace_.processes.push_back({pid, 0, "", time});
        return trace_.processes[it->second];
    }

    Event &add(const Record &record, What what, std::int64_t time = -1)
    {
        int pid = pid_of(record.pid);
        trace_.events.push_back({since(time < 0 ? record.time : time), pid,
                                 pid == record.pid ? 0 : record.pid, std::move(what)});
        return trace_.events.back();
    }

    // The code's place in the trace's codes, added the first time.
    std::uint32_t code_of(std::string_view code)
    {
        auto it = codes_.find(code);
        if (it != codes_.end()) return it->second;
        auto at = static_cast<std::uint32_t>(trace_.codes.size());
        trace_.codes.emplace_back(code);
        codes_.emplace(code, at);
        return at;
    }

    [[nodiscard]] int pid_of(int thread) const
    {
        auto it = threads_.find(thread);
        return it == threads_.end() ? thread : it->second;
    }

    void interpret(const Record &record)
    {
        std::string_view text = record.text;
        int pid = pid_of(record.pid);
        bool thread = pid != record.pid;
        process(pid, since(record.time));
        ThreadState &state = thread_state_[record.pid];
        bool end = begins(text, "+++ ");
        if (end && thread) {
            // A thread's end is not its process's; what the C library
            // blocked on its way out is no lesson.
            if (state.sweep_event) hidden_.push_back(*state.sweep_event);
            add(record, Thread{record.pid, true}).thread = 0;
            thread_state_.erase(record.pid);
            return;
        }
        constexpr std::string_view stopped = "--- stopped by ";
        if (begins(text, stopped)) {
            text.remove_prefix(stopped.size());
            stop(pid, signal_number(text.substr(0, text.find(' '))), record.time);
            return;
        }
        // Whatever it does next, it goes on; unless it ends, killed while
        // stopped, or the line is of the signal that stops it, which strace
        // may write after its parent learnt of the stop.
        bool signal = begins(text, "--- ");
        bool stopping = false;
        if (signal)
            for (std::string_view name :
                 {"--- SIGSTOP ", "--- SIGTSTP ", "--- SIGTTIN ", "--- SIGTTOU "})
                stopping = stopping || begins(text, name);
        if (!end && !stopping) go_on(pid, record.time);
        if (signal) return delivered(record, text.substr(4));
        if (end) return ended(record, text.substr(4));
        // A write matters for its output lines, if drawn, and its error.
        bool needed = options_.output || !begins(text, "write(");
        if (call_of(text, needed, call_)) {
            if (state.raising) raised(record, state, call_);
            size_t forgotten = forgotten_;
            called(record, call_);
            // Looked up again only where the call let some state go: in a
            // log that makes no sense, a process may reap itself.
            if (forgotten == forgotten_)
                state.error = call_.error;
            else if (auto it = thread_state_.find(record.pid); it != thread_state_.end())
                it->second.error = call_.error;
        }
    }

    // A stop or a going on, from the first line that shows it: the
    // process's own, its parent's SIGCHLD or its parent's wait.
    void stop(int pid, int signal, std::int64_t time)
    {
        Handling &handling = handling_[pid];
        if (handling.stopped) {
            // A wait is read at its beginning: the stop it reported may
            // have been seen before the process's own line that shows it.
            if (since(time) < handling.stopped_at && handling.stop_event) {
                handling.stopped_at = since(time);
                trace_.events[*handling.stop_event].time = since(time);
            }
            return;
        }
        handling.stopped = true;
        ++stopped_;
        handling.stopped_at = since(time);
        handling.stop_event = trace_.events.size();
        trace_.events.push_back({since(time), pid, 0, Stop{signal}});
    }

    void go_on(int pid, std::int64_t time)
    {
        // Looked up at each line of the log: only while a process is stopped.
        if (stopped_ == 0) return;
        Handling &handling = handling_[pid];
        // Nothing begun before the stop shows it going on.
        if (!handling.stopped || since(time) <= handling.stopped_at) return;
        handling.stopped = false;
        --stopped_;
        handling.stop_event.reset();
        handling.went_on = since(time);
        trace_.events.push_back({since(time), pid, 0, Continue{}});
    }

    static void raised(const Record &record, ThreadState &state, const Call &call)
    {
        bool to_itself = (call.name == "tgkill" && call.args.size() > 1 &&
                          call.args[1] == std::to_string(record.pid)) ||
                         (call.name == "tkill" && !call.args.empty() &&
                          call.args[0] == std::to_string(record.pid));
        if (state.raising == 1 && to_itself) {
            state.raising = 2;
        } else if (state.raising != 2 || call.name != "rt_sigprocmask") {
            // The program's own blocking after all.
            state.sweep.reset();
            state.sweep_event.reset();
            state.raising = 0;
        }
    }

    void delivered(const Record &record, std::string_view text)
    {
        size_t space = text.find(' ');
        int signal = signal_number(text.substr(0, space));
        if (signal == 0) return;
        int pid = pid_of(record.pid);
        ThreadState &state = thread_state_[record.pid];
        std::string_view code = field(text, "si_code");
        auto sender = int_at(field(text, "si_pid"));
        // Added first: a stop it tells of comes after it.
        auto &deliver =
            std::get<Deliver>(add(record, Deliver{signal, sender.value_or(0), code_of(code)}).what);
        if (signal == 17 && sender && trace_.process(*sender)) {
            if (code == "CLD_STOPPED")
                stop(*sender, signal_number(field(text, "si_status")), record.time);
            if (code == "CLD_CONTINUED") go_on(*sender, record.time);
        }
        bool by_call = code == "SI_USER" || code == "SI_TKILL" || code == "SI_QUEUE";
        // The kernel's SIGPIPE and SIGXFSZ, after a write that failed for
        // them, come as if the process had sent them itself.
        bool own =
            by_call && code == "SI_USER" && sender && *sender == pid &&
            ((signal == 13 && state.error == "EPIPE") || (signal == 25 && state.error == "EFBIG"));
        if (own) deliver.sender = 0;
        deliver.by_kernel = own || (!by_call && code.substr(0, 4) != "CLD_");
        Handling &handling = handling_[pid];
        auto index = static_cast<size_t>(signal);
        deliver.action = handling.actions[index];
        // A handler without SA_RESTART makes the broken-off wait fail
        // (EINTR): a wait after it is the program's own, anew.
        if (state.restarting && !state.broken_by) {
            state.broken_by = true;
            if (deliver.action == Action::Handler && !handling.restart[index])
                state.restarting.reset();
        }
        if (handling.once[index]) {
            handling.actions[index] = Action::Default;
            handling.once[index] = false;
        }
    }

    void ended(const Record &record, std::string_view text)
    {
        int pid = record.pid;
        std::int64_t time = since(record.time);
        if (auto it = thread_state_.find(pid); it != thread_state_.end() && it->second.sweep_event)
            hidden_.push_back(*it->second.sweep_event);
        Process &p = process(pid, time);
        p.end = time;
        constexpr std::string_view exited = "exited with ";
        constexpr std::string_view killed = "killed by ";
        if (begins(text, exited)) {
            auto status = number_at(text.substr(exited.size()));
            p.exit_status =
                status && *status >= 0 && *status <= 255 ? static_cast<int>(*status) : 0;
            add(record, Exit{p.exit_status});
        } else if (begins(text, killed)) {
            text.remove_prefix(killed.size());
            p.signal = signal_number(text.substr(0, text.find(' ')));
            p.core = has(text, "(core dumped)");
            add(record, Killed{p.signal, p.core});
        } else {
            return;
        }
        Handling &handling = handling_[pid];
        handling.ended = time;
        if (handling.stopped) --stopped_;
        handling.stopped = false;
        handling.stop_event.reset();
        // Its lines begun and not ended, drawn as they are, and let go:
        // each end looks at its own only.
        for (auto it = partials_.lower_bound({pid, 0});
             it != partials_.end() && it->first.first == pid;) {
            flush(pid, it->second);
            it = partials_.erase(it);
        }
        if (reaped_by_kernel(record, p) || handling.reaped) forget(pid);
    }

    // A parent that ignores SIGCHLD, or said SA_NOCLDWAIT, leaves the
    // kernel to reap its children as they end: no zombie.
    bool reaped_by_kernel(const Record &record, Process &p)
    {
        const Process *up = p.parent ? trace_.process(p.parent) : nullptr;
        if (!up || up->end >= 0) return false;
        const Handling &theirs = handling_[p.parent];
        bool ignored = theirs.actions[17] == Action::Ignore;
        if (!ignored && !theirs.no_zombies) return false;
        p.reaped = since(record.time);
        Event &reap = add(record, Reap{p.pid, true, ignored});
        reap.pid = p.parent;
        reap.thread = 0;
        return true;
    }

    // A call's interpretation, found by its name in the table of entry_of().
    using Interpret = void (Parser::*)(const Record &record, const Call &call);
    struct Entry {
        std::uint64_t key = 0;
        std::string_view name;
        Interpret interpret = nullptr;
    };
    // The name's length, first and last letters: no two calls share them.
    static constexpr std::uint64_t key_of(std::string_view name)
    {
        if (name.empty()) return 0;
        return (static_cast<std::uint64_t>(name.size()) << 16U) |
               (static_cast<std::uint64_t>(static_cast<unsigned char>(name.front())) << 8U) |
               static_cast<unsigned char>(name.back());
    }
    static const Entry *entry_of(std::string_view name);

    void called(const Record &record, Call &call)
    {
        const Entry *entry = entry_of(call.name);
        if (entry == nullptr) return;
        // The table's own name, which outlives the log's line: a Send keeps it.
        call.name = entry->name;
        (this->*entry->interpret)(record, call);
    }

    void executed(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (!call.result || *call.result != 0 || args.size() < 2) return;
        int pid = pid_of(record.pid);
        // The program's name as ps shows it: the file's, not argv[0].
        Process &p = process(pid, since(record.time));
        std::string path = unquote(args[call.name == "execve" ? 0 : 1]);
        // The same program again, under another name.
        if (path != "/proc/self/exe" || p.name.empty()) p.name = base_name(path);
        add(record, Exec{p.name});
        // exec puts back the default action of each handled signal.
        Handling &handling = handling_[pid];
        std::replace(handling.actions.begin(), handling.actions.end(), Action::Handler,
                     Action::Default);
        handling.once = {};
        handling.no_zombies = false;
    }

    void opened(const Record &record, const Call &call)
    {
        if (call.result && !call.args.empty())
            if (auto target = int_at(call.args[0]))
                pidfds_[pid_of(record.pid)][*call.result] = *target;
    }

    void accepted(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (args.empty()) return;
        if (record.blocked) add(record, Accept{set_of(args[0]) & every_signal, 0, true});
        if (call.result && *call.result > 0 && *call.result <= 64)
            add(record, Accept{0, static_cast<int>(*call.result), false}, record.finished);
    }

    void suspended(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (args.empty()) return;
        SignalSet let_in = thread_state_[record.pid].mask & ~set_of(args[0]) & every_signal;
        add(record, Suspend{let_in});
    }

    void alarmed(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (auto seconds = args.empty() ? std::nullopt : number_at(args[0]))
            add(record, Alarm{static_cast<long>(*seconds)});
    }

    void cloned(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (!call.result || *call.result <= 0 || *call.result > std::numeric_limits<int>::max())
            return;
        int child = static_cast<int>(*call.result);
        int pid = pid_of(record.pid);
        std::string_view flags = args.empty() ? std::string_view{} : args.front();
        if (args.size() > 1 && !has(flags, "flags=")) flags = args[1];
        // Unless the child shares them, it starts with copies.
        thread_state_[child] = thread_state_[record.pid];
        thread_state_[child].sweep_event.reset();
        if (has(flags, "CLONE_THREAD")) {
            threads_[child] = pid;
            add(record, Thread{child, false}).thread = 0;
            return;
        }
        add(record, Fork{child});
        std::string parent_name = process(pid, 0).name;
        Process &c = process(child, since(record.time));
        c.parent = pid;
        c.name = parent_name;
        Handling copy = handling_[pid];
        copy.stopped = copy.reaped = false;
        copy.ended = copy.stopped_at = copy.went_on = -1;
        copy.stop_event.reset();
        if (has(flags, "CLONE_CLEAR_SIGHAND"))
            std::replace(copy.actions.begin(), copy.actions.end(), Action::Handler,
                         Action::Default);
        handling_[child] = copy;
        if (auto it = pidfds_.find(pid); it != pidfds_.end())
            pidfds_[child] = it->second;
        else
            pidfds_.erase(child);
    }

    // Each line written to standard output or error, without its line feed,
    // from the bytes the write wrote: no more than it returned, and a line
    // written in pieces is one line.
    void wrote(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (!options_.output || args.size() < 2 || (args[0] != "1" && args[0] != "2")) return;
        if (!call.result || *call.result <= 0) return;
        std::string data = unquote(args[1]);
        // Beyond -s, strace shows the start: the rest is not known.
        bool cut = static_cast<unsigned long long>(*call.result) > data.size();
        if (!cut) data.resize(static_cast<size_t>(*call.result));
        int pid = pid_of(record.pid);
        Partial &partial = partials_[{pid, args[0] == "1" ? 1 : 2}];
        std::string_view rest = data;
        while (!rest.empty()) {
            size_t eol = rest.find('\n');
            // A line is drawn when the write that ends it came.
            partial.time = record.time;
            partial.thread = record.pid;
            partial.text += rest.substr(0, eol);
            // A line without end is drawn cut, not kept whole in memory.
            if (partial.text.size() > longest_line) {
                partial.text.resize(longest_line);
                partial.text += "...";
                flush(pid, partial);
            }
            if (eol == std::string_view::npos) break;
            flush(pid, partial);
            rest.remove_prefix(eol + 1);
        }
        if (cut) {
            partial.text += "...";
            flush(pid, partial);
        }
    }

    void flush(int pid, Partial &partial)
    {
        if (!partial.text.empty()) {
            trace_.events.push_back({since(partial.time), pid,
                                     partial.thread == pid ? 0 : partial.thread,
                                     Output{std::move(partial.text)}});
        }
        partial.text.clear();
    }

    void sent(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        std::string_view name = call.name;
        bool to_thread = name == "tgkill" || name == "rt_tgsigqueueinfo";
        size_t at = to_thread ? 2 : 1;
        if (args.size() <= at) return;
        int signal = signal_number(args[at]);
        if (signal == 0) return;  // kill(pid, 0) sends nothing
        std::optional<int> target;
        int thread = 0;
        if (name == "pidfd_send_signal") {
            auto fd = number_at(args[0]);
            const auto &pidfds = pidfds_[pid_of(record.pid)];
            auto it = fd ? pidfds.find(*fd) : pidfds.end();
            if (it != pidfds.end()) target = it->second;
        } else if (to_thread) {
            target = int_at(args[0]);
            if (auto tid = int_at(args[1])) thread = *tid;
        } else {
            target = int_at(args[0]);
            if (name == "tkill" && target) {
                thread = *target;
                target = pid_of(*target);
            }
        }
        // A thread's id names its process to kill(2) too.
        if (target && *target > 0 && name != "tkill") target = pid_of(*target);
        add(record, Send{name, target.value_or(0), signal, target && thread != *target ? thread : 0,
                         !target, call.failed});
    }

    void handled(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (args.size() < 2 || args[1] == "NULL") return;
        int signal = signal_number(args[0]);
        if (!(every_signal & signal_bit(signal))) return;
        std::string_view handler = field(args[1], "sa_handler");
        Action action = handler == "SIG_DFL"   ? Action::Default
                        : handler == "SIG_IGN" ? Action::Ignore
                                               : Action::Handler;
        std::string_view flags = field(args[1], "sa_flags");
        bool once = has(flags, "SA_RESETHAND");
        if (!call.result) return;
        Handling &handling = handling_[pid_of(record.pid)];
        auto index = static_cast<size_t>(signal);
        if (signal == 17) handling.no_zombies = has(flags, "SA_NOCLDWAIT");
        bool same = handling.actions[index] == action && handling.once[index] == once;
        handling.actions[index] = action;
        handling.once[index] = once;
        handling.restart[index] = has(flags, "SA_RESTART");
        if (same) return;
        add(record, action == Action::Default  ? What{Default{signal, once}}
                    : action == Action::Ignore ? What{Ignore{signal, once}}
                                               : What{Handler{signal, once}});
    }

    void masking(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (args.size() < 3) return;
        ThreadState &state = thread_state_[record.pid];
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
        else
            return;
        SignalSet blocked = state.mask & ~before & every_signal;
        SignalSet unblocked = before & ~state.mask & every_signal;
        // The C library blocks every signal for a moment around a fork, a
        // spawn or a thread's start, and puts the mask back after: no lesson
        // in that, so the pair is left out, as long as the mask comes back
        // to no more than it was. Only what differs from before is shown.
        // A program's own blocking, even of every signal it may block, is
        // shown: its set never holds the library's own signals.
        if (state.sweep && !(args[0] != "SIG_UNBLOCK" && (set & internal)) &&
            (state.mask & ~*state.sweep & every_signal) == 0) {
            unblocked = *state.sweep & ~state.mask & every_signal;
            blocked = 0;
            if (state.sweep_event) hidden_.push_back(*state.sweep_event);
            state.sweep.reset();
            state.sweep_event.reset();
            state.raising = 0;
        }
        bool library = args[0] != "SIG_UNBLOCK" && (set & internal) && !state.sweep;
        bool raising = args[0] == "SIG_BLOCK" && set == (~internal) && !state.sweep;
        if (library || raising) {
            state.sweep = before;
            state.sweep_event.reset();
            state.raising = raising ? 1 : 0;
            library = true;
        }
        if (blocked) {
            if (library) state.sweep_event = trace_.events.size();
            add(record, Block{blocked, state.mask & every_signal});
        }
        if (unblocked) {
            add(record, Unblock{unblocked, state.mask & every_signal});
        }
    }

    // What a wait reported, and of whom: a child ended, stopped (by
    // signal) or gone on.
    enum class Change { Ended, Stopped, Continued };
    struct Report {
        int child = 0;
        Change change = Change::Ended;
        int signal = 0;
    };

    Report report_of(const Call &call, std::string_view options)
    {
        const auto &args = call.args;
        Report report;
        if (call.name != "wait4") {
            if (args.size() <= 2 || !call.result || *call.result != 0) return report;
            report.child = int_at(field(args[2], "si_pid")).value_or(0);
            std::string_view code = field(args[2], "si_code");
            if (code == "CLD_STOPPED" || code == "CLD_TRAPPED") {
                report.change = Change::Stopped;
                report.signal = signal_number(field(args[2], "si_status"));
            }
            if (code == "CLD_CONTINUED") report.change = Change::Continued;
            return report;
        }
        if (call.result && *call.result > 0 && *call.result <= std::numeric_limits<int>::max())
            report.child = static_cast<int>(*call.result);
        std::string_view status = args.size() > 1 ? args[1] : "";
        if (has(status, "WIFSTOPPED")) {
            report.change = Change::Stopped;
            size_t at = status.find("WSTOPSIG(s) == ");
            if (at != std::string_view::npos) {
                std::string_view name = status.substr(at + 15);
                report.signal = signal_number(name.substr(0, name.find_first_of("}] &")));
            }
        } else if (has(status, "WIFCONTINUED")) {
            report.change = Change::Continued;
        } else if (!has(status, "WIF") && report.child &&
                   (has(options, "WUNTRACED") || has(options, "WSTOPPED") ||
                    has(options, "WCONTINUED"))) {
            // No status to read: what the record says of the child.
            const Process *p = trace_.process(report.child);
            if (!p || p->end < 0)
                report.change =
                    handling_[report.child].stopped ? Change::Stopped : Change::Continued;
        }
        return report;
    }

    void waited(const Record &record, const Call &call)
    {
        const auto &args = call.args;
        if (args.empty()) return;
        bool wait4 = call.name == "wait4";
        int child = -1;
        if (wait4) {
            if (auto pid = int_at(args[0])) child = *pid;
        } else if (args.size() > 1 && args[0] == "P_PID") {
            if (auto pid = int_at(args[1])) child = *pid;
        }
        size_t at = wait4 ? 2 : 3;
        std::string_view options = args.size() > at ? args[at] : "";
        Report report = report_of(call, options);
        int reported = report.child;
        ThreadState &state = thread_state_[record.pid];
        bool again = state.restarting == child;
        state.restarting.reset();
        if (call.restarting) {
            state.restarting = child;
            state.broken_by = false;
        }
        // It waited only if strace saw it unfinished, or a signal broke it
        // off (strace writes such a wait on one line when no other line came
        // meanwhile), it may wait (no WNOHANG), and what it reported came
        // after it began.
        bool blocked = (record.blocked || call.restarting) && !has(options, "WNOHANG");
        if (blocked && reported > 0) {
            // Not if what it reported (an end, a stop, a going on) came
            // before it began.
            auto it = handling_.find(reported);
            std::int64_t changed = it == handling_.end()                ? -1
                                   : report.change == Change::Stopped   ? it->second.stopped_at
                                   : report.change == Change::Continued ? it->second.went_on
                                                                        : it->second.ended;
            if (changed >= 0 && changed < since(record.time)) blocked = false;
        }
        if (blocked && !again) add(record, Wait{child});
        if (reported <= 0) {
            if (blocked && call.failed && call.error == "ECHILD")
                add(record, NoChild{}, record.finished);
            return;
        }
        if (report.change == Change::Stopped) stop(reported, report.signal, record.finished);
        if (report.change == Change::Continued) go_on(reported, record.finished);
        if (report.change != Change::Ended) {
            add(record,
                Notice{reported, report.change == Change::Stopped ? report.signal : 0, false},
                record.finished);
            return;
        }
        // WNOWAIT leaves the child to be reaped again.
        if (has(options, "WNOWAIT")) {
            add(record, Notice{reported, 0, true}, record.finished);
            return;
        }
        add(record, Reap{reported}, record.finished);
        process(reported, since(record.finished)).reaped = since(record.finished);
        Handling &handling = handling_[reported];
        if (handling.ended >= 0)
            forget(reported);
        else
            handling.reaped = true;
    }

    // A process that has ended (its own "+++ exited" or "+++ killed", not
    // strace's "superseded by execve", after which it runs on) and has been
    // reaped, in this life of its pid, is gone: what was kept of it goes
    // too, so that a log of many processes keeps only those alive. A call is
    // read whole where it begins: the wait that reaps a process may be read
    // before its end, which then lets it go.
    void forget(int pid)
    {
        handling_.erase(pid);
        thread_state_.erase(pid);
        pidfds_.erase(pid);
        ++forgotten_;
    }

    ParseOptions options_;
    Call call_;  // the call being interpreted, its arguments' room kept
    Trace trace_;
    std::vector<size_t> hidden_;            // events left out
    std::unordered_map<int, int> threads_;  // thread: the process it belongs to
    std::unordered_map<int, Handling> handling_;
    // A process's pidfds, where it opened any: descriptor, process.
    std::unordered_map<int, std::unordered_map<long long, int>> pidfds_;
    std::unordered_map<int, ThreadState> thread_state_;
    int stopped_ = 0;                                          // processes stopped now
    size_t forgotten_ = 0;                                     // processes let go
    std::map<std::pair<int, int>, Partial> partials_;          // process and descriptor
    std::map<std::string, std::uint32_t, std::less<>> codes_;  // si_code: its place in codes
    std::int64_t origin_ = 0;
};

// Sorted by key, looked up by it, then checked whole: a few comparisons of
// numbers where a chain of ifs compared names one after another.
const Parser::Entry *Parser::entry_of(std::string_view name)
{
    static constexpr auto calls = [] {
        std::array<Entry, 21> table = {{
            {0, "alarm", &Parser::alarmed},
            {0, "clone", &Parser::cloned},
            {0, "clone3", &Parser::cloned},
            {0, "execve", &Parser::executed},
            {0, "execveat", &Parser::executed},
            {0, "fork", &Parser::cloned},
            {0, "kill", &Parser::sent},
            {0, "pidfd_open", &Parser::opened},
            {0, "pidfd_send_signal", &Parser::sent},
            {0, "rt_sigaction", &Parser::handled},
            {0, "rt_sigprocmask", &Parser::masking},
            {0, "rt_sigqueueinfo", &Parser::sent},
            {0, "rt_sigsuspend", &Parser::suspended},
            {0, "rt_sigtimedwait", &Parser::accepted},
            {0, "rt_tgsigqueueinfo", &Parser::sent},
            {0, "tgkill", &Parser::sent},
            {0, "tkill", &Parser::sent},
            {0, "vfork", &Parser::cloned},
            {0, "wait4", &Parser::waited},
            {0, "waitid", &Parser::waited},
            {0, "write", &Parser::wrote},
        }};
        for (Entry &entry : table)
            entry.key = key_of(entry.name);
        std::sort(table.begin(), table.end(),
                  [](const Entry &a, const Entry &b) { return a.key < b.key; });
        return table;
    }();
    static_assert(std::adjacent_find(
                      calls.begin(), calls.end(),
                      [](const Entry &a, const Entry &b) { return a.key == b.key; }) == calls.end(),
                  "two calls share a key");
    std::uint64_t key = key_of(name);
    const auto *it =
        std::lower_bound(calls.begin(), calls.end(), key,
                         [](const Entry &entry, std::uint64_t k) { return entry.key < k; });
    if (it == calls.end() || it->key != key || it->name != name) return nullptr;
    return it;
}

}  // namespace

Trace parse(const Lines &lines, const ParseOptions &options)
{
    return Parser(options).parse(lines);
}

void each_line(std::string_view log, const LineVisit &visit)
{
    while (!log.empty()) {
        size_t eol = log.find('\n');
        visit(log.substr(0, eol));
        log.remove_prefix(eol == std::string_view::npos ? log.size() : eol + 1);
    }
}

Trace parse(std::string_view log, const ParseOptions &options)
{
    return parse([log](const LineVisit &visit) { each_line(log, visit); }, options);
}

}  // namespace timeline
