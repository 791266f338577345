// What each event says in the chart's words, translated; chart.cpp lays
// the rows out and picks which words a row takes.
#include "words.h"

#include <bit>
#include <csignal>

#include "chart.h"

namespace timeline {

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

}  // namespace

std::string words(const Exec &exec)
{
    // TRANSLATORS: %s: the program a process runs, after execve().
    return formatted(_("exec %s"), shown(exec.name));
}

std::string words(const Fork &fork)
{
    // TRANSLATORS: %d: the pid of the child fork() made.
    return formatted(_("fork: %d"), fork.child);
}

const char *verb(const Handler & /*unused*/)
{
    // TRANSLATORS: %s: signals, "SIGINT, SIGQUIT".
    return _("handler for %s");
}

const char *verb(const Ignore & /*unused*/)
{
    return _("ignores %s");
}

const char *verb(const Default & /*unused*/)
{
    return _("default action for %s");
}

std::string disposed(int signal, bool once)
{
    std::string name = signal_name(signal);
    // TRANSLATORS: %s: a signal whose handler runs once, then is reset.
    if (once) name = formatted(_("%s (once)"), name);
    return name;
}

std::string words(const Block &block)
{
    return blocking(block);
}

std::string words(const Unblock &unblock)
{
    return blocking(unblock);
}

std::string words(const Suspend &suspend)
{
    return suspend.let_in == all_signals ? _("sigsuspend: waits, letting in every signal")
           : suspend.let_in ? formatted(_("sigsuspend: waits, letting in %s"), list(suspend.let_in))
                            : _("sigsuspend: waits for a signal");
}

std::string words(const Alarm &alarm)
{
    // TRANSLATORS: alarm(2): SIGALRM in 2 s.
    return alarm.seconds
               ? formatted(_("alarm(%ld): SIGALRM in %ld s"), alarm.seconds, alarm.seconds)
               : _("alarm(0): no alarm");
}

std::string words(const Send &send, int pid, bool drawn)
{
    // The signal's words say: the signal, to whom, then (the call).
    std::string name = signal_name(send.signal);
    std::string call = shown(send.call);
    // TRANSLATORS: %s: the call that sent a signal, "kill".
    if (send.failed) call = formatted(_("%s, failed"), call);
    // TRANSLATORS: the call that sent a signal, then the thread it went to: "tgkill to thread
    // 4322".
    if (send.to_thread) call = formatted(_("%s to thread %d"), call, send.to_thread);
    if (send.unknown)
        // TRANSLATORS: a signal, then the call that sent it: "SIGINT to an unknown process
        // (kill)".
        return formatted(_("%s to an unknown process (%s)"), name, call);
    if (send.target == pid)
        // TRANSLATORS: a signal, then the call that sent it: "SIGKILL to itself (kill)".
        return formatted(_("%s to itself (%s)"), name, call);
    if (send.target <= 0)
        return send.target == 0
                   ? formatted(_("%s to its process group (%s)"), name, call)
                   : formatted(_("%s to process group %d (%s)"), name, -send.target, call);
    if (!drawn)
        // TRANSLATORS: a signal, the pid it goes to, the call: "SIGTERM to 4321 (kill)".
        return formatted(_("%s to %d (%s)"), name, send.target, call);
    // TRANSLATORS: a signal, then the call that sent it: "SIGINT (kill)",
    // on an arrow from its sender to its target.
    return formatted(_("%s (%s)"), name, call);
}

std::string fate(const Deliver &deliver, int thread)
{
    // TRANSLATORS: what became of a signal, then the thread that took it:
    // "handled, in thread 4322".
    return thread ? formatted(_("%s, in thread %d"), outcome(deliver), thread) : outcome(deliver);
}

std::string after_sending(const std::string &sent, const std::string &fate)
{
    // TRANSLATORS: a signal sent, then what became of it:
    // "SIGINT (kill): handled".
    return formatted(_("%s: %s"), sent, fate);
}

std::string words(const Deliver &deliver, Delivery how, const std::string &code,
                  const std::string &fate)
{
    std::string name = signal_name(deliver.signal);
    switch (how) {
        case Delivery::Raised:
            return formatted(_(raised_by_kernel(deliver.signal)), name, fate);
        case Delivery::Arrives:
            // TRANSLATORS: a signal, then what became of it: "SIGINT arrives: handled".
            return formatted(_("%s arrives: %s"), name, fate);
        case Delivery::FromUndrawn:
        case Delivery::FromProcess: {
            // Sent by a call that was not traced, or from outside.
            std::string call = code == "SI_USER"    ? "kill"
                               : code == "SI_TKILL" ? "tgkill"
                                                    : "sigqueue";
            return how == Delivery::FromUndrawn
                       // TRANSLATORS: a signal, its sender's pid, the call that
                       // sent it, what became of it: "SIGTERM from 4321 (kill): ignored".
                       ? formatted(_("%s from %d (%s): %s"), name, deliver.sender, call, fate)
                       // TRANSLATORS: a signal, the call that sent it, what
                       // became of it: "SIGINT (kill): handled".
                       : formatted(_("%s (%s): %s"), name, call, fate);
        }
        case Delivery::FromChild:
            return formatted(_(child_news(code)), name, deliver.sender, fate);
        case Delivery::FromKernel: {
            std::string key = key_of(deliver.signal);
            // TRANSLATORS: a signal, a key, what became of the signal:
            // "SIGINT from the terminal (Ctrl+C): handled".
            return !key.empty() ? formatted(_("%s from the terminal (%s): %s"), name, key, fate)
                   : deliver.signal == SIGALRM
                       // TRANSLATORS: a signal, what became of it.
                       ? formatted(_("%s from the alarm timer: %s"), name, fate)
                       : formatted(_(raised_by_kernel(deliver.signal)), name, fate);
        }
        case Delivery::Other:
            break;
    }
    return code.empty() ? formatted(_("%s: %s"), name, fate)
                        : formatted(_("%s (%s): %s"), name, shown(code), fate);
}

std::string words(const Wait &wait)
{
    // TRANSLATORS: %d: the pid of the child it waits for.
    return wait.child > 0 ? formatted(_("waits for %d"), wait.child) : _("waits for a child");
}

std::string words(const Reap &reap)
{
    if (reap.by_kernel)
        // TRANSLATORS: %d: a child that left no zombie, as its parent ignores SIGCHLD.
        return reap.ignored
                   ? formatted(_("%d reaped by the kernel as it ends: SIGCHLD ignored"), reap.child)
                   : formatted(_("%d reaped by the kernel as it ends: SA_NOCLDWAIT"), reap.child);
    // TRANSLATORS: %d: the pid of the child whose end it collected.
    return formatted(_("reaps %d"), reap.child);
}

std::string words(const Notice &notice)
{
    return notice.signal
               // TRANSLATORS: a wait tells of a child stopped: its pid, the signal.
               ? formatted(_("wait: %d stopped by %s"), notice.child, signal_name(notice.signal))
               : notice.ended
                     // TRANSLATORS: a wait (WNOWAIT) tells of a child's end, leaving it
                     // unreaped.
                     ? formatted(_("wait: %d ended, left unreaped (WNOWAIT)"), notice.child)
                     // TRANSLATORS: a wait tells of a stopped child that goes on.
                     : formatted(_("wait: %d continued"), notice.child);
}

std::string words(const NoChild & /*none*/)
{
    // TRANSLATORS: a wait that blocked ends, failing: its children are gone,
    // reaped by the kernel.
    return _("wait: no child left (ECHILD)");
}

std::string words(const Thread &thread)
{
    return thread.ends
               // TRANSLATORS: %d: a thread's id.
               ? formatted(_("thread %d ends"), thread.tid)
               : formatted(_("starts thread %d"), thread.tid);
}

std::string waiting(const Accept &accept)
{
    // TRANSLATORS: %s: signals, "SIGUSR1, SIGUSR2".
    return formatted(_("sigwaitinfo: waits for %s"), list(accept.signals));
}

std::string taking(const Accept &accept)
{
    // TRANSLATORS: %s: a blocked signal taken by sigwaitinfo, not delivered.
    return formatted(_("takes %s (sigwaitinfo)"), signal_name(accept.signal));
}

std::string words(const Stop &stop)
{
    // TRANSLATORS: %s: the signal that stopped the process.
    return formatted(_("stopped by %s"), signal_name(stop.signal));
}

std::string words(const Continue & /*unused*/)
{
    // TRANSLATORS: a stopped process goes on.
    return _("continues");
}

std::string words(const Exit &exit)
{
    return formatted(_("exits with status %ld"), static_cast<long>(exit.status));
}

std::string words(const Killed &killed_by)
{
    return killed(killed_by);
}

std::string words(const Output &output)
{
    return "> " + output.line;
}

std::string in_thread(int thread, const std::string &words)
{
    // TRANSLATORS: a thread's id, then what it did: "thread 4322: blocks SIGUSR1".
    return formatted(_("thread %d: %s"), thread, words);
}

const char *still_running()
{
    return _("still running");
}

const char *never_reaped()
{
    return _("defunct, never reaped");
}

}  // namespace timeline
