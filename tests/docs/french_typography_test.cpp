// French sets its signs apart: a narrow no-break space (U+202F) before ; ! ?,
// a no-break space (U+00A0) before : and inside « ». A plain space there lets
// a folded line, in the tour as on a page, start with the sign. The catalog
// of the tour, the exercises, the checkers and timeline, the pages' catalog
// (where po4a and mandoc read \~ as the no-break space) and the README's
// French are held to it. A program's own text, or code, copied from the
// English as it is, keeps its spaces: "MAIN : Tour de boucle", "!= 0".
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace demo {
namespace {

const std::string nbsp = "\u00a0";
const std::string narrow = "\u202f";
const std::string opening = "\u00ab";  // «
const std::string closing = "\u00bb";  // »

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Entry {
    std::string english;  // msgid, and msgid_plural after a line feed
    std::vector<std::string> french;
    int line = 0;
};

// A PO string's contents: "..." with C's escapes.
std::string unquoted(const std::string &quoted)
{
    std::string out;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            out += quoted[i];
            continue;
        }
        char c = quoted[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

// The translated entries of a catalog, less its header and the obsolete ones.
std::vector<Entry> entries_of(const std::string &path)
{
    std::vector<Entry> entries;
    std::istringstream lines(read_file(path));
    std::string line;
    std::string *field = nullptr;
    int number = 0;
    Entry entry;
    auto finish = [&] {
        if (!entry.english.empty()) entries.push_back(entry);
        entry = Entry{};
        field = nullptr;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (line.empty()) {
            finish();
        } else if (line.starts_with("msgid ")) {
            entry.line = number;
            field = &entry.english;
            *field = unquoted(line.substr(6));
        } else if (line.starts_with("msgid_plural ")) {
            entry.english += '\n';
            field = &entry.english;
            *field += unquoted(line.substr(13));
        } else if (line.starts_with("msgstr")) {
            entry.french.emplace_back(unquoted(line.substr(line.find(' ') + 1)));
            field = &entry.french.back();
        } else if (line.starts_with("\"") && field != nullptr) {
            *field += unquoted(line);
        }
    }
    finish();
    return entries;
}

bool is_sign(const std::string &text, size_t at)
{
    return at < text.size() && (std::string(";:!?").find(text[at]) != std::string::npos ||
                                text.compare(at, closing.size(), closing) == 0);
}

// The word before `at` and the one from `at`, between blanks.
std::string around(const std::string &text, size_t before, size_t at)
{
    size_t start = text.find_last_of(" \n", before == 0 ? 0 : before - 1);
    start = start == std::string::npos || before == 0 ? 0 : start + 1;
    size_t end = text.find_first_of(" \n", at);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// What is set wrong in `text`, a translation of `english`, each with its
// surroundings. A page's no-break space may be roff's \~ or \ .
std::vector<std::string> misspaced(const std::string &text, const std::string &english)
{
    std::vector<std::string> wrong;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((text[at] == ' ' || text[at] == '\n') && is_sign(text, at + 1)) {
            if (text.compare(at + 1, 2, "!=") == 0) continue;                 // code
            if (text[at] == ' ' && at > 0 && text[at - 1] == '\\') continue;  // roff's "\ "
            std::string seen = around(text, at, at + 1);
            // Copied from the English as it is: a program's text, or code.
            if (text[at] == ' ' && english.find(seen) != std::string::npos) continue;
            wrong.push_back(text[at] == ' ' ? "plain space in \"" + seen + "\""
                                            : "line starting with \"" + seen + "\"");
        } else if (text.compare(at, opening.size(), opening) == 0 &&
                   (at + opening.size() >= text.size() || text[at + opening.size()] == ' ' ||
                    text[at + opening.size()] == '\n')) {
            wrong.push_back("plain space after \"" + around(text, at, at) + "\"");
        } else if (text.compare(at, nbsp.size(), nbsp) == 0 && is_sign(text, at + nbsp.size()) &&
                   text[at + nbsp.size()] != ':' &&
                   text.compare(at + nbsp.size(), closing.size(), closing) != 0) {
            wrong.push_back("U+00A0 where U+202F goes, in \"" + around(text, at, at) + "\"");
        } else if (text.compare(at, narrow.size(), narrow) == 0 &&
                   (text[at + narrow.size()] == ':' ||
                    text.compare(at + narrow.size(), closing.size(), closing) == 0)) {
            wrong.push_back("U+202F where U+00A0 goes, in \"" + around(text, at, at) + "\"");
        }
    }
    return wrong;
}

void expect_set_right(const std::string &catalog)
{
    const std::vector<Entry> entries = entries_of(catalog);
    ASSERT_GT(entries.size(), 50U) << catalog;
    for (const Entry &entry : entries)
        for (const std::string &french : entry.french)
            for (const std::string &wrong : misspaced(french, entry.english))
                ADD_FAILURE() << catalog << ":" << entry.line << ": " << wrong;
}

TEST(FrenchTypography, TheCatalogSetsTheSignsApart)
{
    expect_set_right(std::string(SOURCE_DIR) + "/po/fr.po");
}

TEST(FrenchTypography, ThePagesCatalogToo)
{
    expect_set_right(std::string(SOURCE_DIR) + "/po/man/fr.po");
}

// The README's French section, less its code: the blocks indented by four
// spaces and what stands between backquotes.
TEST(FrenchTypography, TheReadmesFrenchToo)
{
    std::string readme = read_file(std::string(SOURCE_DIR) + "/README.md");
    size_t start = readme.find("\n## En fran\u00e7ais\n");
    ASSERT_NE(start, std::string::npos);
    size_t end = readme.find("\n## ", start + 1);
    std::istringstream lines(readme.substr(start, end - start));
    std::string prose;
    std::string line;
    while (std::getline(lines, line))
        if (!line.starts_with("    ")) prose += line + '\n';
    std::string text;
    bool code = false;
    for (char c : prose) {
        if (c == '`') {
            code = !code;
            text += code ? "" : "CODE";
        } else if (!code) {
            text += c;
        }
    }
    EXPECT_GT(text.size(), 500U);
    for (const std::string &wrong : misspaced(text, ""))
        ADD_FAILURE() << "README: " << wrong;
}

// The judge itself: what it lets through and what it sees.
TEST(FrenchTypography, APlainSpaceIsSeenAndAProgramsTextIsNot)
{
    const struct {
        const char *french;
        const char *english;
        size_t wrong;
    } cases[] = {
        {"Votre réponse (1-3) : ", "Your answer (1-3): ", 1},
        {"Votre réponse (1-3)\u00a0: ", "Your answer (1-3): ", 0},
        {"terminée ? Oui ; non !", "ended? Yes; no!", 3},
        {"terminée\u202f? Oui\u202f; non\u202f!", "ended? Yes; no!", 0},
        {"terminée\u00a0?", "ended?", 1},
        {"code\u202f: 3", "code: 3", 1},
        {"« Fin »", "\"End\"", 2},
        {"«\u00a0Fin\u00a0»", "\"End\"", 0},
        {"un texte\n: suite", "a text: more", 1},
        {"kill(2) \\~: si", "kill(2): if", 0},
        {"kill(2)\\ : si", "kill(2): if", 0},
        {"écrit « MAIN : Tour de boucle nO 1 »", "writes \"MAIN : Tour de boucle nO 1\"", 2},
        {"while (flock(fd) != 0)", "while (flock(fd) != 0)", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(misspaced(c.french, c.english).size(), c.wrong) << c.french;
}

}  // namespace
}  // namespace demo
