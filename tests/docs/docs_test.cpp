// The man pages hold the programs' messages and exit statuses, and the
// README points to them: rendered as a reader sees them, under mandoc and
// under groff (which Debian's man uses), each message line of a page must
// read exactly as the program writes it, but for the numbers (pids,
// counters) and the dates, and each page's list of exit statuses must be the
// statuses its program ends with. The messages and statuses are taken from
// the programs themselves, run here in the ways that make them write every
// message and end with every status. What the README quotes must be true
// too, and the timeline it shows is the one timeline draws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "shm.h"
#include "terminal.h"

namespace demo {
namespace {

// How many capitals stand in `text` from `at`: a placeholder such as PID.
size_t capitals_at(const std::string &text, size_t at)
{
    size_t end = at;
    while (end < text.size() && std::isupper(static_cast<unsigned char>(text[end])))
        ++end;
    return end - at;
}

// A number: digits, maybe after a minus; where `words` allows, a word in
// capitals instead. Returns how many characters of `text` from `at` it takes.
size_t number_at(const std::string &text, size_t at, bool words)
{
    size_t start = at < text.size() && text[at] == '-' ? at + 1 : at;
    size_t end = start;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end > start) return end - at;
    return words ? capitals_at(text, at) : 0;
}

// A ctime date, "Mon Dec 21 10:00:00 2026"; or, where `words` allows, a word
// in capitals.
size_t date_at(const std::string &text, size_t at, bool words)
{
    const std::string shape =
        "Aaa Aaa #0 00:00:00 0000";  // A capital, a small, 0 digit, # digit or blank
    if (text.size() >= at + shape.size()) {
        bool fits = true;
        for (size_t i = 0; i < shape.size() && fits; ++i) {
            auto c = static_cast<unsigned char>(text[at + i]);
            switch (shape[i]) {
                case 'A':
                    fits = std::isupper(c);
                    break;
                case 'a':
                    fits = std::islower(c);
                    break;
                case '0':
                    fits = std::isdigit(c);
                    break;
                case '#':
                    fits = std::isdigit(c) || c == ' ';
                    break;
                default:
                    fits = c == static_cast<unsigned char>(shape[i]);
            }
        }
        if (fits) return shape.size();
    }
    return words ? number_at(text, at, true) * !std::isdigit(static_cast<unsigned char>(text[at]))
                 : 0;
}

// Whether `text` is `message` exactly, %d standing for a number and %D for a
// date.
bool same(const std::string &message, const std::string &text, bool words)
{
    size_t at = 0;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '%' && i + 1 < message.size() &&
            (message[i + 1] == 'd' || message[i + 1] == 'D')) {
            size_t taken =
                message[i + 1] == 'd' ? number_at(text, at, words) : date_at(text, at, words);
            if (taken == 0) return false;
            at += taken;
            ++i;
        } else if (at < text.size() && text[at] == message[i]) {
            ++at;
        } else {
            return false;
        }
    }
    return at == text.size();
}

std::string trimmed(const std::string &line)
{
    size_t start = line.find_first_not_of(" \t");
    size_t end = line.find_last_not_of(" \t\r");
    return start == std::string::npos ? "" : line.substr(start, end - start + 1);
}

// What a command prints, with the terminal's bold and underline
// (character, backspace, character) taken out.
std::string output_of(const std::string &command)
{
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    std::string plain;
    for (char c : text) {
        if (c == '\b') {
            if (!plain.empty()) plain.pop_back();
        } else {
            plain += c;
        }
    }
    return plain;
}

bool shows(const std::vector<std::string> &lines, const std::string &message, bool words)
{
    for (const std::string &line : lines) {
        if (same(trimmed(message), trimmed(line), words)) return true;
    }
    return false;
}

// A line as the program wrote it, with %D for each date and %d for each
// number that is one of `values` (pids, counters): the other digits, such as
// the 3 of "3 secondes", belong to the text.
std::string pattern_of(const std::string &line, const std::vector<long> &values)
{
    std::string pattern;
    for (size_t at = 0; at < line.size();) {
        size_t digits = 0;
        while (at + digits < line.size() &&
               std::isdigit(static_cast<unsigned char>(line[at + digits])))
            ++digits;
        if (size_t date = date_at(line, at, false)) {
            pattern += "%D";
            at += date;
        } else if (digits > 0 && digits < 10 &&
                   std::find(values.begin(), values.end(), std::stol(line.substr(at, digits))) !=
                       values.end()) {
            pattern += "%d";
            at += digits;
        } else {
            pattern += line.substr(at, std::max<size_t>(digits, 1));
            at += std::max<size_t>(digits, 1);
        }
    }
    return pattern;
}

struct Message {
    std::string text;  // as pattern_of gives it
    bool shown;        // the program's page must show it
};

struct Program {
    explicit Program(std::string program) : name(std::move(program)) {}

    std::string name;
    std::vector<Message> messages;
    std::set<int> statuses;    // the exit statuses seen, for a page that lists them
    bool every_status = true;  // whether every status it can end with was seen

    // The exit status of a run, which must have exited.
    void ended(const Result &result, const std::string &run)
    {
        EXPECT_TRUE(result.exited()) << name << ", " << run << ": status " << result.status;
        if (result.exited()) statuses.insert(result.code());
    }

    // Every whole line of `output`, once; `run` says which run wrote it,
    // `values` the numbers in it that change from run to run.
    void add(const std::string &output, bool shown, const std::string &run,
             const std::vector<long> &values = {})
    {
        std::vector<std::string> lines = lines_of(output);
        lines.pop_back();  // after the last line feed: empty, or a line not yet whole
        EXPECT_FALSE(lines.empty()) << name << ", " << run << ": no line written";
        for (const std::string &line : lines) {
            std::string text = pattern_of(trimmed(line), values);
            if (text.empty()) continue;
            bool known = false;
            for (const Message &message : messages)
                known = known || message.text == text;
            if (!known) messages.push_back({text, shown});
        }
    }
};

struct Observed {
    std::vector<Program> programs;
    std::string unseen;  // what could not be run here, and why
};

Result run_with(const std::string &name, const std::vector<std::string> &args, Options options = {})
{
    options.args = args;
    return run(program(name), options);
}

// Runs each program in the ways that make it write all its messages: the
// usage texts and diagnostics, tally's three records, both introductions
// and the handler's line of pester and its failed fork, snooze's two,
// selfstop's two at a terminal and the line it writes only as the init of
// a pid namespace, thrice's separator and its report of a failed system(),
// the laps, and a failed flush.
Observed observe()
{
    Observed seen;
    std::optional<std::string> no_shm = enter_private_shm();

    // The slow ones side by side: 3 s for selfstop, 1 s for snooze.
    Terminal selfstop(program("selfstop"), {});
    Options as_init;
    as_init.args = {"--pid", "--fork"};
    if (geteuid() != 0) as_init.args.emplace_back("--map-root-user");
    as_init.args.push_back(program("selfstop"));
    Child init("/usr/bin/unshare", as_init);
    Options one_second;
    one_second.args = {"1"};
    Child snooze(program("snooze"), one_second);

    Program tally{"tally"};
    Options bare;
    bare.argv0 = "tally";
    Result usage = run(program("tally"), bare);
    tally.add(usage.err, true, "no argument");
    tally.ended(usage, "no argument");
    if (no_shm) {
        seen.unseen += "tally's records (no private /dev/shm: " + *no_shm + ") ";
        tally.every_status = false;
    } else {
        Result created = run_with("tally", {"-create"});
        tally.add(created.out, true, "-create", {0});
        tally.ended(created, "-create");
        Result used = run_with("tally", {"-use"});
        tally.add(used.out, true, "-use", {0, 1});
        tally.ended(used, "-use");
        tally.ended(run_with("tally", {"-other"}), "-other");
        for (const char *fault : {"shm_open:EACCES", "ftruncate:EIO", "mmap:ENOMEM", "flock:EIO"}) {
            Options failing;
            failing.fault = fault;
            tally.ended(run_with("tally", {"-use"}, failing), fault);
        }
        Options full;
        full.out = Output::DevFull;
        tally.ended(run_with("tally", {"-use"}, full), "/dev/full");
    }
    seen.programs.push_back(tally);

    Program pester{"pester"};
    {
        // The two introductions' four lines come before the handler's first
        // answer, which ends at the sixth line feed.
        Terminal terminal(program("pester"), {});
        EXPECT_TRUE(terminal.wait_for_count("\n", 6)) << terminal.screen();
        std::vector<long> pids = {getpid(), terminal.pid()};
        std::string child = "/proc/" + std::to_string(terminal.pid()) + "/task/" +
                            std::to_string(terminal.pid()) + "/children";
        pids.push_back(std::stol(read_file(child)));
        pester.add(terminal.screen(), true, "at a terminal", pids);
        TerminalOptions no_fork;
        no_fork.env = fault_environment("fork:EAGAIN");
        Terminal failed(program("pester"), {}, no_fork);
        EXPECT_TRUE(failed.wait_for_count("\n", 1)) << failed.screen();
        pester.add(failed.screen(), true, "fork failed");
    }
    seen.programs.push_back(pester);

    Program snoozing{"snooze"};
    Result alarmed = snooze.finish();
    snoozing.add(alarmed.out, true, "1", {snooze.pid()});
    snoozing.ended(alarmed, "1");
    Result snooze_usage = run(program("snooze"));
    snoozing.add(snooze_usage.err, false, "no argument");
    snoozing.ended(snooze_usage, "no argument");
    seen.programs.push_back(snoozing);

    Program self{"selfstop"};
    self.add(selfstop.wait().out, true, "at a terminal", {selfstop.pid()});
    Result as_pid_1 = init.finish();
    if (as_pid_1.code() == 0) {
        self.add(as_pid_1.out, true, "as init", {1});
    } else {
        seen.unseen += "selfstop as a namespace's init (" + as_pid_1.err + ") ";
    }
    seen.programs.push_back(self);

    Program thrice{"thrice"};
    Result thrice_ran = run_with("thrice", {"true"});
    thrice.add(thrice_ran.out, true, "true");
    thrice.ended(thrice_ran, "true");
    Options no_wait;
    no_wait.ignored = {SIGCHLD};
    Result thrice_failed = run_with("thrice", {"true"}, no_wait);
    thrice.add(thrice_failed.err, true, "SIGCHLD ignored");
    thrice.ended(thrice_failed, "SIGCHLD ignored");
    Result thrice_usage = run(program("thrice"));
    thrice.add(thrice_usage.err, false, "no argument");
    thrice.ended(thrice_usage, "no argument");
    seen.programs.push_back(thrice);

    Program laps{"laps"};
    Result lapped = run_with("laps", {"x"});
    laps.add(lapped.out, true, "x", {1, 2, 3});
    laps.ended(lapped, "x");
    Result laps_usage = run(program("laps"));
    laps.add(laps_usage.err, false, "no argument");
    laps.ended(laps_usage, "no argument");
    Options full;
    full.out = Output::DevFull;
    Result unwritten = run_with("laps", {"x"}, full);
    laps.add(unwritten.err, false, "/dev/full");
    laps.ended(unwritten, "/dev/full");
    seen.programs.push_back(laps);
    return seen;
}

const Observed &observed()
{
    static const Observed seen = observe();
    return seen;
}

// A line that starts as one of the program's messages does (as its first 16
// characters, or all those before a number) must be that message, with
// `words` as in same().
void expect_only_true_quotes(const Program &program, const std::vector<std::string> &lines,
                             bool words, const std::string &where)
{
    for (const std::string &line : lines) {
        bool begins = false;
        bool matches = false;
        for (const Message &message : program.messages) {
            std::string start =
                trimmed(message.text.substr(0, std::min<size_t>(message.text.find('%'), 16)));
            if (start.size() < 8 || !trimmed(line).starts_with(start)) continue;
            begins = true;
            matches = matches || same(message.text, trimmed(line), words);
        }
        EXPECT_TRUE(!begins || matches) << where << " shows \"" << trimmed(line) << "\", which "
                                        << program.name << " never writes";
    }
}

struct Renderer {
    const char *name;
    const char *needs;    // a shell test that the commands it runs are there
    const char *command;  // %s: the page
};

// Debian's man formats pages with groff.
const Renderer renderers[] = {
    {"mandoc", "command -v mandoc", "mandoc -Tutf8 -O width=250 '%s' 2>/dev/null"},
    {"groff", "command -v man && command -v groff",
     "MANWIDTH=250 LC_ALL=C.UTF-8 man -E UTF-8 -l '%s' 2>/dev/null"},
};

TEST(Docs, EachPageShowsItsProgramsMessagesAsWritten)
{
    const Observed &seen = observed();
    for (const Renderer &renderer : renderers) {
        if (std::system((std::string("{ ") + renderer.needs + "; } >/dev/null").c_str()) != 0) {
            if (std::getenv("CI")) ADD_FAILURE() << renderer.name << " is missing";
            continue;
        }
        for (const Program &program : seen.programs) {
            // The English page, and the French one where the build wrote it:
            // the same messages, as written.
            std::vector<std::string> pages = {std::string(SOURCE_DIR) + "/" + program.name + "/" +
                                              program.name + ".1"};
            std::string french = build_directory() + "/man/fr/" + program.name + ".1";
            if (access(french.c_str(), R_OK) == 0) pages.push_back(french);
            for (const std::string &page : pages) {
                const std::string where = std::string(renderer.name) + ", " + page;
                char command[1024];
                std::snprintf(command, sizeof command, renderer.command, page.c_str());
                std::vector<std::string> lines = lines_of(output_of(command));
                ASSERT_GT(lines.size(), 10U) << command;
                for (const Message &message : program.messages) {
                    if (!message.shown) continue;
                    EXPECT_TRUE(shows(lines, message.text, false))
                        << where << " lacks the line \"" << message.text << "\"";
                }
                expect_only_true_quotes(program, lines, false, where);
            }
        }
    }
    if (!seen.unseen.empty()) GTEST_SKIP() << "not checked: " << seen.unseen;
}

// The exit statuses that a page lists: ".It N" in its EXIT STATUS section
// (CODE DE RETOUR in the French page).
std::set<int> listed_statuses(const std::string &page)
{
    std::set<int> listed;
    bool inside = false;
    for (const std::string &line : lines_of(read_file(page))) {
        if (line.starts_with(".Sh ")) {
            inside = line == ".Sh EXIT STATUS" || line == ".Sh CODE DE RETOUR";
        } else if (inside && line.size() > 4 && line.starts_with(".It ") &&
                   std::isdigit(static_cast<unsigned char>(line[4]))) {
            listed.insert(std::stoi(line.substr(4)));
        }
    }
    return listed;
}

// A program that exits lists its statuses in its page, English and French:
// each status it was seen to end with is there, and where every one could
// be brought about here, the page lists no other.
TEST(Docs, EachPageListsTheStatusesItsProgramEndsWith)
{
    const Observed &seen = observed();
    for (const Program &program : seen.programs) {
        if (program.statuses.empty()) continue;
        std::vector<std::string> pages = {std::string(SOURCE_DIR) + "/" + program.name + "/" +
                                          program.name + ".1"};
        std::string french = build_directory() + "/man/fr/" + program.name + ".1";
        if (access(french.c_str(), R_OK) == 0) pages.push_back(french);
        for (const std::string &page : pages) {
            std::set<int> listed = listed_statuses(page);
            for (int status : program.statuses) {
                EXPECT_TRUE(listed.contains(status)) << page << " does not list status " << status
                                                     << ", which " << program.name << " ended with";
            }
            if (program.every_status) {
                EXPECT_EQ(listed, program.statuses) << page;
            }
        }
    }
    if (!seen.unseen.empty()) GTEST_SKIP() << "not checked: " << seen.unseen;
}

std::string readme()
{
    return read_file(std::string(SOURCE_DIR) + "/README.md");
}

// What the README shows as code: its blocks indented by four spaces, a line
// each, and what stands between backquotes.
std::vector<std::string> readme_code()
{
    std::vector<std::string> code;
    for (const std::string &line : lines_of(readme())) {
        if (line.starts_with("    ")) code.push_back(line.substr(4));
        for (size_t open = line.find('`'); open != std::string::npos;) {
            size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            code.push_back(line.substr(open + 1, close - open - 1));
            open = line.find('`', close + 1);
        }
    }
    return code;
}

// The messages live in the pages; a line of the README's code that starts
// as a message does must still be that message.
TEST(Docs, TheReadmeQuotesNoMessageButAsWritten)
{
    const Observed &seen = observed();
    std::vector<std::string> code = readme_code();
    for (const Program &program : seen.programs)
        expect_only_true_quotes(program, code, true, "README");
    if (!seen.unseen.empty()) GTEST_SKIP() << "not checked: " << seen.unseen;
}

// The README sends the reader to each program's page, and to timeline's,
// as a clone reads them.
TEST(Docs, TheReadmePointsToEachPage)
{
    std::vector<std::string> code = readme_code();
    for (const char *name :
         {"tally", "pester", "snooze", "selfstop", "thrice", "laps", "timeline"}) {
        std::string page = std::string("./") + name + "/" + name + ".1";
        EXPECT_NE(std::find(code.begin(), code.end(), "man " + page), code.end())
            << "the README does not point to " << name << "'s page as `man " << page << "`";
        EXPECT_EQ(access((std::string(SOURCE_DIR) + "/" + page).c_str(), R_OK), 0) << page;
    }
}

// The timeline that the README draws is the one timeline draws, byte for
// byte, of the recorded run and at the width that the README names, as
// `timeline -w WIDTH -d tests/timeline/strace-logs/LOG`.
TEST(Docs, TheReadmesTimelineIsTheOneTimelineDraws)
{
    std::vector<std::string> words;
    for (const std::string &code : readme_code()) {
        if (!code.starts_with("timeline ") ||
            code.find(" -d tests/timeline/strace-logs/") == std::string::npos)
            continue;
        std::istringstream split(code.substr(9));
        for (std::string word; split >> word;)
            words.push_back(word.starts_with("tests/") ? std::string(SOURCE_DIR) + "/" + word
                                                       : word);
        break;
    }
    ASSERT_FALSE(words.empty()) << "the README names no recorded run of its timeline";
    // The drawing: the block of code that starts with the lanes' heading.
    std::string shown;
    bool inside = false;
    for (const std::string &line : lines_of(readme())) {
        inside = inside || line.starts_with("    time ");
        if (!inside) continue;
        if (!line.starts_with("    ")) break;
        shown += line.substr(4) + "\n";
    }
    ASSERT_FALSE(shown.empty()) << "the README draws no timeline";
    Options options;
    options.args = words;
    options.env = {"LC_ALL=C.UTF-8"};
    Result drawn = run(program("timeline"), options);
    EXPECT_TRUE(drawn.exited()) << drawn.status;
    EXPECT_EQ(drawn.err, "");
    EXPECT_EQ(drawn.out, shown);
}

}  // namespace
}  // namespace demo
