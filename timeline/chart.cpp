#include "chart.h"

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdio>
#include <map>
#include <tuple>

namespace timeline {

size_t text_width(const std::string &text)
{
    // Every byte but the continuation bytes starts a character.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

std::string seconds(std::int64_t micros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(micros) / 1e6);
    return text;
}

namespace {

constexpr SignalSet all_signals =
    ((SignalSet{1} << 31) - 1) & ~(SignalSet{1} << 8) & ~(SignalSet{1} << 18);

// "SIGINT, SIGQUIT", or how many when there are more than three.
std::string list(SignalSet set)
{
    if (std::popcount(set) > 3) return std::to_string(std::popcount(set)) + " signals";
    std::string text = signal_names(set);
    for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 2))
        text.replace(at, 1, ", ");
    return text;
}

std::string blocking(const Event &event)
{
    if (event.kind == Kind::Block) {
        if (std::popcount(event.signals) <= 3) return "blocks " + list(event.signals);
        if (event.mask == all_signals) return "blocks all signals";
        return "blocks " + list(event.signals);
    }
    if (std::popcount(event.signals) <= 3) return "unblocks " + list(event.signals);
    if (event.mask == 0) return "unblocks all signals";
    if (std::popcount(event.mask) <= 3) return "unblocks all but " + list(event.mask);
    return "unblocks " + list(event.signals);
}

// What a signal's default action does.
std::string by_default(int signal)
{
    switch (signal) {
        case SIGCHLD:
        case SIGURG:
        case SIGWINCH:
            return "default: ignored";
        case SIGCONT:
            return "default: continues it";
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
            return "default: stops it";
        default:
            return "default: ends it";
    }
}

std::string outcome(const Event &event)
{
    switch (event.action) {
        case Action::Handler:
            return "handled";
        case Action::Ignore:
            return "ignored";
        case Action::Default:
            break;
    }
    return by_default(event.signal);
}

// Whether a process killed by a signal left a core, for the signals whose
// default action dumps one (a limit of 0 on core files stops it).
std::string core_of(const Event &event)
{
    if (event.flag) return ", core dumped";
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
            return ", no core dumped";
        default:
            return "";
    }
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
        for (const Process &p : trace.processes) {
            index_[p.pid] = static_cast<int>(chart_.columns.size());
            chart_.columns.push_back({p.pid, p.name});
        }
        lanes_.assign(chart_.columns.size(), Lane::None);
        if (!lanes_.empty()) lanes_[0] = Lane::Alive;
    }

    Chart build()
    {
        for (const Event &event : trace_.events)
            add(event);
        // Whatever is left at the end of the log.
        for (size_t i = 0; i < lanes_.size(); ++i) {
            if (lanes_[i] == Lane::Alive) row(trace_.end, static_cast<int>(i), "still running");
            if (lanes_[i] == Lane::Defunct)
                row(trace_.end, static_cast<int>(i), "defunct, never reaped");
        }
        fold();
        return chart_;
    }

  private:
    [[nodiscard]] int column(int pid) const
    {
        auto it = index_.find(pid);
        return it == index_.end() ? outside : it->second;
    }

    // A row at `head`'s column; with `from`, an arrow from there to it.
    Row &row(std::int64_t time, int head, std::string label, int from = -2)
    {
        Row r;
        r.time = r.last = time;
        r.column = head;
        r.from = from;
        r.label = std::move(label);
        r.lanes = lanes_;
        chart_.rows.push_back(std::move(r));
        return chart_.rows.back();
    }

    void add(const Event &e)
    {
        int col = column(e.pid);
        if (col == outside) return;
        switch (e.kind) {
            case Kind::Exec:
                row(e.time, col, "exec " + e.text);
                chart_.columns[static_cast<size_t>(col)].name = e.text;
                break;
            case Kind::Fork: {
                int child = column(e.other);
                if (child == outside) break;
                lanes_[static_cast<size_t>(child)] = Lane::Alive;
                row(e.time, child, "fork: " + std::to_string(e.other), col);
                break;
            }
            case Kind::Handler:
            case Kind::Ignore:
            case Kind::Default:
                disposition(e, col);
                break;
            case Kind::Block:
            case Kind::Unblock:
                row(e.time, col, blocking(e));
                break;
            case Kind::Suspend:
                row(e.time, col,
                    e.signals == all_signals ? "sigsuspend: waits, letting in every signal"
                    : e.signals              ? "sigsuspend: waits, letting in " + list(e.signals)
                                             : "sigsuspend: waits for a signal");
                break;
            case Kind::Alarm:
                row(e.time, col,
                    e.value ? "alarm(" + std::to_string(e.value) + "): SIGALRM in " +
                                  std::to_string(e.value) + " s"
                            : "alarm(0): no alarm");
                break;
            case Kind::Send:
                send(e, col);
                break;
            case Kind::Deliver:
                deliver(e, col);
                break;
            case Kind::Wait:
                row(e.time, col,
                    e.other > 0 ? "waits for " + std::to_string(e.other) : "waits for a child");
                break;
            case Kind::Reap:
                reap(e, col);
                break;
            case Kind::Exit:
                end(e, col, "exits with status " + std::to_string(e.value));
                break;
            case Kind::Killed:
                end(e, col, "killed by " + signal_name(e.signal) + core_of(e));
                break;
            case Kind::Output:
                if (options_.output) row(e.time, col, "> " + e.text).output = true;
                break;
        }
    }

    // Handlers installed or reset one after another read as one row.
    void disposition(const Event &e, int col)
    {
        static const std::map<Kind, std::string> verbs = {{Kind::Handler, "handler for "},
                                                          {Kind::Ignore, "ignores "},
                                                          {Kind::Default, "default action for "}};
        const std::string &verb = verbs.at(e.kind);
        std::string name = signal_name(e.signal) + (e.flag ? " (once)" : "");
        if (!chart_.rows.empty()) {
            Row &last = chart_.rows.back();
            if (last.column == col && !last.arrow() && last.label.rfind(verb, 0) == 0 &&
                last_kind_ == e.kind) {
                last.label += ", " + name;
                return;
            }
        }
        row(e.time, col, verb + name);
        last_kind_ = e.kind;
    }

    void send(const Event &e, int col)
    {
        std::string name = signal_name(e.signal);
        std::string call = " (" + e.text + (e.value < 0 ? ", failed" : "") + ")";
        if (e.flag) {
            row(e.time, col, name + " to an unknown process" + call);
            return;
        }
        if (e.other == e.pid) {
            row(e.time, col, name + " to itself" + call);
            sends_[{e.pid, e.signal, e.pid}] = chart_.rows.size() - 1;
            return;
        }
        if (e.other <= 0) {
            row(e.time, col,
                name + " to " +
                    (e.other == 0 ? std::string("its process group")
                                  : "process group " + std::to_string(-e.other)) +
                    call);
            return;
        }
        int target = column(e.other);
        if (target == outside) {
            row(e.time, col, name + " to " + std::to_string(e.other) + call);
            return;
        }
        row(e.time, target, name + call, col);
        sends_[{e.other, e.signal, e.pid}] = chart_.rows.size() - 1;
    }

    void deliver(const Event &e, int col)
    {
        std::string name = signal_name(e.signal);
        const std::string &code = e.text;
        bool by_process = code == "SI_USER" || code == "SI_TKILL" || code == "SI_QUEUE";
        if (by_process && e.other > 0) {
            auto it = sends_.find({e.pid, e.signal, e.other});
            if (it != sends_.end()) {
                size_t at = it->second;
                sends_.erase(it);
                // Straight after its sending, with nothing between in the
                // target: the same row says what became of it.
                bool next = true;
                for (size_t i = at + 1; i < chart_.rows.size(); ++i)
                    if (chart_.rows[i].column == col) next = false;
                if (next) {
                    chart_.rows[at].label += ": " + outcome(e);
                } else {
                    row(e.time, col, name + " arrives: " + outcome(e));
                }
                return;
            }
            // Sent by a call that was not traced, or from outside.
            int sender = column(e.other);
            std::string from = sender == outside ? " from " + std::to_string(e.other) : "";
            std::string call = code == "SI_USER"    ? "kill"
                               : code == "SI_TKILL" ? "tgkill"
                                                    : "sigqueue";
            row(e.time, col, name + from + " (" + call + "): " + outcome(e), sender);
            return;
        }
        if (code.rfind("CLD_", 0) == 0 && column(e.other) != outside) {
            row(e.time, col, name + " (child " + std::to_string(e.other) + "): " + outcome(e),
                column(e.other));
            return;
        }
        if (code == "SI_KERNEL") {
            std::string key = key_of(e.signal);
            std::string source = !key.empty()          ? "from the terminal (" + key + ")"
                                 : e.signal == SIGALRM ? "from the alarm timer"
                                                       : "from the kernel";
            row(e.time, col, name + " " + source + ": " + outcome(e), outside);
            return;
        }
        row(e.time, col, name + (code.empty() ? "" : " (" + code + ")") + ": " + outcome(e));
    }

    void reap(const Event &e, int col)
    {
        int child = column(e.other);
        row(e.time, col, "reaps " + std::to_string(e.other));
        if (child != outside) lanes_[static_cast<size_t>(child)] = Lane::None;
    }

    void end(const Event &e, int col, std::string label)
    {
        row(e.time, col, std::move(label));
        const Process *p = trace_.process(e.pid);
        const Process *parent = p && p->parent ? trace_.process(p->parent) : nullptr;
        bool waits = parent && (parent->end < 0 || parent->end > e.time) &&
                     (p->reaped < 0 || p->reaped > e.time);
        lanes_[static_cast<size_t>(col)] = waits ? Lane::Defunct : Lane::None;
        // Its children that it never reaped go to init, which does.
        for (const Process &c : trace_.processes) {
            int child = column(c.pid);
            if (c.parent == e.pid && lanes_[static_cast<size_t>(child)] == Lane::Defunct) {
                row(e.time, child, "defunct, never reaped");
                lanes_[static_cast<size_t>(child)] = Lane::None;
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
        const std::vector<Row> &rows = chart_.rows;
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
        std::vector<Row> &rows = chart_.rows;
        std::vector<Row> folded;
        size_t i = 0;
        while (i < rows.size()) {
            Run run = run_at(i);
            if (i + 1 < rows.size() && run_at(i + 1).rows() > run.rows()) run = {};
            for (size_t k = 0; k < run.size; ++k) {
                Row r = rows[i + k];
                r.count = static_cast<int>(run.times);
                r.last = rows[i + (run.times - 1) * run.size + k].time;
                folded.push_back(std::move(r));
            }
            i += run.rows();
        }
        rows = std::move(folded);
    }

    const Trace &trace_;
    ChartOptions options_;
    Chart chart_;
    std::map<int, int> index_;  // pid: column
    std::vector<Lane> lanes_;
    std::map<std::tuple<int, int, int>, size_t> sends_;  // target, signal, sender: row
    Kind last_kind_ = Kind::Exec;
};

}  // namespace

Chart chart(const Trace &trace, const ChartOptions &options)
{
    return Builder(trace, options).build();
}

}  // namespace timeline
