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
    const char *lane, *defunct, *stopped, *mark, *line, *cross, *times;
};

constexpr Glyphs unicode_glyphs = {"│", "┆", "┊", "●", "─", "┼", "×"};
constexpr Glyphs ascii_glyphs = {"|", ":", ".", "*", "-", "+", "x"};

// At most `width` characters of a UTF-8 text, cut on a character.
std::string cut(const std::string &text, size_t width)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!starts_column(text, i)) continue;
        count += column_width(text, i);
        if (count > width) return text.substr(0, i);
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
    // The widest time is the earliest or the latest one's.
    if (!chart.rows.empty()) {
        auto [earliest, latest] =
            std::minmax_element(chart.rows.begin(), chart.rows.end(),
                                [](const Row &a, const Row &b) { return a.time < b.time; });
        l.time_width =
            std::max({l.time_width, seconds(earliest->time).size(), seconds(latest->time).size()});
    }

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
    // Where even the narrowest lanes leave too little room, the words take
    // what they need to be read, past the width.
    l.words = std::max<size_t>(total > used ? total - used : 0, 8);
    return l;
}

// The lanes of one row, a character a cell, with its arrow drawn over them,
// into `cells`, which one row after another reuse.
void cells_of(const Row &r, const Layout &l, const Glyphs &g, std::vector<std::string_view> &cells)
{
    cells.assign(l.lanes_width, " ");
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
}

// The words of a row, with its count, in lines of at most `room`
// characters, broken at blanks, or inside a word longer than a line.
std::vector<std::string> words_of(const std::string &words, size_t room)
{
    room = std::max<size_t>(room, 2);
    // Most rows fit whole: their words, as they are.
    if (!words.empty() && words.front() != ' ' && text_width(words) <= room) return {words};
    // The words, a punctuation mark that stands apart (French " :") kept
    // with the word before it, and an opening quote with the word after.
    std::vector<std::string> all;
    for (size_t at = 0; at <= words.size();) {
        size_t blank = std::min(words.find(' ', at), words.size());
        std::string word = words.substr(at, blank - at);
        at = blank + 1;
        if (!all.empty() && (word == ":" || word == ";" || word == "!" || word == "?" ||
                             word == "\u00bb" || all.back() == "\u00ab"))
            all.back() += ' ' + word;
        else
            all.push_back(word);
    }
    std::vector<std::string> lines(1);
    size_t width = 0;  // of the last line
    for (std::string &word : all) {
        size_t need = text_width(word);
        if (width > 0 && width + 1 + need <= room) {
            lines.back() += ' ' + word;
            width += 1 + need;
            continue;
        }
        if (width > 0) lines.emplace_back();
        while (need > room) {
            std::string head = cut(word, room);
            lines.back() = head;
            lines.emplace_back();
            word.erase(0, head.size());
            need = text_width(word);
        }
        lines.back() = word;
        width = need;
    }
    return lines;
}

void trim(std::string &line)
{
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
}

// The same for the last line of `out`, begun at `start`.
void trim_from(std::string &out, size_t start)
{
    while (out.size() > start && out.back() == ' ')
        out.pop_back();
}

// A row's words: most often its label as it is, with no copy of it; else,
// in `extended`, the label with the whole name of the program its heading
// cut short, and its count.
const std::string *words_at(const Row &r, const Chart &chart, const std::vector<bool> &cut_short,
                            const std::string &times, std::string &extended)
{
    const std::string *said = &r.label;
    const std::string &name = chart.columns[static_cast<size_t>(r.column)].name;
    if (r.first && cut_short[static_cast<size_t>(r.column)] &&
        r.label.find(name) == std::string::npos) {
        // TRANSLATORS: a row's words, then the whole name of the program
        // its process runs, which the heading cut short.
        extended = formatted(_("%s (%s)"), r.label, name);
        said = &extended;
    }
    if (r.count > 1) {
        if (said != &extended) extended = r.label;
        extended += repeats(r, times);
        said = &extended;
    }
    return said;
}

// The lanes that go on beside a row's words that wrap: those alive both at
// this row and at the next.
std::string lanes_beside(const Row &r, const Lanes &next, const Layout &l, const Glyphs &g)
{
    std::string lanes = std::string(l.time_width + 1, ' ');
    for (size_t c = 0; c < l.lanes_width; ++c) {
        size_t lane =
            c >= l.margin && (c - l.margin) % l.lane == 0 ? (c - l.margin) / l.lane : ~size_t{0};
        bool on = lane < r.lanes.size() && lane < next.size() && r.lanes[lane] != Lane::None &&
                  next[lane] != Lane::None;
        lanes += !on                           ? " "
                 : next[lane] == Lane::Alive   ? g.lane
                 : next[lane] == Lane::Stopped ? g.stopped
                                               : g.defunct;
    }
    lanes += ' ';
    return lanes;
}

}  // namespace

bool draw_text(const Chart &chart, int width, bool unicode, const Sink &write)
{
    const Glyphs &g = unicode ? unicode_glyphs : ascii_glyphs;
    // TRANSLATORS: the heading of the elapsed seconds, at the left.
    const std::string heading = _("time");
    const Layout l = layout_of(chart, width, heading);

    std::string out;
    // Two heading lines: the pids, then the names, each cut to its lane; a
    // name cut short is written whole at its process's first row.
    std::vector<bool> cut_short(chart.columns.size(), false);
    for (int line = 0; line < 2; ++line) {
        std::string text =
            pad(line ? "" : heading, l.time_width) + " " + std::string(l.margin, ' ');
        for (size_t c = 0; c < chart.columns.size(); ++c) {
            const Column &column = chart.columns[c];
            std::string name = line ? column.name : std::to_string(column.pid);
            std::string head = cut(name, l.lane - 1);
            if (line && head != name) cut_short[c] = true;
            text += pad(head, l.lane);
        }
        trim(text);
        out += text + "\n";
    }
    std::vector<std::string_view> cells;
    std::string text;
    for (size_t i = 0; i < chart.rows.size(); ++i) {
        const Row &r = chart.rows[i];
        std::string extended;
        const std::string *said = words_at(r, chart, cut_short, g.times, extended);
        bool whole = !said->empty() && said->front() != ' ' && text_width(*said) <= l.words;
        std::vector<std::string> lines;
        if (!whole) lines = words_of(*said, l.words);

        size_t start = out.size();
        std::string time = seconds(r.time);
        out.append(l.time_width - time.size(), ' ');
        out += time;
        out += ' ';
        cells_of(r, l, g, cells);
        for (std::string_view cell : cells)
            out += cell;
        out += ' ';
        out += whole ? *said : lines.front();
        trim_from(out, start);
        out += '\n';
        // Written as it is made: the drawing is never held whole.
        if (out.size() >= 65536) {
            if (!write(out)) return false;
            out.clear();
        }
        if (whole || lines.size() == 1) continue;
        const Lanes none;
        std::string lanes =
            lanes_beside(r, i + 1 < chart.rows.size() ? chart.rows[i + 1].lanes : none, l, g);
        for (size_t k = 1; k < lines.size(); ++k) {
            text = lanes + lines[k];
            trim(text);
            out += text + "\n";
        }
    }
    return write(out);
}

std::string draw_text(const Chart &chart, int width, bool unicode)
{
    std::string out;
    draw_text(chart, width, unicode, [&out](std::string_view text) {
        out += text;
        return true;
    });
    return out;
}

}  // namespace timeline
