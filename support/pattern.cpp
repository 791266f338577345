/*
 * Compiles a POSIX extended regular expression once and applies it to texts, to extract the first
 * match or to replace matches. The object owns the compiled form from constructor to destructor,
 * which is why it cannot be copied.
 */
#include "pattern.h"

#include <stdexcept>

namespace demo {

Pattern::Pattern(const std::string &ere)
{
    if (int error = regcomp(&compiled_, ere.c_str(), REG_EXTENDED); error != 0) {
        char why[256];
        regerror(error, &compiled_, why, sizeof why);
        throw std::invalid_argument("regcomp: " + std::string(why) + ": " + ere);
    }
}

Pattern::~Pattern()
{
    regfree(&compiled_);
}

std::optional<std::vector<std::string>> Pattern::search(const std::string &text) const
{
    // Slot 0 is the whole match: "(a)|(b)" on "b" gives {"b", "", "b"}.
    std::vector<regmatch_t> groups(compiled_.re_nsub + 1);
    if (regexec(&compiled_, text.c_str(), groups.size(), groups.data(), 0) != 0)
        return std::nullopt;
    std::vector<std::string> found;
    found.reserve(groups.size());
    for (const regmatch_t &group : groups) {
        if (group.rm_so < 0) {
            found.emplace_back();
            continue;
        }
        const auto from = static_cast<size_t>(group.rm_so);
        found.push_back(text.substr(from, static_cast<size_t>(group.rm_eo) - from));
    }
    return found;
}

std::string Pattern::replaced(const std::string &text, const std::string &with) const
{
    std::string out;
    size_t at = 0;
    regmatch_t match{};
    // Offsets count from `at`, and REG_NOTBOL stops ^ from matching again there. The bound is
    // inclusive so that an empty match at the end counts: "x*" replaced by "-" turns "ab" into
    // "-a-b-".
    while (at <= text.size() &&
           regexec(&compiled_, text.c_str() + at, 1, &match, at == 0 ? 0 : REG_NOTBOL) == 0) {
        out += text.substr(at, static_cast<size_t>(match.rm_so)) + with;
        // An empty match moves on by one character, so the loop ends.
        size_t next = at + static_cast<size_t>(match.rm_eo);
        if (match.rm_eo == match.rm_so) {
            if (next < text.size()) out += text[next];
            ++next;
        }
        at = next;
    }
    if (at < text.size()) out += text.substr(at);
    return out;
}

}  // namespace demo
