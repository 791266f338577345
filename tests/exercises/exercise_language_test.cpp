// ./exercise in the learner's language: under the pseudo-translation every
// line of its own words comes out wrapped in [[ ]], tasks and hints
// included; under French a few exact lines; in English every task and hint
// byte for byte as its file has it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "language.h"
#include "process.h"

namespace demo {
namespace {

// Finds words that miss the translation by running the command and the checkers under a chosen
// catalog and looking at what they print. Under qps a line has to pass wrapped() or, in
// expect_wrapped(), be one that Exempt collected from the exercises' files; the French tests
// compare real sentences, and the English one rebuilds the files from the output. The fixture's
// exercise() turns a language string into environment variables and keeps one work folder for each
// test, so copies and hint positions carry over between calls. Tests that need a catalog skip when
// the build has none.
const std::string command = SOURCE_DIR "/exercise";

// Keeps the order of the list file and leaves out blank lines and those starting with #. It also
// supplies the parameters of CheckerLanguage, so the file is read before any test runs.
std::vector<std::string> exercises()
{
    std::vector<std::string> names;
    for (const std::string &line : lines_of(read_file(SOURCE_DIR "/exercises/list")))
        if (!line.empty() && line[0] != '#') names.push_back(line);
    return names;
}

std::string text_of(const std::string &name, const std::string &file)
{
    return read_file(SOURCE_DIR "/exercises/" + name + "/" + file);
}

// Looks past the indent: "  [[done]]" is wrapped, "[[done]] now" is not. A line that is empty or
// all spaces is not wrapped either, so callers have to allow empty lines themselves.
bool wrapped(const std::string &line)
{
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return false;
    // A view into line, not a copy; it starts at the first character that is not a space, which
    // the return above guarantees exists.
    std::string_view words(line.data() + start, line.size() - start);
    return words.starts_with("[[") && words.ends_with("]]");
}

class ExerciseLanguage : public testing::Test {
  protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp ? tmp : "/tmp") + "/exercise-language-XXXXXX";
        // mkdtemp fills in the X's in place, so work_ can take the path only after it has
        // succeeded.
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        work_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(work_); }

    // ./exercise with `language`'s catalogs, or without any when empty; a
    // locale such as fr_FR.UTF-8 comes from make_locale().
    [[nodiscard]] Result exercise(const std::vector<std::string> &args,
                                  const std::string &language = "") const
    {
        Options options;
        options.args = args;
        options.env = {"EXERCISE_WORK=" + work_, "EXERCISE_BUILD_DIR=" + build_directory()};
        // Three forms of language are told apart: "qps" uses the pseudo-locale folder, a name with
        // a dot such as "fr_FR.UTF-8" is a locale looked up in the work folder, and another name
        // such as "fr" uses the locale folder. qps has to be tested before the last case, which
        // would send it to the wrong folder. An empty string adds nothing.
        if (language == "qps") {
            std::vector<std::string> env = language_env("qps", "pseudo-locale");
            options.env.insert(options.env.end(), env.begin(), env.end());
        } else if (language.find('.') != std::string::npos)
            options.env.insert(options.env.end(),
                               {"LOCPATH=" + work_ + "/locales", "LC_ALL=" + language});
        else if (!language.empty()) {
            std::vector<std::string> env = language_env(language, "locale");
            options.env.insert(options.env.end(), env.begin(), env.end());
        }
        options.deadline = 90s;
        return run(command, options);
    }

    // The locale, made in the work folder: a machine may have none but C.
    [[nodiscard]] bool make_locale(const std::string &locale) const
    {
        Options make;
        // After -c and the script, sh takes the next argument as $0, so the work folder reaches
        // the script without being pasted into its text. For fr_FR.UTF-8 the part before the dot,
        // fr_FR, is the definition to compile, and the full name is the folder it goes to.
        make.args = {"-c",
                     "mkdir -p \"$0/locales\" && localedef -i " +
                         locale.substr(0, locale.find('.')) + " -f UTF-8 \"$0/locales/" + locale +
                         "\" >/dev/null 2>&1",
                     work_};
        // False when mkdir or localedef fails or localedef is not installed; the caller then skips
        // its test.
        return run("/bin/sh", make).code() == 0;
    }

    std::string work_;
};

// The lines a run may show unwrapped: those it quotes from the task or the
// hints as they are (code, a program's output, indented by two spaces), the
// exercises' names, and the checker's report of the programs' own bytes.
class Exempt {
  public:
    Exempt()
    {
        // The lines of all exercises go into one set, so a line quoted from one exercise is
        // accepted in the output for another.
        for (const std::string &name : exercises()) {
            // The message for an unknown exercise lists the names in this form, one to a line.
            lines_.insert("  " + name);
            // Two spaces of indent mark a quoted line, unless a bracket follows them: a note such
            // as "(ligne vide)" is translated, so its English form is not exempt.
            for (const char *file : {"task.txt", "hints.txt"})
                for (const std::string &line : lines_of(text_of(name, file)))
                    if (line.starts_with("  ") && line.find("  (") != 0) lines_.insert(line);
        }
    }
    [[nodiscard]] bool operator()(const std::string &line) const
    {
        // The whole line has to match, indent included; a quoted line with anything added to it is
        // not exempt.
        return line.empty() || lines_.count(line) != 0;
    }

  private:
    std::set<std::string> lines_;
};

void expect_wrapped(const Result &result, const std::string &what)
{
    // Built on the first call and then kept, as filling it reads the task and hints of each
    // exercise.
    static const Exempt exempt;
    // With no output at all the loops below would have no line to fail on.
    EXPECT_NE(result.out + result.err, "") << what;
    for (const std::string &text : {result.out, result.err})
        for (const std::string &line : lines_of(text))
            EXPECT_TRUE(wrapped(line) || exempt(line)) << what << ": " << line << "\n" << text;
}

TEST_F(ExerciseLanguage, EveryLineOfItsOwnWordsGoesThroughTheCatalog)
{
    if (!std::filesystem::exists(build_directory() + "/pseudo-locale/qps/LC_MESSAGES/procdemo.mo"))
        GTEST_SKIP() << "no pseudo-translation in this build (msgfmt, msgen, msgfilter)";
    // The list, whose lines give a state each, after the exercise's name.
    Result list = exercise({}, "qps");
    EXPECT_EQ(list.code(), 0);
    for (const std::string &line : lines_of(list.out)) {
        // In the list only the state is translated: "  tally-race  [[not started]]" leaves "
        // [[not started]]", which wrapped() accepts. A line that names no exercise is judged
        // whole.
        std::string rest = line;
        for (const std::string &name : exercises())
            if (line.starts_with("  " + name + " ")) rest = line.substr(2 + name.size());
        EXPECT_TRUE(wrapped(rest) || line.empty()) << line << "\n" << list.out;
    }
    expect_wrapped(exercise({"help"}, "qps"), "help");
    expect_wrapped(exercise({"bogus"}, "qps"), "usage");
    expect_wrapped(exercise({"check", "no-such"}, "qps"), "unknown");
    // Has to come before the start further down, since the missing copy is what brings out this
    // message.
    expect_wrapped(exercise({"check", "thrice-status"}, "qps"), "not started");

    for (const std::string &name : exercises()) {
        expect_wrapped(exercise({"task", name}, "qps"), name + " task");
        // Each call moves on by one hint, so three calls show all of them, with the closing line
        // after the last.
        for (int hint = 1; hint <= 3; ++hint)
            expect_wrapped(exercise({"hint", name}, "qps"), name + " hint");
    }
    expect_wrapped(exercise({"start", "thrice-status"}, "qps"), "start");
    // The same call again: the copy now exists, so this brings out the refusal.
    expect_wrapped(exercise({"start", "thrice-status"}, "qps"), "already");
    Result failing = exercise({"check", "thrice-status"}, "qps");
    // Makes sure the lines judged next are a failing verdict; status 2 would mean that the checker
    // could not work here.
    EXPECT_EQ(failing.code(), 1);
    expect_wrapped(failing, "check");
}

TEST_F(ExerciseLanguage, SpeaksFrenchAndQuotesTheProgramsAsTheyAre)
{
    if (!std::filesystem::exists(build_directory() + "/locale/fr/LC_MESSAGES/procdemo.mo"))
        GTEST_SKIP() << "no French catalog in this build (msgfmt)";
    Result list = exercise({}, "fr");
    EXPECT_NE(list.out.find("\n  thrice-status      pas commencé\n"), std::string::npos)
        << list.out;
    EXPECT_TRUE(list.out.ends_with("\nEnsuite\u00a0: ./exercise start tally-race\n")) << list.out;

    Result task = exercise({"task", "thrice-status"}, "fr");
    EXPECT_TRUE(
        task.out.starts_with("thrice-status\u00a0: comment chaque exécution "
                             "s'est-elle terminée\u202f?\n\n"))
        << task.out;
    // The indented lines are the program's own output and stay as they are; the sentence between
    // them comes from the catalog.
    EXPECT_NE(task.out.find("\n\n  Fin normale, code N\n\npour un shell terminé avec le code de "
                            "retour N, ou\n\n  Fin par le signal N\n\n"),
              std::string::npos)
        << task.out;
    EXPECT_NE(exercise({"task", "laps-fork"}, "fr").out.find("\n  (ligne vide)\n  FILS 1201 : "),
              std::string::npos);

    Result hint = exercise({"hint", "thrice-status"}, "fr");
    EXPECT_TRUE(hint.out.starts_with("Indice 1 sur 3 pour thrice-status\u00a0:\nsystem() renvoie "))
        << hint.out;
    ASSERT_EQ(exercise({"start", "thrice-status"}, "fr").code(), 0);
    Result failing = exercise({"check", "thrice-status"}, "fr");
    // Matched as one piece, so the three lines must follow each other directly: what was seen,
    // what is still wrong, and the command's own closing line.
    EXPECT_NE(
        failing.out.find("\nconstaté\u00a0: thrice 'exit 3' a écrit «\u00a0 ... Au "
                         "suivant ...\u00a0» en ligne 1, là où «\u00a0Fin normale, code "
                         "3\u00a0» était attendu\n"
                         "reste à corriger\u00a0: Après chaque exécution, avant le séparateur, "
                         "écrivez «\u00a0Fin normale, code N\u00a0» pour un shell terminé "
                         "avec le code de retour N\n"
                         "thrice-status\u00a0: pas encore. ./exercise hint thrice-status donne "
                         "un indice.\n"),
        std::string::npos)
        << failing.out;
    Result unknown = exercise({"start", "no-such"}, "fr");
    EXPECT_TRUE(
        unknown.err.starts_with("exercise\u00a0: pas d'exercice no-such\u202f; les exercices "
                                "sont\u00a0:\n  tally-race\n"))
        << unknown.err;
}

// The language as every program takes it: from the locale.
TEST_F(ExerciseLanguage, AFrenchLocaleIsEnough)
{
    if (!std::filesystem::exists(build_directory() + "/locale/fr/LC_MESSAGES/procdemo.mo"))
        GTEST_SKIP() << "no French catalog in this build (msgfmt)";
    // Has to succeed before the runs below: a program that cannot set its locale stays in C, where
    // gettext returns the English text.
    if (!make_locale("fr_FR.UTF-8"))
        GTEST_SKIP() << "no fr_FR locale can be made here (the Debian package locales)";
    Result hint = exercise({"hint", "pester-reap"}, "fr_FR.UTF-8");
    EXPECT_TRUE(
        hint.out.starts_with("Indice 1 sur 3 pour pester-reap\u00a0:\nUn zombie est un "
                             "processus terminé dont personne n'a encore récupéré le\n"))
        << hint.out;
    // Runs the checker directly, without the exercise command, so the catalog's folder has to be
    // given here. The lambda is called on the spot to build the options.
    Result passed = run(build_directory() + "/exercises/thrice-status/check", [&] {
        Options options;
        options.args = {build_directory() + "/exercises/thrice-status/solution/thrice"};
        options.env = {"LOCPATH=" + work_ + "/locales", "LC_ALL=fr_FR.UTF-8",
                       "TEXTDOMAINDIR=" + build_directory() + "/locale"};
        return options;
    }());
    EXPECT_EQ(
        passed.out,
        "réussi\u00a0: thrice a écrit la fin de chaque exécution avant son séparateur, en code "
        "de retour ou en numéro de signal (sans le bit du fichier core), et, quand system() "
        "échoue, sa ligne perror et le code de retour 2\n");
}

// Each checker's words, on the model answer (passed) and on the unchanged
// program (seen, still wrong), the programs' texts it quotes inside them.
class CheckerLanguage : public testing::TestWithParam<std::string> {};

TEST_P(CheckerLanguage, EveryLineOfTheVerdictGoesThroughTheCatalog)
{
    if (!std::filesystem::exists(build_directory() + "/pseudo-locale/qps/LC_MESSAGES/procdemo.mo"))
        GTEST_SKIP() << "no pseudo-translation in this build (msgfmt, msgen, msgfilter)";
    const std::string &name = GetParam();
    // Cuts at the first dash only: thrice-fork-exec gives thrice.
    const std::string program = name.substr(0, name.find('-'));
    const std::string answers = build_directory() + "/exercises/" + name + "/";
    // For thrice-status these are exercises/thrice-status/solution/thrice and thrice/thrice, both
    // under the build folder.
    for (const std::string &path :
         {answers + "solution/" + program, build_directory() + "/" + program + "/" + program}) {
        Options options;
        options.args = {path};
        options.env = language_env("qps", "pseudo-locale");
        options.deadline = 60s;
        Result result = run(answers + "check", options);
        // Status 2 brings no verdict to judge. The skip leaves the whole test, so a second path is
        // not tried.
        if (result.code() == 2) GTEST_SKIP() << result.out;
        // The opening expected follows from the status the checker returned: this test judges the
        // wording, not whether the verdict is the right one.
        EXPECT_TRUE(result.out.starts_with(result.code() == 0 ? "[[passed: " : "[[seen: "))
            << path << ":\n"
            << result.out;
        for (const std::string &line : lines_of(result.out))
            EXPECT_TRUE(line.empty() || wrapped(line)) << path << ": " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Exercises, CheckerLanguage, testing::ValuesIn(exercises()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             // gtest takes only letters, digits and underscores in these names, so
                             // thrice-fork-exec becomes thrice_fork_exec.
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// Each run of lines a text of the catalog, and the code between them as it
// is: in English the tasks and hints come out as their files hold them.
TEST_F(ExerciseLanguage, TasksAndHintsInEnglishAreTheirFilesByteForByte)
{
    for (const std::string &name : exercises()) {
        EXPECT_EQ(exercise({"task", name}).out, text_of(name, "task.txt")) << name;
        std::string hints;
        for (int hint = 1; hint <= 3; ++hint) {
            std::string out = exercise({"hint", name}).out;
            // The header is the first line with its newline; it is not in hints.txt, so it is
            // compared and then cut off.
            std::string header = out.substr(0, out.find('\n') + 1);
            EXPECT_EQ(header, "Hint " + std::to_string(hint) + " of 3 for " + name + ":\n");
            out.erase(0, header.size());
            // The closing line is not in the file either. rfind takes its last occurrence, and if
            // it is missing, erase throws on npos and the test fails.
            if (hint == 3) out.erase(out.rfind("That was the last hint;"));
            // Puts the separators back between the hints but not after the last: "a\n", "b\n" and
            // "c\n" become "a\n--\nb\n--\nc\n".
            hints += out + (hint < 3 ? "--\n" : "");
        }
        EXPECT_EQ(hints, text_of(name, "hints.txt")) << name;
    }
}

}  // namespace
}  // namespace demo
