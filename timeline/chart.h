// A trace laid out for drawing: one column per process alive at once (a
// column freed when its process is gone is taken by the next, as a
// version-control graph reuses its columns), one row per event, in words,
// with repeated rows folded. Knows nothing of strace's format nor
// of how a row is painted; text.cpp and svg.cpp paint it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trace.h"

namespace timeline {

// A column's state at a row.
enum class Lane : char { None, Alive, Defunct, Stopped };

// The columns' states at a row, a byte each, kept in the row itself up to
// fifteen columns (a short string's own room), on the heap beyond.
class Lanes {
  public:
    Lanes() = default;
    template <typename Iterator>
    Lanes(Iterator first, Iterator last)
    {
        for (; first != last; ++first)
            states_ += static_cast<char>(*first);
    }
    [[nodiscard]] size_t size() const { return states_.size(); }
    [[nodiscard]] Lane operator[](size_t at) const { return static_cast<Lane>(states_[at]); }
    [[nodiscard]] Lane at(size_t at) const { return static_cast<Lane>(states_.at(at)); }
    bool operator==(const Lanes &other) const = default;

  private:
    std::string states_;
};

// A column, headed by its first process: its pid and the program it ran
// last, shown safely (no control characters, valid UTF-8).
struct Column {
    int pid = 0;
    std::string name;
};

// From outside the traced processes: the kernel, the terminal, or a process
// that was not traced.
inline constexpr int outside = -1;

struct Row {
    std::int64_t time = 0;  // microseconds since the start
    std::int64_t last = 0;  // the last of the folded rows
    int count = 1;          // rows folded into this one
    int column = 0;         // the process that acts, or an arrow's head
    int from = -2;          // an arrow's tail: a column, or `outside`; -2: no arrow
    bool output = false;    // a line the program wrote
    bool first = false;     // the first row of its column's heading process
    std::string label;      // shown safely, as a column's name is
    Lanes lanes;            // the columns at this row, up to the last one in use

    [[nodiscard]] bool arrow() const { return from != -2; }
    [[nodiscard]] bool same(const Row &other) const
    {
        return column == other.column && from == other.from && label == other.label &&
               output == other.output && lanes == other.lanes;
    }
};

struct Chart {
    std::vector<Column> columns;
    std::deque<Row> rows;  // grown a block at a time, never copied whole
};

struct ChartOptions {
    bool output = false;  // the program's own output lines among the events
};

Chart chart(const Trace &trace, const ChartOptions &options = {});
// The same, each event let go once drawn: the rows take the events' place.
Chart chart(Trace &&trace, const ChartOptions &options = {});

// The drawings. width: the text's, in characters; unicode: box-drawing
// characters, else plain ASCII.
std::string draw_text(const Chart &chart, int width, bool unicode);
// The text given to `write` a piece at a time, as it is made; false as soon
// as a piece could not be written.
using Sink = std::function<bool(std::string_view text)>;
bool draw_text(const Chart &chart, int width, bool unicode, const Sink &write);
std::string draw_svg(const Chart &chart);
bool draw_svg(const Chart &chart, const Sink &write);

// Microseconds as seconds to the millisecond: "3.005".
std::string seconds(std::int64_t micros);

// Columns a UTF-8 text takes on a terminal: its characters, less the
// combining accents, two for a wide one (CJK, emoji); whether the byte at
// `at` starts a character that takes a column; and how many it takes.
size_t text_width(const std::string &text);
bool starts_column(const std::string &text, size_t at);
size_t column_width(const std::string &text, size_t at);

// A folded row's count, after its words: " ×4 to 3.005 s", or nothing.
std::string repeats(const Row &row, const std::string &times);

// Bytes a program wrote or named, safe to show at a terminal or in XML:
// valid UTF-8 kept, control characters written as escapes ("\e", "\a",
// "\0", "^A"), any other byte as "\xff".
std::string shown(std::string_view bytes);

}  // namespace timeline
