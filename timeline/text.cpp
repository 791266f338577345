// The chart as text for a terminal: elapsed seconds at the left, a lane per
// process, and what happened at the right of the lanes.
#include <algorithm>
#include <cstdio>

#include "chart.h"

namespace timeline {

namespace {

struct Glyphs {
    const char *lane, *defunct, *mark, *line, *cross, *more, *times;
};

constexpr Glyphs unicode_glyphs = {"│", "┆", "●", "─", "┼", "…", "×"};
constexpr Glyphs ascii_glyphs = {"|", ":", "*", "-", "+", "...", "x"};

// At most `width` characters of a UTF-8 text, cut on a character.
std::string cut(const std::string &text, size_t width)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
        if (count++ == width) return text.substr(0, i);
    }
    return text;
}

std::string seconds(std::int64_t micros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(micros) / 1e6);
    return text;
}

std::string pad(std::string text, size_t width)
{
    size_t have = text_width(text);
    if (have < width) text.append(width - have, ' ');
    return text;
}

}  // namespace

std::string draw_text(const Chart &chart, int width, bool unicode)
{
    const Glyphs &g = unicode ? unicode_glyphs : ascii_glyphs;
    const size_t columns = chart.columns.size();

    // The time at the left, as wide as the longest.
    size_t time_width = 4;
    for (const Row &r : chart.rows)
        time_width = std::max(time_width, seconds(r.time).size());

    // Lanes as wide as a pid or a name, narrower when the terminal is.
    size_t lane = 4;
    size_t pid_width = 0;
    for (const Column &c : chart.columns) {
        pid_width = std::max(pid_width, std::to_string(c.pid).size());
        lane = std::max({lane, std::to_string(c.pid).size() + 1, text_width(c.name) + 1});
    }
    lane = std::min<size_t>(lane, 10);
    const size_t margin = 3;  // room for an arrow from outside
    const size_t fixed = time_width + 1 + margin;
    const size_t wanted = 30;  // for the words
    auto total = static_cast<size_t>(std::max(width, 20));
    if (columns && fixed + columns * lane + wanted > total)
        lane = std::max(pid_width + 1,
                        (total > fixed + wanted ? total - fixed - wanted : 0) / columns);
    const size_t lanes_width = margin + columns * lane;
    const size_t words =
        total > time_width + 1 + lanes_width + 1 ? total - time_width - 1 - lanes_width - 1 : 10;

    std::string out;
    // Two heading lines: the pids, then the names.
    for (int line = 0; line < 2; ++line) {
        std::string text = pad(line ? "" : "time", time_width) + " " + std::string(margin, ' ');
        for (const Column &c : chart.columns)
            text += pad(cut(line ? c.name : std::to_string(c.pid), lane - 1), lane);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out += text + "\n";
    }

    for (const Row &r : chart.rows) {
        // The lanes, one cell a character, then the arrow over them.
        std::vector<std::string> cells(lanes_width, " ");
        for (size_t c = 0; c < columns; ++c) {
            Lane state = r.lanes[c];
            if (state != Lane::None)
                cells[margin + c * lane] = state == Lane::Alive ? g.lane : g.defunct;
        }
        size_t head = margin + static_cast<size_t>(r.column) * lane;
        if (r.arrow()) {
            size_t tail = r.from == outside ? 0 : margin + static_cast<size_t>(r.from) * lane;
            size_t low = std::min(head, tail);
            size_t high = std::max(head, tail);
            for (size_t i = low + 1; i < high; ++i)
                cells[i] = cells[i] == " " ? g.line : g.cross;
            if (r.from != outside) cells[tail] = g.mark;
            cells[head < tail ? head + 1 : head - 1] = head < tail ? "<" : ">";
            if (r.from == outside) cells[0] = g.line;
        }
        cells[head] = g.mark;

        std::string label = r.label;
        std::string count;
        if (r.count > 1)
            count = std::string(" ") + g.times + std::to_string(r.count) + " to " +
                    seconds(r.last) + " s";
        if (text_width(label) + text_width(count) > words) {
            size_t room = words > text_width(count) + text_width(g.more)
                              ? words - text_width(count) - text_width(g.more)
                              : 1;
            label = cut(label, room) + g.more;
        }

        std::string time = seconds(r.time);
        std::string text = std::string(time_width - time.size(), ' ') + time + " ";
        for (const std::string &cell : cells)
            text += cell;
        text += " " + label + count;
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out += text + "\n";
    }
    return out;
}

}  // namespace timeline
