// The man pages and the README quote the programs' own messages: rendered
// as a reader sees them, under mandoc and under groff (which Debian's man
// uses), each message line must read exactly as the program writes it, but
// for the numbers (pids, counters) and the dates.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "process.h"

namespace demo {
namespace {

// One line of a message, with %d for a number and %D for a ctime date. In
// the README a number or a date may also stand as a word in capitals (PID).
struct Program {
    const char *name;
    std::vector<std::string> lines;
};

const std::vector<Program> programs = {
    {"tally",
     {"Syntaxe : tally ( -create | -use )", "CREATE : VALEURS en memoire : valeur = %d - date = %D",
      "USE : ANCIENNES VALEURS en memoire : valeur = %d - date = %D",
      "USE : NOUVELLES VALEURS en memoire : valeur = %d - date = %D"}},
    {"pester",
     {"Je suis le père : pid : %d", "Je suis le fils : pid : %d", "ppid : %d",
      "J'ignore le signal SIGINT (<Ctrl + \\C>)", "ERREUR FORK"}},
    {"snooze",
     {"*** Processus %d : Je m' endors ......", "*** Processus %d : Signal SIGALRM recu"}},
    {"selfstop",
     {"Je commence et j'attends 3 secondes...", "... puis je me suicide par kill - %d -",
      "... je suis mort"}},
    {"thrice", {" ... Au suivant ..."}},
    {"laps", {"MAIN : Tour de boucle nO %d"}},
};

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
    for (const Renderer &renderer : renderers) {
        if (std::system((std::string("{ ") + renderer.needs + "; } >/dev/null").c_str()) != 0) {
            if (std::getenv("CI")) ADD_FAILURE() << renderer.name << " is missing";
            continue;
        }
        for (const Program &program : programs) {
            std::string page =
                std::string(SOURCE_DIR) + "/" + program.name + "/" + program.name + ".1";
            char command[1024];
            std::snprintf(command, sizeof command, renderer.command, page.c_str());
            std::vector<std::string> lines = lines_of(output_of(command));
            ASSERT_GT(lines.size(), 10U) << command;
            for (const std::string &message : program.lines) {
                EXPECT_TRUE(shows(lines, message, false))
                    << renderer.name << ", " << program.name << "(1) lacks the line \"" << message
                    << "\"";
            }
        }
    }
}

// Every line of the README's code that starts as a message does must be that
// message, and each program has its messages shown.
TEST(Docs, TheReadmeQuotesTheMessagesAsWritten)
{
    std::vector<std::string> code;
    for (const std::string &line : lines_of(read_file(std::string(SOURCE_DIR) + "/README.md"))) {
        if (line.starts_with("    ")) code.push_back(line.substr(4));
        for (size_t open = line.find('`'); open != std::string::npos;) {
            size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            code.push_back(line.substr(open + 1, close - open - 1));
            open = line.find('`', close + 1);
        }
    }
    for (const Program &program : programs) {
        for (const std::string &line : code) {
            bool begins = false;
            bool matches = false;
            for (const std::string &message : program.lines) {
                std::string start = trimmed(message.substr(0, message.find('%')));
                if (start.size() < 8 || !trimmed(line).starts_with(start)) continue;
                begins = true;
                matches = matches || same(trimmed(message), trimmed(line), true);
            }
            EXPECT_TRUE(!begins || matches)
                << "README shows \"" << line << "\", which " << program.name << " never writes";
        }
        size_t shown = 0;
        for (const std::string &message : program.lines)
            shown += shows(code, message, true) ? 1 : 0;
        EXPECT_GT(shown, 0U) << "the README shows no message of " << program.name;
    }
}

}  // namespace
}  // namespace demo
