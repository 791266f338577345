// The chart as an SVG sequence diagram: a lane per process under a box with
// its pid and name, an arrow per fork and signal, the words at the right.
#include <algorithm>
#include <cstdio>

#include "chart.h"

namespace timeline {

namespace {

constexpr int time_x = 70;  // right edge of the times
constexpr int first_lane = 110;
constexpr int lane_gap = 110;
constexpr int top = 70;  // the first row
constexpr int row_gap = 24;
constexpr int word_gap = 30;  // from the last lane to the words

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
            default:
                // XML has no place for control characters.
                out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return out;
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

int lane_x(int column)
{
    return first_lane + column * lane_gap;
}

}  // namespace

std::string draw_svg(const Chart &chart)
{
    const int columns = static_cast<int>(chart.columns.size());
    const int rows = static_cast<int>(chart.rows.size());
    const int words_x = lane_x(columns > 0 ? columns - 1 : 0) + word_gap;
    size_t longest = 0;
    for (const Row &r : chart.rows)
        longest = std::max(longest, text_width(r.label) + (r.count > 1 ? 20 : 0));
    const int width = words_x + static_cast<int>(longest) * 7 + 20;
    const int height = top + rows * row_gap + 20;

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
           " " + std::to_string(height) + "\" font-family=\"monospace\" font-size=\"12\">\n";
    out +=
        "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" "
        "markerWidth=\"8\" markerHeight=\"8\" orient=\"auto\">"
        "<path d=\"M0,0 L10,5 L0,10 z\" fill=\"#b03030\"/></marker></defs>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += "<text x=\"" + std::to_string(time_x) + "\" y=\"" + std::to_string(top - 30) +
           "\" text-anchor=\"end\" font-weight=\"bold\">time (s)</text>\n";

    for (int c = 0; c < columns; ++c) {
        const Column &column = chart.columns[static_cast<size_t>(c)];
        int x = lane_x(c);
        out += "<rect x=\"" + std::to_string(x - 45) +
               "\" y=\"10\" width=\"90\" height=\"36\" "
               "rx=\"4\" fill=\"#eef2fa\" stroke=\"#304070\"/>\n";
        out += "<text x=\"" + std::to_string(x) +
               "\" y=\"25\" text-anchor=\"middle\" "
               "font-weight=\"bold\">" +
               std::to_string(column.pid) + "</text>\n";
        out += "<text x=\"" + std::to_string(x) + "\" y=\"40\" text-anchor=\"middle\">" +
               escaped(column.name) + "</text>\n";
    }

    for (int i = 0; i < rows; ++i) {
        const Row &r = chart.rows[static_cast<size_t>(i)];
        int y = top + i * row_gap;
        // Each lane's stretch down to the next row: solid while it runs,
        // dashed while it is defunct.
        for (int c = 0; c < columns; ++c) {
            Lane state = r.lanes[static_cast<size_t>(c)];
            if (state == Lane::None) continue;
            out += "<line x1=\"" + std::to_string(lane_x(c)) + "\" y1=\"" +
                   std::to_string(y - row_gap / 2) + "\" x2=\"" + std::to_string(lane_x(c)) +
                   "\" y2=\"" + std::to_string(y + row_gap / 2) + "\" stroke=\"#304070\"" +
                   (state == Lane::Defunct ? " stroke-dasharray=\"3,3\"" : "") + "/>\n";
        }
        out += "<text x=\"" + std::to_string(time_x) + "\" y=\"" + std::to_string(y + 4) +
               "\" text-anchor=\"end\">" + number(static_cast<double>(r.time) / 1e6) + "</text>\n";
        int head = lane_x(r.column);
        if (r.arrow()) {
            int tail = r.from == outside ? time_x + 8 : lane_x(r.from);
            int end = head + (tail < head ? -6 : 6);
            out += "<line x1=\"" + std::to_string(tail) + "\" y1=\"" + std::to_string(y) +
                   "\" x2=\"" + std::to_string(end) + "\" y2=\"" + std::to_string(y) +
                   "\" stroke=\"#b03030\" stroke-width=\"1.5\" marker-end=\"url(#head)\"/>\n";
            if (r.from != outside)
                out += "<circle cx=\"" + std::to_string(tail) + "\" cy=\"" + std::to_string(y) +
                       "\" r=\"3\" fill=\"#b03030\"/>\n";
        } else {
            out += "<circle cx=\"" + std::to_string(head) + "\" cy=\"" + std::to_string(y) +
                   "\" r=\"4\" fill=\"" + (r.output ? "#308030" : "#304070") + "\"/>\n";
        }
        std::string label = r.label;
        if (r.count > 1)
            label += " \u00d7" + std::to_string(r.count) + " to " +
                     number(static_cast<double>(r.last) / 1e6) + " s";
        out += "<text x=\"" + std::to_string(words_x) + "\" y=\"" + std::to_string(y + 4) + "\"" +
               (r.output ? " fill=\"#308030\"" : "") + ">" + escaped(label) + "</text>\n";
    }
    out += "</svg>\n";
    return out;
}

}  // namespace timeline
