// Extended regular expressions, through POSIX regex(3): GCC 12 warns inside
// std::regex's own code when built with the sanitizers, and our builds
// treat warnings as errors.
#pragma once

#include <regex.h>

#include <optional>
#include <string>
#include <vector>

namespace demo {

class Pattern {
  public:
    explicit Pattern(const std::string &ere);
    ~Pattern();
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;

    // The first match in `text`: the whole match, then each group (empty
    // where a group took no part); nothing if there is none.
    [[nodiscard]] std::optional<std::vector<std::string>> search(const std::string &text) const;
    [[nodiscard]] bool found_in(const std::string &text) const { return search(text).has_value(); }
    // `text` with every match replaced by `with`.
    [[nodiscard]] std::string replaced(const std::string &text, const std::string &with) const;

  private:
    regex_t compiled_{};
};

}  // namespace demo
