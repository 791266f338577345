// The inventory, each list of it against the tree: PROGRAMS names every
// folder that holds a program with its lesson, exercises/list every
// exercise's folder, po/LINGUAS every language with its two catalogs. The
// build, the tests and the tools go through these lists alone, so a folder
// left out of its list would be left out of them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "process.h"

namespace demo {
namespace {

namespace fs = std::filesystem;
const fs::path top = SOURCE_DIR;

// A list's items: its lines that begin with a small letter.
std::vector<std::string> listed(const fs::path &file)
{
    std::vector<std::string> items;
    for (const std::string &line : lines_of(read_file(file)))
        if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') items.push_back(line);
    return items;
}

// The folders under DIR that hold FILE (with NAME for the folder's name).
std::set<std::string> holding(const fs::path &dir, const std::string &file)
{
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename();
        std::string wanted = file;
        if (size_t at = wanted.find("NAME"); at != std::string::npos) wanted.replace(at, 4, name);
        if (entry.is_directory() && fs::exists(entry.path() / wanted)) names.insert(name);
    }
    return names;
}

TEST(Inventory, ProgramsListsEveryProgramWithItsLessonOnce)
{
    std::vector<std::string> programs = listed(top / "PROGRAMS");
    std::set<std::string> once(programs.begin(), programs.end());
    EXPECT_EQ(once.size(), programs.size());
    EXPECT_EQ(once, holding(top, "tour.bash"));
    for (const char *name : {"tally", "pester", "snooze", "selfstop", "thrice", "laps"})
        EXPECT_EQ(once.count(name), 1U) << name;
    for (const std::string &name : programs)
        for (const std::string &file : {name + ".cpp", name + ".1", std::string("CMakeLists.txt")})
            EXPECT_TRUE(fs::exists(top / name / file)) << name << "/" << file;
}

TEST(Inventory, ExercisesListEveryExerciseOnce)
{
    std::vector<std::string> exercises = listed(top / "exercises/list");
    std::set<std::string> once(exercises.begin(), exercises.end());
    EXPECT_EQ(once.size(), exercises.size());
    EXPECT_EQ(once, holding(top / "exercises", "check.cpp"));
    EXPECT_GE(once.size(), 11U);
    for (const std::string &name : exercises) {
        EXPECT_TRUE(fs::exists(top / "exercises" / name / "task.txt")) << name;
        EXPECT_TRUE(fs::exists(top / "exercises" / name / "solution.patch")) << name;
        EXPECT_TRUE(fs::exists(top / name.substr(0, name.find('-')))) << name;
    }
}

TEST(Inventory, LinguasListsEveryLanguageWithItsTwoCatalogs)
{
    std::vector<std::string> languages = listed(top / "po/LINGUAS");
    std::set<std::string> once(languages.begin(), languages.end());
    EXPECT_EQ(once.size(), languages.size());
    EXPECT_EQ(once.count("fr"), 1U);
    std::set<std::string> catalogs;
    for (const fs::path &dir : {top / "po", top / "po/man"})
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".po") catalogs.insert(entry.path().stem());
    EXPECT_EQ(once, catalogs);
    for (const std::string &language : languages) {
        EXPECT_TRUE(fs::exists(top / "po" / (language + ".po"))) << language;
        EXPECT_TRUE(fs::exists(top / "po/man" / (language + ".po"))) << language;
    }
}

}  // namespace
}  // namespace demo
