// The environment that makes gettext read a catalog of the build. gettext
// honours LANGUAGE only outside the C locale, and glibc 2.41 counts C.UTF-8
// as C; so the runs are made in fr_FR.UTF-8, built with localedef into a
// directory of this process's own (LOCPATH), as a machine may have no locale
// but C. Where it cannot be built (no Debian package locales), C.UTF-8,
// which is enough before glibc 2.41.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace demo {

// LOCPATH and LC_ALL for a UTF-8 locale other than C, then LANGUAGE and
// TEXTDOMAINDIR: `language` from `catalogs` (a directory of the build,
// "locale" or "pseudo-locale").
std::vector<std::string> language_env(const std::string &language, const std::string &catalogs);

// The LOCPATH directory that holds fr_FR.UTF-8, made on the first call and
// removed at exit; nothing if it cannot be made.
std::optional<std::string> french_locale();

}  // namespace demo
