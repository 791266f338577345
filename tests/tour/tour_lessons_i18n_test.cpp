// The six lessons of the tour in another language: every note of theirs
// comes from the catalog (the pseudo-translation wraps each in [[ ]]), and
// the French reads as the catalog has it, while the programs' own lines stay
// as they are.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <sstream>

#include "language.h"
#include "process.h"
#include "shm.h"

namespace demo {
namespace {

const std::string tour = std::string(SOURCE_DIR) + "/tour";

class TourLessons : public testing::Test {
  protected:
    void SetUp() override
    {
        if (auto why = enter_private_shm()) GTEST_SKIP() << "no private /dev/shm: " << *why;
    }

    // The whole film in <language>, from the catalogs under <catalogs> in
    // the build; nothing when they were not built (no msgfmt).
    static std::optional<Result> film(const std::string &language, const std::string &catalogs)
    {
        const std::string directory = build_directory() + "/" + catalogs;
        if (access((directory + "/" + language + "/LC_MESSAGES/procdemo.mo").c_str(), R_OK) != 0)
            return std::nullopt;
        Options options;
        options.args = {"--watch"};
        options.env = language_env(language, catalogs);
        options.env.insert(options.env.end(), {"TOUR_BUILD_DIR=" + build_directory(), "COLUMNS=0"});
        options.deadline = 120s;
        return run(tour, options);
    }
};

bool starts_with(const std::string &line, const std::string &prefix)
{
    return line.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &line, const std::string &suffix)
{
    return line.size() >= suffix.size() &&
           line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST_F(TourLessons, EveryNoteComesFromTheCatalog)
{
    auto result = film("qps", "pseudo-locale");
    if (!result) GTEST_SKIP() << "no pseudo catalog in this build (msgfmt, msgen, msgfilter)";
    EXPECT_EQ(result->code(), 0) << result->out << result->err;
    std::istringstream lines(result->out);
    std::string line;
    int headings = 0;
    int tries = 0;
    while (std::getline(lines, line)) {
        // The headings and the "Try it" lines: the machinery's prefix, then
        // the lesson's words.
        for (const char *prefix : {"==== ", "[[Try it: "}) {
            if (!starts_with(line, prefix)) continue;
            (prefix[0] == '=' ? headings : tries) += 1;
            EXPECT_TRUE(starts_with(line.substr(std::strlen(prefix)), "[[")) << line;
        }
        // A note in parentheses is wrapped whole; the timeline's own note
        // on a missing tracer is not a lesson's.
        if (starts_with(line, "(") && !starts_with(line, "(no timeline"))
            ADD_FAILURE() << "unwrapped: " << line;
        // A wrapped note ends where it began; the timeline's heading has the
        // pids after its wrapped word, and thrice's command echoes its
        // translated greeting before the shell's name and pid.
        if (starts_with(line, "[[") && !starts_with(line, "[[time]] ") &&
            !starts_with(line, "[[hello from]] sh, pid ")) {
            EXPECT_TRUE(ends_with(line, "]]")) << line;
        }
    }
    EXPECT_EQ(headings, 6) << result->out;
    EXPECT_EQ(tries, 6) << result->out;
}

TEST_F(TourLessons, TheFilmInFrench)
{
    auto result = film("fr", "locale");
    if (!result) GTEST_SKIP() << "no French catalog in this build (msgfmt)";
    EXPECT_EQ(result->code(), 0) << result->out << result->err;
    for (
        const char *line : {
            "\n==== snooze\u00a0: un message, une alarme dans 2 s, puis le gestionnaire de SIGALRM "
            "termine le processus avec le code de retour 0.\n",
            "\n(la visite envoie SIGINT à tout le groupe de processus de pester, comme le ferait "
            "Ctrl+C\u00a0: au père et au fils)\n",
            "\n(le fils est mort de SIGINT, mais il reste zombie, à l'état Z\u00a0: son père ne le "
            "récupère jamais)\n",
            "\n(le $? du shell vaut 137 = 128 + 9\u00a0: selfstop a été tué par le signal 9, "
            "SIGKILL\u202f; «\u00a0... je suis mort\u00a0» n'est jamais apparu)\n",
            "\n(code de retour 0, après 2.",
            // The programs' own lines, byte for byte.
            "\nUSE : NOUVELLES VALEURS en memoire : valeur = 2 - ",
            "\n ... Au suivant ...\n",
            "\nMAIN : Tour de boucle nO 3\n",
        })
        EXPECT_THAT(result->out, testing::HasSubstr(line));
}

}  // namespace
}  // namespace demo
