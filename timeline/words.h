// The tool's words, through the C library's gettext: _() translates a text,
// N_() marks one in a table for _() to translate where it is used, and
// formatted() fills a translated printf format, whose translation may put the
// values in another order (%2$s) than the English does.
#pragma once

#include <libintl.h>

#include <cstdio>
#include <string>
#include <unordered_map>

#define _(text) timeline::translated(text)
#define N_(text) text

namespace timeline {

// Each text is looked up once: a chart of many rows would spend most of its
// time in gettext. The key is the text's address, the literal's own.
inline const char *translated(const char *text)
{
    static std::unordered_map<const char *, const char *> known;
    auto [it, added] = known.try_emplace(text, nullptr);
    if (added) it->second = gettext(text);
    return it->second;
}

inline const char *printable(const std::string &text)
{
    return text.c_str();
}
template <typename Value>
Value printable(Value value)
{
    return value;
}

template <typename... Values>
std::string formatted(const char *text, const Values &...values)
{
    // Once into a buffer that holds most rows' words, again only where it did not.
    char buffer[256];
    int size = std::snprintf(buffer, sizeof buffer, text, printable(values)...);
    if (size <= 0) return {};
    if (static_cast<size_t>(size) < sizeof buffer) return {buffer, static_cast<size_t>(size)};
    std::string out(static_cast<size_t>(size), '\0');
    std::snprintf(out.data(), out.size() + 1, text, printable(values)...);
    return out;
}

}  // namespace timeline
