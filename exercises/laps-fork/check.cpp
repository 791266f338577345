// laps-fork: each lap written by a child of its own, one after another.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "check.h"

namespace demo::check {
namespace {

// As requirements.txt numbers them.
enum Requirement {
    // The numbers are one-based because requirement() takes entry number - 1 of requirements.txt
    // with its empty lines dropped, so reordering that list means renumbering here.
    forks = 1,
    lap_line = 2,
    characters = 3,
    child_status = 4,
    waits = 5,
    parent_status = 6
};

const std::string prefix = "FILS ";

std::string lap_suffix(int tour)
{
    // For lap 2 this is " : Tour de boucle nO 2", compared byte for byte and so left untranslated.
    return " : Tour de boucle nO " + std::to_string(tour);
}

// The lines of a text, without the empty one after its last line feed.
std::vector<std::string> text_lines(const std::string &text)
{
    std::vector<std::string> lines = lines_of(text);
    // Only one line goes: with valeur 0 the last row of characters is itself empty and must still
    // count as a line.
    if (!text.empty() && text.back() == '\n') lines.pop_back();
    if (text.empty()) lines.clear();
    return lines;
}

// What laps `valeur` must write, with the pids its lap lines gave (or
// "PID" where a line was not one).
std::string due(const std::vector<std::string> &lines, int valeur, std::vector<std::string> &pids)
{
    static const char tab[] = {'/', '*', '='};
    std::string expected;
    pids.clear();
    for (int tour = 1; tour <= 3; ++tour) {
        // A lap takes three lines (empty, lap line, characters), so the lap lines stand at indexes
        // 1, 4 and 7.
        size_t at = 3 * static_cast<size_t>(tour - 1) + 1;
        const std::string suffix = lap_suffix(tour);
        std::string pid = "PID";
        // The length test demands at least one character between prefix and suffix. It also
        // rejects "FILS : Tour de boucle nO 1", where both share a space and the subtraction below
        // would wrap round.
        if (at < lines.size() && lines[at].starts_with(prefix) && lines[at].ends_with(suffix) &&
            lines[at].size() > prefix.size() + suffix.size())
            pid = lines[at].substr(prefix.size(), lines[at].size() - prefix.size() - suffix.size());
        pids.push_back(pid);
        expected += "\n";
        expected += prefix;
        expected += pid;
        expected += suffix;
        expected += "\n";
        // For valeur -1 the row is empty; without the clamp, the cast to size_t would ask for an
        // enormous string.
        expected.append(static_cast<size_t>(std::max(valeur, 0)), tab[tour - 1]);
        expected += "\n";
    }
    return expected;
}

// A line as the verdict quotes it.
std::string in_quotes(const std::string &line)
{
    return line.empty() ? std::string(_("(an empty line)")) : "\"" + line + "\"";
}

// The output of one run, against what is due, line by line.
void judge_output(const std::string &what, const Result &result, int valeur, pid_t laps,
                  std::vector<std::string> &pids)
{
    std::vector<std::string> got = text_lines(result.out);
    // The expected text borrows the pids from the output itself, so a well-formed lap line matches
    // whatever its pid. The pids are judged separately below.
    std::vector<std::string> want = text_lines(due(got, valeur, pids));
    for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
        if (i < got.size() && i < want.size() && got[i] == want[i]) continue;
        // Index 5, for example, is lap 2's row of '*' (5 % 3 is 2); the empty line before a lap
        // counts with its lap line.
        Requirement broken = i % 3 == 2 ? characters : lap_line;
        // This test and the next must come before the last unmet(), which indexes both vectors.
        // None of the three calls returns, so only the first difference is reported.
        if (i >= got.size())
            unmet(broken, with(_("%s wrote %s lines, then nothing where %s was due"),
                               {what, std::to_string(got.size()), in_quotes(want[i])}));
        if (i >= want.size())
            unmet(broken, with(_("%s wrote %s after the %s lines due"),
                               {what, in_quotes(got[i]), std::to_string(want.size())}));
        unmet(broken, with(_("%s wrote %s as line %s, where %s was due"),
                           {what, in_quotes(got[i]), std::to_string(i + 1), in_quotes(want[i])}));
    }
    // text_lines() gives the same lines whether or not a row of characters ends in a line feed, so
    // the comparison above cannot tell.
    if (!result.out.empty() && result.out.back() != '\n')
        unmet(characters, with(_("%s wrote its last line without a line feed"), {what}));
    // Three different pids, none of them that of laps, are needed for each lap to have had a child
    // of its own.
    std::set<std::string> distinct(pids.begin(), pids.end());
    if (distinct.size() != 3 || distinct.contains(std::to_string(laps)))
        unmet(lap_line, with(_("%s named the pids %s, %s and %s (laps itself is %s)"),
                             {what, pids[0], pids[1], pids[2], std::to_string(laps)}));
    if (result.code() != 0) unmet(parent_status, what + " " + ending(result));
}

bool creates(const Call &call)
{
    return call.name == "clone" || call.name == "clone3" || call.name == "fork" ||
           call.name == "vfork";
}

// Laps in order may be luck: children run at once often end in the order
// they were forked. The trace shows whether each was waited for first, and
// how each child ended.
void one_at_a_time(const std::string &laps)
{
    Options options;
    options.args = {"1"};
    Traced seen = check::traced(laps, "clone,clone3,fork,vfork,wait4,waitid,exit_group", options);
    if (seen.trace.empty())
        cannot(with(_("strace recorded nothing of laps 1 (%s): tracing may be refused here; "
                      "check on a machine that allows ptrace"),
                    {first_line(seen.result.err)}));
    const std::string what = _("laps 1 (traced)");
    // The pid of the child forked but not yet waited for, or 0 when there is none.
    long running = 0;
    std::vector<std::string> children;
    for (const Call &call : calls_of_first(seen.trace)) {
        // A failed fork returns -1 and leaves no child to wait for, so it is not counted.
        if (creates(call) && call.result > 0) {
            if (running != 0)
                unmet(waits, with(_("laps forked child %s while child %s (pid %s) still ran"),
                                  {std::to_string(children.size() + 1),
                                   std::to_string(children.size()), std::to_string(running)}));
            running = call.result;
            children.push_back(std::to_string(call.result));
        }
        // wait4 returns the pid it reaped, but waitid returns 0 and names the pid in its siginfo.
        // The comma keeps pid 12 from matching "si_pid=123,". A wait4 that returns 0 under WNOHANG
        // leaves the child counted as running.
        bool reaped =
            (call.name == "wait4" && call.result == running) ||
            (call.name == "waitid" && call.result == 0 &&
             call.text.find("si_pid=" + std::to_string(running) + ",") != std::string::npos);
        if (running != 0 && reaped) running = 0;
    }
    // Past this point there are exactly three children, which the indexing of children[0] to
    // children[2] at the end relies on.
    if (children.size() != 3)
        unmet(forks, with(_("%s forked %s children"), {what, std::to_string(children.size())}));
    // The loop notices a missing wait only at the next fork, so the last child needs a test of its
    // own.
    if (running != 0)
        unmet(waits, with(_("laps 1 ended without waiting for its last child (pid %s)"),
                          {std::to_string(running)}));
    for (const std::string &child : children) {
        std::string end;
        for (const std::string &line : lines_of(seen.trace)) {
            if (line.substr(0, line.find(' ')) != child) continue;
            std::string call = shown(line);
            // A child that goes on round the loop forks children of its own.
            bool forked = false;
            // A call cut in two by another process's line has its return value on the "resumed"
            // half, so both forms are recognised.
            for (const char *name : {"clone", "clone3", "fork", "vfork"})
                forked = forked || call.starts_with(std::string(name) + "(") ||
                         call.starts_with("<... " + std::string(name) + " resumed>");
            size_t equals = call.rfind(" = ");
            // Only a digit after " = " means a new pid: a failed call shows "-1" there.
            if (forked && equals != std::string::npos &&
                std::isdigit(static_cast<unsigned char>(call[equals + 3])) != 0) {
                // When the pid ends the line, digits is npos and substr() simply takes the rest.
                size_t digits = call.find_first_not_of("0123456789", equals + 3);
                unmet(child_status,
                      with(_("%s: child %s forked a child of its own (pid %s) instead of ending"),
                           {what, child, call.substr(equals + 3, digits - equals - 3)}));
            }
            if (call.starts_with("exit_group(")) end = call;
        }
        if (end.empty())
            unmet(child_status,
                  with(_("%s: child %s never called exit_group: it did not end by exit"),
                       {what, child}));
        // Only the start is compared, as strace writes a result after the closing parenthesis.
        if (!end.starts_with("exit_group(0)"))
            unmet(child_status, with(_("%s: child %s called %s"), {what, child, end}));
    }
    std::vector<std::string> pids;
    const std::string first = first_line(seen.trace);
    // The process started for this run is strace, so the pid of laps comes from the front of the
    // trace's first line; strtol stops at the space after it.
    judge_output(what, seen.result, 1, static_cast<pid_t>(std::strtol(first.c_str(), nullptr, 10)),
                 pids);
    // Order counts too: lap 1 must name the first child forked, lap 2 the second.
    if (pids != children)
        unmet(lap_line,
              with(_("%s: the lap lines named %s, %s and %s, the children were %s, %s "
                     "and %s"),
                   {what, pids[0], pids[1], pids[2], children[0], children[1], children[2]}));
}

void check(const std::string &laps)
{
    struct Case {
        const char *into;
        Output out;
        int valeur;
    };
    // The array is built inside the function, after check::main() has set the locale and catalog
    // that _() reads. Into a pipe or file stdio buffers fully, so text unflushed at a fork can
    // come out of both processes and show up as extra lines.
    const Case cases[] = {{_("laps 4 into a pipe"), Output::Pipe, 4},
                          {_("laps 2 into a file"), Output::File, 2},
                          {_("laps 0 into a pipe"), Output::Pipe, 0},
                          {_("laps -1 into a pipe"), Output::Pipe, -1}};
    one_at_a_time(laps);
    for (const Case &c : cases) {
        Options options;
        options.args = {std::to_string(c.valeur)};
        options.out = c.out;
        // Both outlive the block below because a failing judge_output() ends in _Exit, which runs
        // no destructors: the Child must be destroyed before it is called.
        Result result;
        pid_t pid = 0;
        {
            // Gone, its output file too, before the verdict.
            Child child(laps, options);
            result = child.finish();
            pid = child.pid();
        }
        std::vector<std::string> pids;
        judge_output(c.into, result, c.valeur, pid, pids);
    }
    // Reached only when no run failed, since unmet() does not return. Returning without this call
    // would make check::main() report that the checker gave no verdict.
    pass(
        _("laps 4 into a pipe, laps 2 into a file, laps 0 and laps -1: three children, one lap "
          "each, in order, each ending with status 0 and waited for before the next fork"));
}

}  // namespace
}  // namespace demo::check

int main(int argc, char *argv[])
{
    return demo::check::main(argc, argv, demo::check::check);
}
