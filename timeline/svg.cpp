// The chart as an SVG sequence diagram: a lane per process under a box with
// its pid and name, an arrow per fork and signal, the words at the right.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "chart.h"
#include "words.h"

namespace timeline {

namespace {

// Turns a laid-out chart into SVG text, handed to a sink in pieces. A first pass over the rows
// finds the widest words, since the picture's size stands in the opening tag and goes out before
// any row is drawn. Then come the background, the column headings and the rows from top to bottom,
// each built from element(), which escapes what it is given. Later elements paint over earlier
// ones, so the order of the appends is also the stacking order.
constexpr int time_x = 70;  // right edge of the times
constexpr int first_lane = 135;
// Must stay above the 90 of a heading box: at 110, neighbouring boxes are 20 apart.
constexpr int lane_gap = 110;
constexpr int top = 70;  // the first row
constexpr int row_gap = 24;
constexpr int word_gap = 30;  // from the last lane to the words
constexpr const char *ink = "#304070";
constexpr const char *signal_ink = "#b03030";
constexpr const char *output_ink = "#308030";

// Serves both attribute values and element text, which is why the double quote is replaced too.
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // The cast matters where char is signed: the bytes of a UTF-8 character such as "×"
            // would be negative there, pass the test and become "?".
            default:
                // XML has no place for control characters.
                out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return out;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// <name a="v" ...>text</name>, or <name .../> without text.
std::string element(const std::string &name, const Attributes &attributes,
                    const std::string &text = "")
{
    // Names and keys go in as they are, so callers must pass valid XML names; only values and text
    // are escaped.
    std::string out = "<" + name;
    for (const auto &[key, value] : attributes) {
        out += ' ';
        out += key;
        out += "=\"";
        out += escaped(value);
        out += '"';
    }
    if (text.empty()) return out + "/>\n";
    out += '>';
    out += escaped(text);
    out += "</";
    out += name;
    out += ">\n";
    return out;
}

std::string at(int value)
{
    return std::to_string(value);
}

// The centre of a column's lane: column 0 is at 135, column 2 at 135 + 2 * 110 = 355. `outside`
// (-1) would give 25, among the times, so callers handle it first.
int lane_x(int column)
{
    return first_lane + column * lane_gap;
}

}  // namespace

bool draw_svg(const Chart &chart, const Sink &write)
{
    const int columns = static_cast<int>(chart.columns.size());
    const int rows = static_cast<int>(chart.rows.size());
    // With no columns the words still start as if there were one, at 135 + 30 = 165; with three,
    // at 385.
    const int words_x = lane_x(std::max(columns - 1, 0)) + word_gap;
    size_t longest = 0;
    // A folded row reserves at least 20 columns for its count. The plain "x" measures the same as
    // the "×" drawn later.
    for (const Row &r : chart.rows)
        longest = std::max(
            longest, text_width(r.label) +
                         (r.count > 1 ? std::max<size_t>(20, text_width(repeats(r, "x"))) : 0));
    // Allows 8 units for each character of the 12-unit monospace font, and a margin of 20.
    const int width = words_x + static_cast<int>(longest) * 8 + 20;
    const int height = top + rows * row_gap + 20;

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string svg = element("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                                      {"width", at(width)},
                                      {"height", at(height)},
                                      {"font-family", "monospace"},
                                      {"font-size", "12"}});
    // element() ends a tag without text in "/>" and a newline; dropping those three characters
    // lets the rows go inside the svg element.
    out += svg.substr(0, svg.size() - 3) + ">\n";  // left open, closed at the end
    out +=
        "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" "
        "markerWidth=\"8\" markerHeight=\"8\" orient=\"auto\">";
    out += element("path", {{"d", "M0,0 L10,5 L0,10 z"}, {"fill", signal_ink}});
    out += "</marker></defs>\n";
    // Painted first, so that it lies beneath everything else.
    out += element("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
    out += element(
        "text",
        {{"x", at(time_x)}, {"y", at(top - 30)}, {"text-anchor", "end"}, {"font-weight", "bold"}},
        // TRANSLATORS: the heading of the elapsed seconds.
        _("time (s)"));

    for (int c = 0; c < columns; ++c) {
        const Column &column = chart.columns[static_cast<size_t>(c)];
        int x = lane_x(c);
        out += element("rect", {{"x", at(x - 45)},
                                {"y", "10"},
                                {"width", "90"},
                                {"height", "36"},
                                {"rx", "4"},
                                {"fill", "#eef2fa"},
                                {"stroke", ink}});
        out += element(
            "text", {{"x", at(x)}, {"y", "25"}, {"text-anchor", "middle"}, {"font-weight", "bold"}},
            std::to_string(column.pid));
        out += element("text", {{"x", at(x)}, {"y", "40"}, {"text-anchor", "middle"}}, column.name);
    }

    for (int i = 0; i < rows; ++i) {
        const Row &r = chart.rows[static_cast<size_t>(i)];
        int y = top + i * row_gap;
        // Each lane's stretch around the row: solid while the process runs,
        // dashed while it is defunct, dotted while stopped.
        for (int c = 0; c < columns; ++c) {
            // A row's lanes stop at the last column in use, so they can be fewer than the chart's
            // columns.
            if (static_cast<size_t>(c) >= r.lanes.size()) break;
            Lane state = r.lanes[static_cast<size_t>(c)];
            if (state == Lane::None) continue;
            // Reaches half a row up and down, so that the stretches of successive rows meet: row
            // 0, at y 70, covers 58 to 82, and row 1 goes on from 82.
            Attributes line = {{"x1", at(lane_x(c))},
                               {"y1", at(y - row_gap / 2)},
                               {"x2", at(lane_x(c))},
                               {"y2", at(y + row_gap / 2)},
                               {"stroke", ink}};
            if (state == Lane::Defunct) line.emplace_back("stroke-dasharray", "3,3");
            if (state == Lane::Stopped) line.emplace_back("stroke-dasharray", "1,5");
            out += element("line", line);
        }
        // The y of SVG text is its baseline; 4 lower centres the words on the row's line.
        out += element("text", {{"x", at(time_x)}, {"y", at(y + 4)}, {"text-anchor", "end"}},
                       seconds(r.time));
        int head = lane_x(r.column);
        if (r.arrow()) {
            // An arrow from outside has no lane to start from: it starts at 78, just right of the
            // times.
            int tail = r.from == outside ? time_x + 8 : lane_x(r.from);
            // Stops 6 short of the lane, on the side the arrow comes from: from column 0 to column
            // 2 it runs from 135 to 349, and back from 355 to 141.
            int end = head + (tail < head ? -6 : 6);
            out += element("line", {{"x1", at(tail)},
                                    {"y1", at(y)},
                                    {"x2", at(end)},
                                    {"y2", at(y)},
                                    {"stroke", signal_ink},
                                    {"stroke-width", "1.5"},
                                    {"marker-end", "url(#head)"}});
            // The dot marks the sending lane; an arrow from outside leaves none.
            if (r.from != outside)
                out += element("circle",
                               {{"cx", at(tail)}, {"cy", at(y)}, {"r", "3"}, {"fill", signal_ink}});
        } else {
            out += element("circle", {{"cx", at(head)},
                                      {"cy", at(y)},
                                      {"r", "4"},
                                      {"fill", r.output ? output_ink : ink}});
        }
        std::string label = r.label + repeats(r, "\u00d7");
        Attributes said = {{"x", at(words_x)}, {"y", at(y + 4)}};
        if (r.output) said.emplace_back("fill", output_ink);
        out += element("text", said, label);
        // Written as it is made: a picture of many rows is many times the
        // size of its chart.
        if (out.size() >= 65536) {
            // Returns at once, leaving the picture unclosed; write_picture reads errno after this
            // to say why.
            if (!write(out)) return false;
            out.clear();
        }
    }
    // The last piece holds whatever rows have not been written yet, and for a short chart the
    // whole picture.
    out += "</svg>\n";
    return write(out);
}

std::string draw_svg(const Chart &chart)
{
    std::string picture;
    // This sink accepts every piece, so the result needs no check.
    draw_svg(chart, [&picture](std::string_view text) {
        picture += text;
        return true;
    });
    return picture;
}

}  // namespace timeline
