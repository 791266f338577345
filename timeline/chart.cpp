#include "chart.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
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

class Builder {
  public:
    Builder(const Trace &trace, const ChartOptions &options) : trace_(trace), options_(options)
    {
        for (size_t i = 0; i < trace.processes.size(); ++i) {
            const Process &p = trace.processes[i];
            if (p.parent) children_[p.parent].push_back(i);
        }
        placed_.resize(trace.processes.size());
        if (!trace.processes.empty()) {
            placed_[0] = true;
            take(trace.processes.front().pid);
        }
    }

    Chart build()
    {
        for (const Event &event : trace_.events)
            add(event);
        return finish();
    }

    // The events let go a few thousand at a time, not each as it is drawn:
    // the blocks a batch frees lie together, and the rows and their words
    // take that room again in order. Blocks freed one at a time among the
    // rows' own allocations (the events' blocks are not the size of the
    // rows') had the allocator sort and merge each, and scattered the rows'
    // words over the heap, to be read back from all over it.
    Chart build(std::deque<Event> &events)
    {
        constexpr size_t batch = 4096;
        while (!events.empty()) {
            auto past =
                events.begin() + static_cast<std::ptrdiff_t>(std::min(events.size(), batch));
            for (auto it = events.begin(); it != past; ++it)
                add(*it);
            events.erase(events.begin(), past);
        }
        return finish();
    }

  private:
    Chart finish()
    {
        // Whatever is left at the end of the log.
        for (size_t i = 0; i < lanes_.size(); ++i) {
            if (lanes_[i] == Lane::Alive) row(trace_.end, static_cast<int>(i), still_running());
            if (lanes_[i] == Lane::Defunct) row(trace_.end, static_cast<int>(i), never_reaped());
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

    [[nodiscard]] const Process *process(int pid) const { return trace_.process(pid); }

    // Whether a traced process takes its first column now: none takes one
    // again once it is gone.
    bool placing(int pid)
    {
        const Process *p = process(pid);
        if (p == nullptr) return false;
        auto at = static_cast<size_t>(p - trace_.processes.data());
        if (placed_[at]) return false;
        placed_[at] = true;
        return true;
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
    Row &row(std::int64_t time, int head, std::string label, int from = -2)
    {
        Row r;
        r.time = r.last = time;
        r.column = head;
        r.from = from;
        // Shown safely: most words are plain ASCII, kept as they are.
        bool plain =
            std::all_of(label.begin(), label.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        r.label = plain ? std::move(label) : shown(label);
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
            // first event.
            if (!placing(e.pid)) return;
            col = take(e.pid);
        }
        size_t before = chart_.rows.size();
        what(e, col);
        // A thread other than the process's first is named.
        if (e.thread && !std::holds_alternative<Deliver>(e.what))
            for (size_t i = before; i < chart_.rows.size(); ++i)
                if (chart_.rows[i].column == col)
                    chart_.rows[i].label = in_thread(e.thread, chart_.rows[i].label);
    }

    // Each kind's rows, by its own overload of on(): a kind without one is
    // a compile error here. Their words are words.cpp's.
    void what(const Event &e, int col)
    {
        std::visit([this, &e, col](const auto &what) { this->on(e, what, col); }, e.what);
    }

    // The kinds of one row at the process's column, each named, so that a
    // kind added is not drawn so unseen.
    void on(const Event &e, const Exec &exec, int col) { row(e.time, col, words(exec)); }
    void on(const Event &e, const Suspend &suspend, int col) { row(e.time, col, words(suspend)); }
    void on(const Event &e, const Alarm &alarm, int col) { row(e.time, col, words(alarm)); }
    void on(const Event &e, const Wait &wait, int col) { row(e.time, col, words(wait)); }
    void on(const Event &e, const Notice &notice, int col) { row(e.time, col, words(notice)); }
    void on(const Event &e, const NoChild &none, int col) { row(e.time, col, words(none)); }
    void on(const Event &e, const Thread &thread, int col) { row(e.time, col, words(thread)); }

    void on(const Event &e, const Fork &fork, int col)
    {
        if (!placing(fork.child)) return;
        int child = take(fork.child);
        row(e.time, child, words(fork), col);
    }

    void on(const Event &e, const Handler &h, int col)
    {
        disposition(e, verb(h), h.signal, h.once, col);
    }
    void on(const Event &e, const Ignore &i, int col)
    {
        disposition(e, verb(i), i.signal, i.once, col);
    }
    void on(const Event &e, const Default &d, int col)
    {
        disposition(e, verb(d), d.signal, d.once, col);
    }

    // A process that blocks and unblocks in a loop says the same words each
    // time: they are made once.
    void on(const Event &e, const Block &block, int col)
    {
        auto [it, added] = masks_.try_emplace({true, block.signals, block.mask});
        if (added) it->second = words(block);
        row(e.time, col, it->second);
    }
    void on(const Event &e, const Unblock &unblock, int col)
    {
        auto [it, added] = masks_.try_emplace({false, unblock.signals, unblock.mask});
        if (added) it->second = words(unblock);
        row(e.time, col, it->second);
    }

    void on(const Event &e, const Accept &accept, int col)
    {
        if (accept.waits) row(e.time, col, waiting(accept));
        if (accept.signal) row(e.time, col, taking(accept));
    }

    void on(const Event &e, const Stop &stop, int col)
    {
        lanes_[static_cast<size_t>(col)] = Lane::Stopped;
        row(e.time, col, words(stop));
    }

    void on(const Event &e, const Continue &go_on, int col)
    {
        lanes_[static_cast<size_t>(col)] = Lane::Alive;
        row(e.time, col, words(go_on));
    }

    void on(const Event &e, const Exit &exit, int col) { end(e, col, words(exit)); }
    void on(const Event &e, const Killed &killed, int col) { end(e, col, words(killed)); }

    void on(const Event &e, const Output &output, int col)
    {
        if (options_.output) row(e.time, col, words(output)).output = true;
    }

    // Handlers installed or reset one after another read as one row.
    void disposition(const Event &e, const char *verb, int signal, bool once, int col)
    {
        std::string name = disposed(signal, once);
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

    // On an arrow from its sender to its target, where the target has a
    // column; else at the sender's.
    void on(const Event &e, const Send &send, int col)
    {
        bool elsewhere = !send.unknown && send.target > 0 && send.target != e.pid;
        int target = elsewhere ? column(send.target) : outside;
        if (target == outside) {
            row(e.time, col, words(send, e.pid, false));
        } else {
            row(e.time, target, words(send, e.pid, true), col);
        }
        if (!send.unknown && send.target == e.pid) remember(e.pid, send.signal, e.pid);
        if (target != outside) remember(send.target, send.signal, e.pid);
    }

    void remember(int target, int signal, int sender)
    {
        std::deque<size_t> &rows = sends_[{target, signal, sender}];
        if (signal < 32) rows.clear();
        rows.push_back(chart_.rows.size() - 1);
    }

    // Where it came from, an arrow from there, or on its sending's row.
    void on(const Event &e, const Deliver &d, int col)
    {
        const std::string became = fate(d, e.thread);
        const std::string &code = trace_.code(d);
        bool by_process =
            !d.by_kernel && (code == "SI_USER" || code == "SI_TKILL" || code == "SI_QUEUE");
        if (d.by_kernel && code != "SI_KERNEL") {
            row(e.time, col, words(d, Delivery::Raised, code, became), outside);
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
                    sent.label = after_sending(sent.label, became);
                } else {
                    row(e.time, col, words(d, Delivery::Arrives, code, became));
                }
                return;
            }
            // Sent by a call that was not traced, or from outside.
            int sender = column(d.sender);
            Delivery how = sender == outside ? Delivery::FromUndrawn : Delivery::FromProcess;
            row(e.time, col, words(d, how, code, became), sender);
            return;
        }
        if (code.rfind("CLD_", 0) == 0 && column(d.sender) != outside) {
            row(e.time, col, words(d, Delivery::FromChild, code, became), column(d.sender));
            return;
        }
        if (code == "SI_KERNEL") {
            row(e.time, col, words(d, Delivery::FromKernel, code, became), outside);
            return;
        }
        row(e.time, col, words(d, Delivery::Other, code, became));
    }

    void on(const Event &e, const Reap &reap, int col)
    {
        int child = column(reap.child);
        if (reap.by_kernel) {
            row(e.time, col, words(reap), child);
            if (child != outside) leave(child);
            return;
        }
        row(e.time, col, words(reap));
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
                row(e.time, child, never_reaped());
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
    std::unordered_map<int, std::vector<size_t>> children_;  // pid: its children's places
    std::unordered_map<int, int> column_;                    // pid: its column, while it has it
    std::vector<bool> placed_;                               // each process: had a column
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
