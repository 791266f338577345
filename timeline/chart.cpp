#include "chart.h"

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <tuple>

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

size_t text_width(const std::string &text)
{
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i)
        width += starts_column(text, i) ? 1 : 0;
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

std::string seconds(std::int64_t micros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(micros) / 1e6);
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

std::string blocking(const Event &event)
{
    // TRANSLATORS: %s: signals, "SIGINT, SIGQUIT", or how many ("5 signals").
    const char *blocks = _("blocks %s");
    const char *unblocks = _("unblocks %s");
    if (event.kind == Kind::Block) {
        if (std::popcount(event.signals) <= 3) return formatted(blocks, list(event.signals));
        if (event.mask == all_signals) return _("blocks all signals");
        return formatted(blocks, list(event.signals));
    }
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

std::string outcome(const Event &event)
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
std::string killed(const Event &event)
{
    std::string name = signal_name(event.signal);
    if (event.flag) return formatted(_("killed by %s, core dumped"), name);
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
            if (lanes_[i] == Lane::Alive) row(trace_.end, static_cast<int>(i), _("still running"));
            if (lanes_[i] == Lane::Defunct)
                row(trace_.end, static_cast<int>(i), _("defunct, never reaped"));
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
        size_t before = chart_.rows.size();
        what(e, col);
        // A thread other than the process's first is named.
        if (e.thread && e.kind != Kind::Deliver)
            for (size_t i = before; i < chart_.rows.size(); ++i)
                if (chart_.rows[i].column == col)
                    // TRANSLATORS: a thread's id, then what it did: "thread 4322: blocks SIGUSR1".
                    chart_.rows[i].label =
                        formatted(_("thread %d: %s"), e.thread, chart_.rows[i].label);
    }

    void what(const Event &e, int col)
    {
        switch (e.kind) {
            case Kind::Exec:
                // TRANSLATORS: %s: the program a process runs, after execve().
                row(e.time, col, formatted(_("exec %s"), e.text));
                chart_.columns[static_cast<size_t>(col)].name = e.text;
                break;
            case Kind::Fork: {
                int child = column(e.other);
                if (child == outside) break;
                lanes_[static_cast<size_t>(child)] = Lane::Alive;
                // TRANSLATORS: %d: the pid of the child fork() made.
                row(e.time, child, formatted(_("fork: %d"), e.other), col);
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
                    e.signals == all_signals ? _("sigsuspend: waits, letting in every signal")
                    : e.signals ? formatted(_("sigsuspend: waits, letting in %s"), list(e.signals))
                                : _("sigsuspend: waits for a signal"));
                break;
            case Kind::Alarm:
                // TRANSLATORS: alarm(2): SIGALRM in 2 s.
                row(e.time, col,
                    e.value ? formatted(_("alarm(%ld): SIGALRM in %ld s"), e.value, e.value)
                            : _("alarm(0): no alarm"));
                break;
            case Kind::Send:
                send(e, col);
                break;
            case Kind::Deliver:
                deliver(e, col);
                break;
            case Kind::Wait:
                // TRANSLATORS: %d: the pid of the child it waits for.
                row(e.time, col,
                    e.other > 0 ? formatted(_("waits for %d"), e.other) : _("waits for a child"));
                break;
            case Kind::Reap:
                reap(e, col);
                break;
            case Kind::Notice:
                row(e.time, col,
                    e.signal
                        // TRANSLATORS: a wait tells of a child stopped: its pid, the signal.
                        ? formatted(_("wait: %d stopped by %s"), e.other, signal_name(e.signal))
                        : e.value
                              // TRANSLATORS: a wait (WNOWAIT) tells of a child's end, leaving it
                              // unreaped.
                              ? formatted(_("wait: %d ended, left unreaped (WNOWAIT)"), e.other)
                              // TRANSLATORS: a wait tells of a stopped child that goes on.
                              : formatted(_("wait: %d continued"), e.other));
                break;
            case Kind::Thread:
                row(e.time, col,
                    e.flag
                        // TRANSLATORS: %d: a thread's id.
                        ? formatted(_("thread %d ends"), e.other)
                        : formatted(_("starts thread %d"), e.other));
                break;
            case Kind::Accept:
                if (e.flag)
                    // TRANSLATORS: %s: signals, "SIGUSR1, SIGUSR2".
                    row(e.time, col, formatted(_("sigwaitinfo: waits for %s"), list(e.signals)));
                if (e.signal)
                    // TRANSLATORS: %s: a blocked signal taken by sigwaitinfo, not delivered.
                    row(e.time, col, formatted(_("takes %s (sigwaitinfo)"), signal_name(e.signal)));
                break;
            case Kind::Stop:
                lanes_[static_cast<size_t>(col)] = Lane::Stopped;
                // TRANSLATORS: %s: the signal that stopped the process.
                row(e.time, col, formatted(_("stopped by %s"), signal_name(e.signal)));
                break;
            case Kind::Continue:
                lanes_[static_cast<size_t>(col)] = Lane::Alive;
                // TRANSLATORS: a stopped process goes on.
                row(e.time, col, _("continues"));
                break;
            case Kind::Exit:
                end(e, col, formatted(_("exits with status %ld"), e.value));
                break;
            case Kind::Killed:
                end(e, col, killed(e));
                break;
            case Kind::Output:
                if (options_.output) row(e.time, col, "> " + e.text).output = true;
                break;
        }
    }

    // Handlers installed or reset one after another read as one row.
    void disposition(const Event &e, int col)
    {
        // TRANSLATORS: %s: signals, "SIGINT, SIGQUIT".
        static const std::map<Kind, const char *> verbs = {
            {Kind::Handler, N_("handler for %s")},
            {Kind::Ignore, N_("ignores %s")},
            {Kind::Default, N_("default action for %s")}};
        const char *verb = _(verbs.at(e.kind));
        std::string name = signal_name(e.signal);
        // TRANSLATORS: %s: a signal whose handler runs once, then is reset.
        if (e.flag) name = formatted(_("%s (once)"), name);
        if (!chart_.rows.empty() && disposition_row_ == chart_.rows.size() - 1 &&
            chart_.rows.back().column == col && last_kind_ == e.kind) {
            dispositions_ += ", " + name;
            chart_.rows.back().label = formatted(verb, dispositions_);
            return;
        }
        dispositions_ = name;
        row(e.time, col, formatted(verb, dispositions_));
        disposition_row_ = chart_.rows.size() - 1;
        last_kind_ = e.kind;
    }

    void send(const Event &e, int col)
    {
        // The signal's words say: the signal, to whom, then (the call).
        std::string name = signal_name(e.signal);
        // TRANSLATORS: %s: the call that sent a signal, "kill".
        std::string call = e.value < 0 ? formatted(_("%s, failed"), e.text) : e.text;
        // TRANSLATORS: the call that sent a signal, then the thread it went to: "tgkill to thread
        // 4322".
        if (e.to_thread) call = formatted(_("%s to thread %d"), call, e.to_thread);
        if (e.flag) {
            // TRANSLATORS: a signal, then the call that sent it: "SIGINT to an unknown process
            // (kill)".
            row(e.time, col, formatted(_("%s to an unknown process (%s)"), name, call));
            return;
        }
        if (e.other == e.pid) {
            // TRANSLATORS: a signal, then the call that sent it: "SIGKILL to itself (kill)".
            row(e.time, col, formatted(_("%s to itself (%s)"), name, call));
            remember(e.pid, e.signal, e.pid);
            return;
        }
        if (e.other <= 0) {
            row(e.time, col,
                e.other == 0 ? formatted(_("%s to its process group (%s)"), name, call)
                             : formatted(_("%s to process group %d (%s)"), name, -e.other, call));
            return;
        }
        int target = column(e.other);
        if (target == outside) {
            // TRANSLATORS: a signal, the pid it goes to, the call: "SIGTERM to 4321 (kill)".
            row(e.time, col, formatted(_("%s to %d (%s)"), name, e.other, call));
            return;
        }
        // TRANSLATORS: a signal, then the call that sent it: "SIGINT (kill)",
        // on an arrow from its sender to its target.
        row(e.time, target, formatted(_("%s (%s)"), name, call), col);
        remember(e.other, e.signal, e.pid);
    }

    void remember(int target, int signal, int sender)
    {
        std::deque<size_t> &rows = sends_[{target, signal, sender}];
        if (signal < 32) rows.clear();
        rows.push_back(chart_.rows.size() - 1);
    }

    void deliver(const Event &e, int col)
    {
        std::string name = signal_name(e.signal);
        // TRANSLATORS: what became of a signal, then the thread that took it:
        // "handled, in thread 4322".
        const std::string fate =
            e.thread ? formatted(_("%s, in thread %d"), outcome(e), e.thread) : outcome(e);
        const std::string &code = e.text;
        bool by_process =
            !e.flag && (code == "SI_USER" || code == "SI_TKILL" || code == "SI_QUEUE");
        if (e.flag && code != "SI_KERNEL") {
            row(e.time, col, formatted(_(raised_by_kernel(e.signal)), name, fate), outside);
            return;
        }
        if (by_process && e.other > 0) {
            auto it = sends_.find({e.pid, e.signal, e.other});
            if (it != sends_.end() && !it->second.empty()) {
                size_t at = it->second.front();
                it->second.pop_front();
                // Straight after its sending, with nothing between in the
                // target: the same row says what became of it.
                bool next = true;
                for (size_t i = at + 1; i < chart_.rows.size(); ++i)
                    if (chart_.rows[i].column == col) next = false;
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
            int sender = column(e.other);
            std::string call = code == "SI_USER"    ? "kill"
                               : code == "SI_TKILL" ? "tgkill"
                                                    : "sigqueue";
            row(e.time, col,
                sender == outside
                    // TRANSLATORS: a signal, its sender's pid, the call that
                    // sent it, what became of it: "SIGTERM from 4321 (kill): ignored".
                    ? formatted(_("%s from %d (%s): %s"), name, e.other, call, fate)
                    // TRANSLATORS: a signal, the call that sent it, what
                    // became of it: "SIGINT (kill): handled".
                    : formatted(_("%s (%s): %s"), name, call, fate),
                sender);
            return;
        }
        if (code.rfind("CLD_", 0) == 0 && column(e.other) != outside) {
            row(e.time, col, formatted(_(child_news(code)), name, e.other, fate), column(e.other));
            return;
        }
        if (code == "SI_KERNEL") {
            std::string key = key_of(e.signal);
            // TRANSLATORS: a signal, a key, what became of the signal:
            // "SIGINT from the terminal (Ctrl+C): handled".
            std::string words = !key.empty()
                                    ? formatted(_("%s from the terminal (%s): %s"), name, key, fate)
                                : e.signal == SIGALRM
                                    // TRANSLATORS: a signal, what became of it.
                                    ? formatted(_("%s from the alarm timer: %s"), name, fate)
                                    : formatted(_(raised_by_kernel(e.signal)), name, fate);
            row(e.time, col, words, outside);
            return;
        }
        row(e.time, col,
            code.empty() ? formatted(_("%s: %s"), name, fate)
                         : formatted(_("%s (%s): %s"), name, code, fate));
    }

    void reap(const Event &e, int col)
    {
        int child = column(e.other);
        if (e.flag) {
            // TRANSLATORS: %d: a child that left no zombie, as its parent ignores SIGCHLD.
            row(e.time, col,
                e.text == "SIG_IGN"
                    ? formatted(_("%d reaped by the kernel as it ends: SIGCHLD ignored"), e.other)
                    : formatted(_("%d reaped by the kernel as it ends: SA_NOCLDWAIT"), e.other),
                child);
            if (child != outside) lanes_[static_cast<size_t>(child)] = Lane::None;
            return;
        }
        // TRANSLATORS: %d: the pid of the child whose end it collected.
        row(e.time, col, formatted(_("reaps %d"), e.other));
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
                row(e.time, child, _("defunct, never reaped"));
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
    // target, signal, sender: the rows of the sendings not yet delivered; a
    // standard signal's last only, since the kernel merges those, while the
    // real-time ones queue.
    std::map<std::tuple<int, int, int>, std::deque<size_t>> sends_;
    Kind last_kind_ = Kind::Exec;
    std::string dispositions_;  // the signals of the last row of dispositions
    size_t disposition_row_ = ~size_t{0};
};

}  // namespace

Chart chart(const Trace &trace, const ChartOptions &options)
{
    return Builder(trace, options).build();
}

}  // namespace timeline
