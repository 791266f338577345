#include "chart.h"

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "words.h"

namespace timeline {

bool starts_column(const std::string &text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // A continuation byte continues a character; a combining accent
    // (U+0300 to U+036F: 0xcc 0x80 to 0xcd 0xaf) sits on the one before.
    if ((byte(at) & 0xc0) == 0x80) return false;
    if (at + 1 < text.size() && (byte(at) == 0xcc || (byte(at) == 0xcd && byte(at + 1) < 0xb0)))
        return false;
    return true;
}

size_t column_width(const std::string &text, size_t at)
{
    if (!starts_column(text, at)) return 0;
    auto byte = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(text[i]));
    };
    size_t length = byte(at) < 0x80 ? 1 : byte(at) < 0xe0 ? 2 : byte(at) < 0xf0 ? 3 : 4;
    if (length == 1 || at + length > text.size()) return 1;
    unsigned code = byte(at) & (0xffU >> (length + 1));
    for (size_t k = 1; k < length; ++k)
        code = (code << 6U) | (byte(at + k) & 0x3fU);
    // What a terminal draws over the character before it: zero-width
    // spaces and joiners, variation selectors, combining marks for symbols.
    if ((code >= 0x200b && code <= 0x200f) || (code >= 0x20d0 && code <= 0x20ff) ||
        (code >= 0xfe00 && code <= 0xfe0f))
        return 0;
    // East Asian wide and full-width characters, and the emoji: two columns.
    static constexpr std::pair<unsigned, unsigned> wide[] = {
        {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},
        {0x23f0, 0x23f0},   {0x23f3, 0x23f3},   {0x25fd, 0x25fe},   {0x2614, 0x2615},
        {0x2648, 0x2653},   {0x267f, 0x267f},   {0x2693, 0x2693},   {0x26a1, 0x26a1},
        {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},   {0x26ce, 0x26ce},
        {0x26d4, 0x26d4},   {0x26ea, 0x26ea},   {0x26f2, 0x26f3},   {0x26f5, 0x26f5},
        {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},
        {0x2728, 0x2728},   {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},
        {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27b0, 0x27b0},   {0x27bf, 0x27bf},
        {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},   {0x2e80, 0x303e},
        {0x3041, 0x33ff},   {0x3400, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},
        {0xa960, 0xa97f},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe10, 0xfe19},
        {0xfe30, 0xfe6f},   {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x16fe0, 0x18cff},
        {0x1b000, 0x1b2ff}, {0x1f004, 0x1f004}, {0x1f0cf, 0x1f0cf}, {0x1f18e, 0x1f18e},
        {0x1f191, 0x1f19a}, {0x1f200, 0x1f251}, {0x1f300, 0x1f320}, {0x1f32d, 0x1f335},
        {0x1f337, 0x1f37c}, {0x1f37e, 0x1f393}, {0x1f3a0, 0x1f3ca}, {0x1f3cf, 0x1f3d3},
        {0x1f3e0, 0x1f3f0}, {0x1f3f4, 0x1f3f4}, {0x1f3f8, 0x1f43e}, {0x1f440, 0x1f440},
        {0x1f442, 0x1f4fc}, {0x1f4ff, 0x1f53d}, {0x1f54b, 0x1f54e}, {0x1f550, 0x1f567},
        {0x1f57a, 0x1f57a}, {0x1f595, 0x1f596}, {0x1f5a4, 0x1f5a4}, {0x1f5fb, 0x1f64f},
        {0x1f680, 0x1f6c5}, {0x1f6cc, 0x1f6cc}, {0x1f6d0, 0x1f6d2}, {0x1f6d5, 0x1f6d7},
        {0x1f6dc, 0x1f6df}, {0x1f6eb, 0x1f6ec}, {0x1f6f4, 0x1f6fc}, {0x1f7e0, 0x1f7eb},
        {0x1f7f0, 0x1f7f0}, {0x1f90c, 0x1f93a}, {0x1f93c, 0x1f945}, {0x1f947, 0x1f9ff},
        {0x1fa70, 0x1faff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd}};
    for (const auto &[first, last] : wide)
        if (code >= first && code <= last) return 2;
    return 1;
}

size_t text_width(const std::string &text)
{
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i)
        // An ASCII byte is a column of its own, as column_width() says too.
        width += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : column_width(text, i);
    return width;
}

std::string repeats(const Row &row, const std::string &times)
{
    if (row.count <= 1) return "";
    // TRANSLATORS: after "×4", a row repeated 4 times: up to the last one's
    // time, in seconds ("3.005").
    std::string until = formatted(_("to %s s"), seconds(row.last));
    return " " + times + std::to_string(row.count) + " " + until;
}

namespace {

void hex(std::string &out, unsigned value, int digits, const char *prefix)
{
    static constexpr char digit[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += digit[(value >> static_cast<unsigned>(shift)) & 0xfU];
}

// A control character: "\n", "\e", "\0", or "^A"; DEL is "^?".
void control(std::string &out, unsigned c)
{
    static constexpr std::string_view escapes = "0......abtnvfr";
    if (c < escapes.size() && escapes[c] != '.') {
        out += '\\';
        out += escapes[c];
    } else if (c == 0x1b) {
        out += "\\e";
    } else {
        out += '^';
        out += static_cast<char>(c ^ 0x40U);
    }
}

// The character of two to four bytes at the start of `bytes`, at its
// shortest, up to U+10FFFF and no surrogate: its length and code; else 0.
std::pair<size_t, unsigned> character(std::string_view bytes)
{
    auto byte = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    };
    unsigned c = byte(0);
    size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
    if (length == 0 || length > bytes.size()) return {0, 0};
    unsigned code = c & (0xffU >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xc0U) != 0x80) return {0, 0};
        code = (code << 6U) | (byte(k) & 0x3fU);
    }
    bool shortest = !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000);
    if (!shortest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {0, 0};
    return {length, code};
}

// The C1 controls, the marks that turn text around or break lines, and
// the non-characters, which terminals and XML would not take as text.
bool unshowable(unsigned code)
{
    return (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069) || code == 0x2028 || code == 0x2029 ||
           (code >= 0xfdd0 && code <= 0xfdef) || (code & 0xfffeU) == 0xfffe;
}

}  // namespace

std::string shown(std::string_view bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
        if (c < 0x20 || c == 0x7f) {
            control(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (auto [length, code] = character(bytes.substr(i)); length == 0) {
            hex(out, c, 2, "\\x");  // not UTF-8: the byte alone
            ++i;
        } else {
            if (unshowable(code))
                hex(out, code, code > 0xffff ? 6 : 4, "\\u");
            else
                out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string seconds(std::int64_t micros)
{
    // In whole numbers, to the nearest millisecond: every row has its time,
    // and printf's floating point took a large share of a long drawing.
    bool negative = micros < 0;
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
    std::uint64_t millis = magnitude / 1000 + (magnitude % 1000 >= 500 ? 1 : 0);
    std::string text = std::to_string(millis / 1000);
    if (negative && millis > 0) text.insert(0, 1, '-');
    std::uint64_t fraction = millis % 1000;
    text += '.';
    text += static_cast<char>('0' + fraction / 100);
    text += static_cast<char>('0' + fraction / 10 % 10);
    text += static_cast<char>('0' + fraction % 10);
    return text;
}

namespace {

constexpr SignalSet all_signals = every_signal;

// "SIGINT, SIGQUIT", or how many when there are more than three.
std::string list(SignalSet set)
{
    int count = std::popcount(set);
    if (count > 3) return formatted(ngettext("%d signal", "%d signals", count), count);
    std::string text = signal_names(set);
    for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 2))
        text.replace(at, 1, ", ");
    return text;
}

std::string blocking(const Block &event)
{
    // TRANSLATORS: %s: signals, "SIGINT, SIGQUIT", or how many ("5 signals").
    const char *blocks = _("blocks %s");
    if (std::popcount(event.signals) <= 3) return formatted(blocks, list(event.signals));
    if (event.mask == all_signals) return _("blocks all signals");
    return formatted(blocks, list(event.signals));
}

std::string blocking(const Unblock &event)
{
    const char *unblocks = _("unblocks %s");
    if (std::popcount(event.signals) <= 3) return formatted(unblocks, list(event.signals));
    if (event.mask == 0) return _("unblocks all signals");
    if (std::popcount(event.mask) <= 3)
        return formatted(_("unblocks all but %s"), list(event.mask));
    return formatted(unblocks, list(event.signals));
}

// What a signal's default action does.
std::string by_default(int signal)
{
    switch (signal) {
        case SIGCHLD:
        case SIGURG:
        case SIGWINCH:
            return _("default: ignored");
        case SIGCONT:
            return _("default: continues it");
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
            return _("default: stops it");
        default:
            return _("default: ends it");
    }
}

std::string outcome(const Deliver &event)
{
    switch (event.action) {
        case Action::Handler:
            // TRANSLATORS: what became of a signal: its handler ran.
            return _("handled");
        case Action::Ignore:
            return _("ignored");
        case Action::Default:
            break;
    }
    return by_default(event.signal);
}

// How a process ended, killed by a signal, and whether it left a core, for
// the signals whose default action dumps one (a limit of 0 on core files
// stops it).
std::string killed(const Killed &event)
{
    std::string name = signal_name(event.signal);
    if (event.core) return formatted(_("killed by %s, core dumped"), name);
    switch (event.signal) {
        case SIGQUIT:
        case SIGILL:
        case SIGTRAP:
        case SIGABRT:
        case SIGBUS:
        case SIGFPE:
        case SIGSEGV:
        case SIGXCPU:
        case SIGXFSZ:
        case SIGSYS:
            return formatted(_("killed by %s, no core dumped"), name);
        default:
            return formatted(_("killed by %s"), name);
    }
}

// A signal the kernel raised for what the process itself did, and why.
const char *raised_by_kernel(int signal)
{
    switch (signal) {
        case SIGPIPE:
            return N_("%s from the kernel (a write to a pipe no one reads): %s");
        case SIGXFSZ:
            return N_("%s from the kernel (a file grown past its limit): %s");
        case SIGSEGV:
        case SIGBUS:
            return N_("%s from the kernel (a bad memory access): %s");
        case SIGFPE:
            return N_("%s from the kernel (an arithmetic fault): %s");
        case SIGXCPU:
            return N_("%s from the kernel (its CPU time limit passed): %s");
        default:
            return N_("%s from the kernel: %s");
    }
}

// SIGCHLD's words, by its si_code: a child stopped, gone on, or ended.
const char *child_news(const std::string &code)
{
    // TRANSLATORS: SIGCHLD, the child's pid, what became of the
    // signal: "SIGCHLD (child 4321): default: ignored".
    if (code == "CLD_STOPPED") return N_("%s (child %d stopped): %s");
    if (code == "CLD_CONTINUED") return N_("%s (child %d continued): %s");
    return N_("%s (child %d): %s");
}

// The key that makes the terminal send a signal.
std::string key_of(int signal)
{
    switch (signal) {
        case SIGINT:
            return "Ctrl+C";
        case SIGQUIT:
            return "Ctrl+\\";
        case SIGTSTP:
            return "Ctrl+Z";
        default:
            return "";
    }
}

class Builder {
  public:
    Builder(const Trace &trace, const ChartOptions &options) : trace_(trace), options_(options)
    {
        for (size_t i = 0; i < trace.processes.size(); ++i) {
            const Process &p = trace.processes[i];
            process_.emplace(p.pid, i);
            if (p.parent) children_[p.parent].push_back(i);
        }
        if (!trace.processes.empty()) {
            placed_.insert(trace.processes.front().pid);
            take(trace.processes.front().pid);
        }
    }

    Chart build()
    {
        for (const Event &event : trace_.events)
            add(event);
        return finish();
    }

    Chart build(std::deque<Event> &events)
    {
        for (; !events.empty(); events.pop_front())
            add(events.front());
        return finish();
    }

  private:
    Chart finish()
    {
        // Whatever is left at the end of the log.
        for (size_t i = 0; i < lanes_.size(); ++i) {
            if (lanes_[i] == Lane::Alive) row(trace_.end, static_cast<int>(i), _("still running"));
            if (lanes_[i] == Lane::Defunct)
                row(trace_.end, static_cast<int>(i), _("defunct, never reaped"));
        }
        fold();
        return std::move(chart_);
    }

    // The column of the process, while it has one (until another takes it).
    [[nodiscard]] int column(int pid) const
    {
        auto it = column_.find(pid);
        return it == column_.end() ? outside : it->second;
    }

    [[nodiscard]] const Process *process(int pid) const
    {
        auto it = process_.find(pid);
        return it == process_.end() ? nullptr : &trace_.processes[it->second];
    }

    // The leftmost free column for a new process, or a new one at the right.
    int take(int pid)
    {
        const Process *p = process(pid);
        size_t at = 0;
        while (at < lanes_.size() && (lanes_[at] != Lane::None || !free_[at]))
            ++at;
        if (at == lanes_.size()) {
            lanes_.push_back(Lane::None);
            free_.push_back(true);
            occupant_.push_back(0);
            last_row_.push_back(~size_t{0});
            chart_.columns.push_back({pid, p ? shown(p->name) : ""});
            heading_.push_back(true);
        } else {
            column_.erase(occupant_[at]);
            heading_[at] = false;
        }
        occupant_[at] = pid;
        free_[at] = false;
        lanes_[at] = Lane::Alive;
        column_[pid] = static_cast<int>(at);
        return static_cast<int>(at);
    }

    // The column is free once its process is gone.
    void leave(int col)
    {
        lanes_[static_cast<size_t>(col)] = Lane::None;
        free_[static_cast<size_t>(col)] = true;
    }

    // A row at `head`'s column; with `from`, an arrow from there to it.
    Row &row(std::int64_t time, int head, std::string_view label, int from = -2)
    {
        Row r;
        r.time = r.last = time;
        r.column = head;
        r.from = from;
        r.label = shown(label);
        // The lanes up to the last in use: a row costs what it draws.
        size_t used = lanes_.size();
        while (used > 0 && lanes_[used - 1] == Lane::None)
            --used;
        r.lanes = Lanes(lanes_.begin(), lanes_.begin() + static_cast<std::ptrdiff_t>(used));
        auto at = static_cast<size_t>(head);
        if (heading_[at] && last_row_[at] == ~size_t{0}) r.first = true;
        last_row_[at] = chart_.rows.size();
        chart_.rows.push_back(std::move(r));
        return chart_.rows.back();
    }

    void add(const Event &e)
    {
        int col = column(e.pid);
        if (col == outside) {
            // A process whose fork was not traced takes a column at its
            // first event; one that is gone takes none again.
            if (!process(e.pid) || !placed_.insert(e.pid).second) return;
            col = take(e.pid);
        }
        size_t before = chart_.rows.size();
        what(e, col);
        // A thread other than the process's first is named.
        if (e.thread && !std::holds_alternative<Deliver>(e.what))
            for (size_t i = before; i < chart_.rows.size(); ++i)
                if (chart_.rows[i].column == col)
                    // TRANSLATORS: a thread's id, then what it did: "thread 4322: blocks SIGUSR1".
                    chart_.rows[i].label =
                        formatted(_("thread %d: %s"), e.thread, chart_.rows[i].label);
    }

    // Each kind's rows, by its own overload of on(): a kind without one is
    // a compile error here.
    void what(const Event &e, int col)
    {
        std::visit([&](const auto &what) { on(e, what, col); }, e.what);
    }

    void on(const Event &e, const Exec &exec, int col)
    {
        // TRANSLATORS: %s: the program a process runs, after execve().
        row(e.time, col, formatted(_("exec %s"), shown(exec.name)));
    }

    void on(const Event &e, const Fork &fork, int col)
    {
        if (!process(fork.child) || !placed_.insert(fork.child).second) return;
        int child = take(fork.child);
        // TRANSLATORS: %d: the pid of the child fork() made.
        row(e.time, child, formatted(_("fork: %d"), fork.child), col);
    }

    void on(const Event &e, const Handler &h, int col)
    {
        // TRANSLATORS: %s: signals, "SIGINT, SIGQUIT".
        disposition(e, N_("handler for %s"), h.signal, h.once, col);
    }
    void on(const Event &e, const Ignore &i, int col)
    {
        disposition(e, N_("ignores %s"), i.signal, i.once, col);
    }
    void on(const Event &e, const Default &d, int col)
    {
        disposition(e, N_("default action for %s"), d.signal, d.once, col);
    }

    // A process that blocks and unblocks in a loop says the same words each
    // time: they are made once.
    void on(const Event &e, const Block &block, int col)
    {
        auto [it, added] = masks_.try_emplace({true, block.signals, block.mask});
        if (added) it->second = blocking(block);
        row(e.time, col, it->second);
    }
    void on(const Event &e, const Unblock &unblock, int col)
    {
        auto [it, added] = masks_.try_emplace({false, unblock.signals, unblock.mask});
        if (added) it->second = blocking(unblock);
        row(e.time, col, it->second);
    }

    void on(const Event &e, const Suspend &suspend, int col)
    {
        row(e.time, col,
            suspend.let_in == all_signals ? _("sigsuspend: waits, letting in every signal")
            : suspend.let_in
                ? formatted(_("sigsuspend: waits, letting in %s"), list(suspend.let_in))
                : _("sigsuspend: waits for a signal"));
    }

    void on(const Event &e, const Alarm &alarm, int col)
    {
        // TRANSLATORS: alarm(2): SIGALRM in 2 s.
        row(e.time, col,
            alarm.seconds
                ? formatted(_("alarm(%ld): SIGALRM in %ld s"), alarm.seconds, alarm.seconds)
                : _("alarm(0): no alarm"));
    }

    void on(const Event &e, const Wait &wait, int col)
    {
        // TRANSLATORS: %d: the pid of the child it waits for.
        row(e.time, col,
            wait.child > 0 ? formatted(_("waits for %d"), wait.child) : _("waits for a child"));
    }

    void on(const Event &e, const Notice &notice, int col)
    {
        row(e.time, col,
            notice.signal
                // TRANSLATORS: a wait tells of a child stopped: its pid, the signal.
                ? formatted(_("wait: %d stopped by %s"), notice.child, signal_name(notice.signal))
                : notice.ended
                      // TRANSLATORS: a wait (WNOWAIT) tells of a child's end, leaving it
                      // unreaped.
                      ? formatted(_("wait: %d ended, left unreaped (WNOWAIT)"), notice.child)
                      // TRANSLATORS: a wait tells of a stopped child that goes on.
                      : formatted(_("wait: %d continued"), notice.child));
    }

    void on(const Event &e, const Thread &thread, int col)
    {
        row(e.time, col,
            thread.ends
                // TRANSLATORS: %d: a thread's id.
                ? formatted(_("thread %d ends"), thread.tid)
                : formatted(_("starts thread %d"), thread.tid));
    }

    void on(const Event &e, const Accept &accept, int col)
    {
        if (accept.waits)
            // TRANSLATORS: %s: signals, "SIGUSR1, SIGUSR2".
            row(e.time, col, formatted(_("sigwaitinfo: waits for %s"), list(accept.signals)));
        if (accept.signal)
            // TRANSLATORS: %s: a blocked signal taken by sigwaitinfo, not delivered.
            row(e.time, col, formatted(_("takes %s (sigwaitinfo)"), signal_name(accept.signal)));
    }

    void on(const Event &e, const Stop &stop, int col)
    {
        lanes_[static_cast<size_t>(col)] = Lane::Stopped;
        // TRANSLATORS: %s: the signal that stopped the process.
        row(e.time, col, formatted(_("stopped by %s"), signal_name(stop.signal)));
    }

    void on(const Event &e, const Continue & /*unused*/, int col)
    {
        lanes_[static_cast<size_t>(col)] = Lane::Alive;
        // TRANSLATORS: a stopped process goes on.
        row(e.time, col, _("continues"));
    }

    void on(const Event &e, const Exit &exit, int col)
    {
        end(e, col, formatted(_("exits with status %ld"), static_cast<long>(exit.status)));
    }

    void on(const Event &e, const Killed &killed_by, int col) { end(e, col, killed(killed_by)); }

    void on(const Event &e, const Output &output, int col)
    {
        if (options_.output) row(e.time, col, "> " + output.line).output = true;
    }

    // Handlers installed or reset one after another read as one row.
    void disposition(const Event &e, const char *verb_text, int signal, bool once, int col)
    {
        const char *verb = _(verb_text);
        std::string name = signal_name(signal);
        // TRANSLATORS: %s: a signal whose handler runs once, then is reset.
        if (once) name = formatted(_("%s (once)"), name);
        if (!chart_.rows.empty() && disposition_row_ == chart_.rows.size() - 1 &&
            chart_.rows.back().column == col && last_disposition_ == e.what.index()) {
            dispositions_ += ", " + name;
            chart_.rows.back().label = formatted(verb, dispositions_);
            return;
        }
        dispositions_ = name;
        row(e.time, col, formatted(verb, dispositions_));
        disposition_row_ = chart_.rows.size() - 1;
        last_disposition_ = e.what.index();
    }

    void on(const Event &e, const Send &send, int col)
    {
        // The signal's words say: the signal, to whom, then (the call).
        std::string name = signal_name(send.signal);
        std::string call = shown(send.call);
        // TRANSLATORS: %s: the call that sent a signal, "kill".
        if (send.failed) call = formatted(_("%s, failed"), call);
        // TRANSLATORS: the call that sent a signal, then the thread it went to: "tgkill to thread
        // 4322".
        if (send.to_thread) call = formatted(_("%s to thread %d"), call, send.to_thread);
        if (send.unknown) {
            // TRANSLATORS: a signal, then the call that sent it: "SIGINT to an unknown process
            // (kill)".
            row(e.time, col, formatted(_("%s to an unknown process (%s)"), name, call));
            return;
        }
        if (send.target == e.pid) {
            // TRANSLATORS: a signal, then the call that sent it: "SIGKILL to itself (kill)".
            row(e.time, col, formatted(_("%s to itself (%s)"), name, call));
            remember(e.pid, send.signal, e.pid);
            return;
        }
        if (send.target <= 0) {
            row(e.time, col,
                send.target == 0
                    ? formatted(_("%s to its process group (%s)"), name, call)
                    : formatted(_("%s to process group %d (%s)"), name, -send.target, call));
            return;
        }
        int target = column(send.target);
        if (target == outside) {
            // TRANSLATORS: a signal, the pid it goes to, the call: "SIGTERM to 4321 (kill)".
            row(e.time, col, formatted(_("%s to %d (%s)"), name, send.target, call));
            return;
        }
        // TRANSLATORS: a signal, then the call that sent it: "SIGINT (kill)",
        // on an arrow from its sender to its target.
        row(e.time, target, formatted(_("%s (%s)"), name, call), col);
        remember(send.target, send.signal, e.pid);
    }

    void remember(int target, int signal, int sender)
    {
        std::deque<size_t> &rows = sends_[{target, signal, sender}];
        if (signal < 32) rows.clear();
        rows.push_back(chart_.rows.size() - 1);
    }

    void on(const Event &e, const Deliver &d, int col)
    {
        std::string name = signal_name(d.signal);
        // TRANSLATORS: what became of a signal, then the thread that took it:
        // "handled, in thread 4322".
        const std::string fate =
            e.thread ? formatted(_("%s, in thread %d"), outcome(d), e.thread) : outcome(d);
        const std::string &code = trace_.code(d);
        bool by_process =
            !d.by_kernel && (code == "SI_USER" || code == "SI_TKILL" || code == "SI_QUEUE");
        if (d.by_kernel && code != "SI_KERNEL") {
            row(e.time, col, formatted(_(raised_by_kernel(d.signal)), name, fate), outside);
            return;
        }
        if (by_process && d.sender > 0) {
            auto it = sends_.find({e.pid, d.signal, d.sender});
            if (it != sends_.end() && !it->second.empty()) {
                size_t at = it->second.front();
                it->second.pop_front();
                // Straight after its sending, with nothing between in the
                // target: the same row says what became of it.
                bool next = last_row_[static_cast<size_t>(col)] == ~size_t{0} ||
                            last_row_[static_cast<size_t>(col)] <= at;
                if (next) {
                    Row &sent = chart_.rows[at];
                    // TRANSLATORS: a signal sent, then what became of it:
                    // "SIGINT (kill): handled".
                    sent.label = formatted(_("%s: %s"), sent.label, fate);
                } else {
                    // TRANSLATORS: a signal, then what became of it: "SIGINT arrives: handled".
                    row(e.time, col, formatted(_("%s arrives: %s"), name, fate));
                }
                return;
            }
            // Sent by a call that was not traced, or from outside.
            int sender = column(d.sender);
            std::string call = code == "SI_USER"    ? "kill"
                               : code == "SI_TKILL" ? "tgkill"
                                                    : "sigqueue";
            row(e.time, col,
                sender == outside
                    // TRANSLATORS: a signal, its sender's pid, the call that
                    // sent it, what became of it: "SIGTERM from 4321 (kill): ignored".
                    ? formatted(_("%s from %d (%s): %s"), name, d.sender, call, fate)
                    // TRANSLATORS: a signal, the call that sent it, what
                    // became of it: "SIGINT (kill): handled".
                    : formatted(_("%s (%s): %s"), name, call, fate),
                sender);
            return;
        }
        if (code.rfind("CLD_", 0) == 0 && column(d.sender) != outside) {
            row(e.time, col, formatted(_(child_news(code)), name, d.sender, fate),
                column(d.sender));
            return;
        }
        if (code == "SI_KERNEL") {
            std::string key = key_of(d.signal);
            // TRANSLATORS: a signal, a key, what became of the signal:
            // "SIGINT from the terminal (Ctrl+C): handled".
            std::string words = !key.empty()
                                    ? formatted(_("%s from the terminal (%s): %s"), name, key, fate)
                                : d.signal == SIGALRM
                                    // TRANSLATORS: a signal, what became of it.
                                    ? formatted(_("%s from the alarm timer: %s"), name, fate)
                                    : formatted(_(raised_by_kernel(d.signal)), name, fate);
            row(e.time, col, words, outside);
            return;
        }
        row(e.time, col,
            code.empty() ? formatted(_("%s: %s"), name, fate)
                         : formatted(_("%s (%s): %s"), name, shown(code), fate));
    }

    void on(const Event &e, const Reap &reap, int col)
    {
        int child = column(reap.child);
        if (reap.by_kernel) {
            // TRANSLATORS: %d: a child that left no zombie, as its parent ignores SIGCHLD.
            row(e.time, col,
                reap.ignored
                    ? formatted(_("%d reaped by the kernel as it ends: SIGCHLD ignored"),
                                reap.child)
                    : formatted(_("%d reaped by the kernel as it ends: SA_NOCLDWAIT"), reap.child),
                child);
            if (child != outside) leave(child);
            return;
        }
        // TRANSLATORS: %d: the pid of the child whose end it collected.
        row(e.time, col, formatted(_("reaps %d"), reap.child));
        if (child != outside && lanes_[static_cast<size_t>(child)] == Lane::Defunct) leave(child);
    }

    void end(const Event &e, int col, const std::string &label)
    {
        row(e.time, col, label);
        const Process *p = process(e.pid);
        const Process *parent = p && p->parent ? process(p->parent) : nullptr;
        bool waits = parent && (parent->end < 0 || parent->end > e.time) &&
                     (p->reaped < 0 || p->reaped > e.time);
        if (waits)
            lanes_[static_cast<size_t>(col)] = Lane::Defunct;
        else
            leave(col);
        // Its children that it never reaped go to init, which does.
        auto family = children_.find(e.pid);
        if (family == children_.end()) return;
        for (size_t i : family->second) {
            int child = column(trace_.processes[i].pid);
            if (child != outside && lanes_[static_cast<size_t>(child)] == Lane::Defunct) {
                row(e.time, child, _("defunct, never reaped"));
                leave(child);
            }
        }
    }

    // How many rows from `i` fold into a run of `size` rows repeated
    // `times`: the longest such run, or one row.
    struct Run {
        size_t size = 1;
        size_t times = 1;
        [[nodiscard]] size_t rows() const { return size * times; }
    };
    [[nodiscard]] Run run_at(size_t i) const
    {
        const std::deque<Row> &rows = chart_.rows;
        Run best;
        for (size_t size = 1; size <= 4 && i + size <= rows.size(); ++size) {
            size_t times = 1;
            while (i + (times + 1) * size <= rows.size()) {
                bool same = true;
                for (size_t k = 0; k < size && same; ++k)
                    same = rows[i + k].same(rows[i + times * size + k]);
                if (!same) break;
                ++times;
            }
            if (times > 1 && times * size > best.rows()) best = {size, times};
        }
        return best;
    }

    // Runs of the same rows, or of the same two, three or four rows in turn,
    // become one run with a count. A run that starts a row later and folds
    // more wins: a cycle is best read from its first event.
    void fold()
    {
        // In place: a folded row goes no later than where it was.
        std::deque<Row> &rows = chart_.rows;
        size_t i = 0;
        size_t out = 0;
        // The run at the next row, found for this one, serves again there.
        std::optional<Run> known;
        while (i < rows.size()) {
            Run run = known ? *known : run_at(i);
            known.reset();
            if (i + 1 < rows.size()) {
                Run next = run_at(i + 1);
                if (next.rows() > run.rows()) run = {};
                if (run.rows() == 1) known = next;
            }
            for (size_t k = 0; k < run.size; ++k) {
                std::int64_t last = rows[i + (run.times - 1) * run.size + k].time;
                Row &r = rows[out++];
                if (&r != &rows[i + k]) r = std::move(rows[i + k]);
                r.count = static_cast<int>(run.times);
                r.last = last;
            }
            i += run.rows();
        }
        rows.resize(out);
        rows.shrink_to_fit();
    }

    const Trace &trace_;
    ChartOptions options_;
    Chart chart_;
    std::unordered_map<int, size_t> process_;                // pid: its place in the trace
    std::unordered_map<int, std::vector<size_t>> children_;  // pid: its children's places
    std::unordered_map<int, int> column_;                    // pid: its column, while it has it
    std::unordered_set<int> placed_;                         // the pids that had a column
    std::vector<Lane> lanes_;                                // each column's state now
    std::vector<bool> free_;                                 // its process gone
    std::vector<int> occupant_;                              // the pid it is, or was last, for
    std::vector<size_t> last_row_;                           // its last row
    std::vector<bool> heading_;                              // still its first process's
    std::map<std::tuple<bool, SignalSet, SignalSet>, std::string>
        masks_;  // blocks or not: its words
    // target, signal, sender: the rows of the sendings not yet delivered; a
    // standard signal's last only, since the kernel merges those, while the
    // real-time ones queue.
    std::map<std::tuple<int, int, int>, std::deque<size_t>> sends_;
    size_t last_disposition_ = std::variant_npos;  // the kind of the last row of dispositions
    std::string dispositions_;                     // the signals of the last row of dispositions
    size_t disposition_row_ = ~size_t{0};
};

}  // namespace

Chart chart(const Trace &trace, const ChartOptions &options)
{
    return Builder(trace, options).build();
}

Chart chart(Trace &&trace, const ChartOptions &options)
{
    return Builder(trace, options).build(trace.events);
}

}  // namespace timeline
