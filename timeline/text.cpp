// The chart as text for a terminal: elapsed seconds at the left, a lane per
// process, and what happened at the right of the lanes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "chart.h"
#include "words.h"

namespace timeline {

namespace {

struct Glyphs {
    const char *lane, *defunct, *stopped, *mark, *line, *cross, *more, *times;
};

constexpr Glyphs unicode_glyphs = {"│", "┆", "┊", "●", "─", "┼", "…", "×"};
constexpr Glyphs ascii_glyphs = {"|", ":", ".", "*", "-", "+", "...", "x"};

// At most `width` characters of a UTF-8 text, cut on a character.
std::string cut(const std::string &text, size_t width)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!starts_column(text, i)) continue;
        if (count++ == width) return text.substr(0, i);
    }
    return text;
}

std::string pad(std::string text, size_t width)
{
    size_t have = text_width(text);
    if (have < width) text.append(width - have, ' ');
    return text;
}

// Where things go across a line.
struct Layout {
    size_t time_width = 4;  // the elapsed seconds
    size_t margin = 3;      // room for an arrow from outside
    size_t lane = 4;        // one lane's width
    size_t lanes_width = 0;
    size_t words = 10;  // room for the words
};

Layout layout_of(const Chart &chart, int width, const std::string &heading)
{
    Layout l;
    l.time_width = std::max(l.time_width, text_width(heading));
    const size_t columns = chart.columns.size();
    for (const Row &r : chart.rows)
        l.time_width = std::max(l.time_width, seconds(r.time).size());

    // Lanes as wide as a pid or a name, narrower when the terminal is.
    size_t pid_width = 0;
    for (const Column &c : chart.columns) {
        pid_width = std::max(pid_width, std::to_string(c.pid).size());
        l.lane = std::max({l.lane, std::to_string(c.pid).size() + 1, text_width(c.name) + 1});
    }
    l.lane = std::min<size_t>(l.lane, 10);
    const size_t fixed = l.time_width + 1 + l.margin;
    const size_t wanted = 30;  // for the words
    auto total = static_cast<size_t>(std::max(width, 20));
    if (columns && fixed + columns * l.lane + wanted > total)
        l.lane = std::max(pid_width + 1,
                          (total > fixed + wanted ? total - fixed - wanted : 0) / columns);
    l.lanes_width = l.margin + columns * l.lane;
    size_t used = l.time_width + 1 + l.lanes_width + 1;
    l.words = total > used ? total - used : 10;
    return l;
}

// The lanes of one row, a character a cell, with its arrow drawn over them.
std::vector<std::string_view> cells_of(const Row &r, const Layout &l, const Glyphs &g)
{
    std::vector<std::string_view> cells(l.lanes_width, " ");
    for (size_t c = 0; c < r.lanes.size(); ++c) {
        Lane state = r.lanes[c];
        if (state != Lane::None)
            cells[l.margin + c * l.lane] = state == Lane::Alive     ? g.lane
                                           : state == Lane::Stopped ? g.stopped
                                                                    : g.defunct;
    }
    size_t head = l.margin + static_cast<size_t>(r.column) * l.lane;
    if (r.arrow()) {
        size_t tail = r.from == outside ? 0 : l.margin + static_cast<size_t>(r.from) * l.lane;
        for (size_t i = std::min(head, tail) + 1; i < std::max(head, tail); ++i)
            cells[i] = cells[i] == " " ? g.line : g.cross;
        if (r.from == outside)
            cells[0] = g.line;
        else
            cells[tail] = g.mark;
        cells[head < tail ? head + 1 : head - 1] = head < tail ? "<" : ">";
    }
    cells[head] = g.mark;
    return cells;
}

// The words of a row, cut to fit, but never its count, which drops its
// end time where it would leave no room for a word.
std::string words_of(const Row &r, const Layout &l, const Glyphs &g)
{
    std::string label = r.label;
    std::string count = repeats(r, g.times);
    if (r.count > 1 && text_width(count) + text_width(g.more) + 1 > l.words)
        count = std::string(" ") + g.times + std::to_string(r.count);
    if (text_width(label) + text_width(count) > l.words) {
        size_t reserved = text_width(count) + text_width(g.more);
        label = cut(label, l.words > reserved ? l.words - reserved : 1) + g.more;
    }
    return label + count;
}

void trim(std::string &line)
{
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
}

}  // namespace

std::string draw_text(const Chart &chart, int width, bool unicode)
{
    const Glyphs &g = unicode ? unicode_glyphs : ascii_glyphs;
    // TRANSLATORS: the heading of the elapsed seconds, at the left.
    const std::string heading = _("time");
    const Layout l = layout_of(chart, width, heading);

    std::string out;
    // Two heading lines: the pids, then the names.
    for (int line = 0; line < 2; ++line) {
        std::string text =
            pad(line ? "" : heading, l.time_width) + " " + std::string(l.margin, ' ');
        for (const Column &c : chart.columns)
            text += pad(cut(line ? c.name : std::to_string(c.pid), l.lane - 1), l.lane);
        trim(text);
        out += text + "\n";
    }
    for (const Row &r : chart.rows) {
        std::string time = seconds(r.time);
        std::string text = std::string(l.time_width - time.size(), ' ') + time + " ";
        for (std::string_view cell : cells_of(r, l, g))
            text += cell;
        text += ' ';
        text += words_of(r, l, g);
        trim(text);
        out += text + "\n";
    }
    return out;
}

}  // namespace timeline
