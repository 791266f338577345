/*
 * Builds the environment entries that choose the language of a program under test: a locale,
 * LANGUAGE and the catalogs' directory under the build. The French locale is compiled by the first
 * call and shared by later ones.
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
        dir_ = dir;
        Options make;
        make.args = {"-c",
                     "localedef -i fr_FR -f UTF-8 '" + dir_ + "/fr_FR.UTF-8' >/dev/null 2>&1"};
        // A failed localedef leaves made_ false, so env() falls back to C.UTF-8, while dir_ stays
        // set and the destructor still removes the directory.
        made_ = run("/bin/sh", make).code() == 0;
    }
    ~Locales()
    {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    Locales(const Locales &) = delete;
    Locales &operator=(const Locales &) = delete;

    [[nodiscard]] std::vector<std::string> env() const
    {
        if (!made_) return {"LC_ALL=C.UTF-8"};
        return {"LOCPATH=" + dir_, "LC_ALL=fr_FR.UTF-8"};
    }

  private:
    std::string dir_;
    bool made_ = false;
};

}  // namespace

std::vector<std::string> language_env(const std::string &language, const std::string &catalogs)
{
    static const Locales locales;
    std::vector<std::string> env = locales.env();
    env.push_back("LANGUAGE=" + language);
    env.push_back("TEXTDOMAINDIR=" + build_directory() + "/" + catalogs);
    return env;
}

}  // namespace demo
