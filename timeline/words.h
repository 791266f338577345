// The tool's words, through the C library's gettext: _() translates a text,
// N_() marks one in a table for _() to translate where it is used, and
// formatted() fills a translated printf format, whose translation may put the
// values in another order (%2$s) than the English does.
#pragma once

#include <libintl.h>

#include <array>
#include <charconv>
#include <concepts>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "trace.h"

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

// A value as formatted() fills it in: a text as it is, a number in decimal
// (written into `digits`).
inline std::string_view filling(const std::string &text, std::array<char, 24> &)
{
    return text;
}
inline std::string_view filling(const char *text, std::array<char, 24> &)
{
    return text;
}
template <std::integral Value>
std::string_view filling(Value value, std::array<char, 24> &digits)
{
    auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return {digits.data(), static_cast<size_t>(end - digits.data())};
}

template <typename... Values>
std::string formatted(const char *text, const Values &...values)
{
    // The words' own conversions (%s, %d, %ld, numbered or not, and %%) are
    // filled in here: snprintf took a large share of a long drawing. Any
    // other format is snprintf's.
    constexpr size_t count = sizeof...(Values);
    std::array<std::array<char, 24>, count> digits{};
    std::array<std::string_view, count> fillings{};
    size_t n = 0;
    ((fillings[n] = filling(values, digits[n]), ++n), ...);
    std::string out;
    out.reserve(
        std::accumulate(fillings.begin(), fillings.end(), std::strlen(text),
                        [](size_t sum, std::string_view part) { return sum + part.size(); }));
    size_t next = 0;
    bool plain = true;
    for (const char *at = text; *at != '\0' && plain; ++at) {
        const char *percent = std::strchr(at, '%');
        if (percent == nullptr) {
            out += at;
            break;
        }
        out.append(at, percent);
        at = percent + 1;
        if (*at == '%') {
            out += '%';
            continue;
        }
        size_t which = next++;
        size_t number = 0;
        const char *digit = at;
        for (; *digit >= '0' && *digit <= '9' && number < 100; ++digit)
            number = number * 10 + static_cast<size_t>(*digit - '0');
        if (digit != at && *digit == '$' && number > 0) {
            which = number - 1;
            at = digit + 1;
        }
        if (*at == 'l') ++at;
        plain = (*at == 's' || *at == 'd') && which < count;
        if (plain) out += fillings[which < count ? which : 0];
    }
    if (plain) return out;
    // Once into a buffer that holds most rows' words, again only where it did not.
    char buffer[256];
    int size = std::snprintf(buffer, sizeof buffer, text, printable(values)...);
    if (size <= 0) return {};
    if (static_cast<size_t>(size) < sizeof buffer) return {buffer, static_cast<size_t>(size)};
    std::string whole(static_cast<size_t>(size), '\0');
    std::snprintf(whole.data(), whole.size() + 1, text, printable(values)...);
    return whole;
}

// What a row says of an event (words.cpp); the chart picks the row, and
// among an event's words where it has more than one.
std::string words(const Exec &exec);
std::string words(const Fork &fork);
// A disposition's translated format, which takes the signals "disposed()"
// names: rows of the same kind in a row read as one.
const char *verb(const Handler &handler);
const char *verb(const Ignore &ignore);
const char *verb(const Default &default_action);
std::string disposed(int signal, bool once);
std::string words(const Block &block);
std::string words(const Unblock &unblock);
std::string words(const Suspend &suspend);
std::string words(const Alarm &alarm);
// Sent by `pid`; drawn: its target has a column, where an arrow ends.
std::string words(const Send &send, int pid, bool drawn);
// What became of a delivered signal, and in which thread (0: the first).
std::string fate(const Deliver &deliver, int thread);
// A sending's row, once it says what became of the signal.
std::string after_sending(const std::string &sent, const std::string &fate);
// Where the chart found a delivery to come from.
enum class Delivery {
    Raised,       // the kernel, for the process's own doing
    Arrives,      // a sending drawn before, but not on the row before
    FromProcess,  // a process drawn, by a call not traced
    FromUndrawn,  // a process without a column
    FromChild,    // SIGCHLD, from a child drawn
    FromKernel,   // the terminal, the alarm timer, or the kernel
    Other,
};
std::string words(const Deliver &deliver, Delivery how, const std::string &code,
                  const std::string &fate);
std::string words(const Wait &wait);
std::string words(const Reap &reap);
std::string words(const Notice &notice);
std::string words(const NoChild &none);
std::string words(const Thread &thread);
std::string waiting(const Accept &accept);  // it waits for its signals
std::string taking(const Accept &accept);   // it took one
std::string words(const Stop &stop);
std::string words(const Continue &go_on);
std::string words(const Exit &exit);
std::string words(const Killed &killed_by);
std::string words(const Output &output);
// A row of a thread other than its process's first.
std::string in_thread(int thread, const std::string &words);
// A column's last row, at the end of the log.
const char *still_running();
const char *never_reaped();

}  // namespace timeline
