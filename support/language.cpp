/*
 * Builds a French UTF-8 locale in a temporary directory on first demand and composes the
 * environment strings that point gettext at a catalog of the build.
 */
#include "language.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "process.h"

namespace demo {
namespace {

// The directory that holds fr_FR.UTF-8, made once; removed at exit.
class Locales {
  public:
    Locales()
    {
        char dir[] = "/tmp/test-locales-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        // Stored before localedef runs, so the destructor also removes the directory of a failed
        // build.
        dir_ = dir;
        Options make;
        make.args = {"-c",
                     "localedef -i fr_FR -f UTF-8 '" + dir_ + "/fr_FR.UTF-8' >/dev/null 2>&1"};
        made_ = run("/bin/sh", make).code() == 0;
    }
    ~Locales()
    {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    Locales(const Locales &) = delete;
    Locales &operator=(const Locales &) = delete;

    [[nodiscard]] std::optional<std::string> made() const
    {
        if (!made_) return std::nullopt;
        return dir_;
    }

  private:
    std::string dir_;
    bool made_ = false;
};

}  // namespace

std::optional<std::string> french_locale()
{
    // A function-local static is built by the first call, later calls reuse its outcome, success
    // or failure, and normal exit destroys it.
    static const Locales locales;
    return locales.made();
}

std::vector<std::string> language_env(const std::string &language, const std::string &catalogs)
{
    std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
    // The assignment replaces the whole list, so the C.UTF-8 entry is dropped.
    if (auto dir = french_locale()) env = {"LOCPATH=" + *dir, "LC_ALL=fr_FR.UTF-8"};
    env.push_back("LANGUAGE=" + language);
    env.push_back("TEXTDOMAINDIR=" + build_directory() + "/" + catalogs);
    return env;
}

}  // namespace demo
