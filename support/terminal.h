// Runs a program under a pseudo-terminal, as at a user's terminal: output
// is line-buffered, "\n" arrives as "\r\n", and control characters typed on
// the master (0x03 for Ctrl+C, 0x1c for Ctrl+\) are turned by the line
// discipline into signals for the whole foreground process group.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace demo {

inline constexpr char ctrl_c = '\x03';
inline constexpr char ctrl_backslash = '\x1c';
inline constexpr char ctrl_s = '\x13';  // with IXON: output stops
inline constexpr char ctrl_q = '\x11';  // and resumes

struct TerminalOptions {
    std::vector<std::string> env;        // NAME=VALUE added to the base environment
    std::optional<uid_t> uid;            // run as this user (needs root)
    std::optional<unsigned long> nproc;  // RLIMIT_NPROC for that user
    std::vector<int> blocked;            // signals left blocked across exec, as a launcher may
    std::vector<int> ignored;            // and left ignored
    unsigned short columns = 80;         // the terminal's width
};

class Terminal {
  public:
    // The program becomes a session leader with the terminal as its
    // controlling terminal and its standard input, output and error.
    // Echo is off, so the screen holds only what the programs write.
    Terminal(const std::string &path, const std::vector<std::string> &args,
             const TerminalOptions &options = {});
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Types these bytes, as a user at the keyboard.
    void type(const std::string &bytes) const;
    // The terminal made narrower or wider, as a learner drags its window:
    // the program learns it from SIGWINCH, or at its next look.
    void resize(unsigned short columns) const;

    // Reads until the screen holds `text` (counting from the start) or the
    // deadline passes; true if it is there.
    bool wait_for(const std::string &text, Duration deadline = 10s);
    // Reads until `text` appears `count` times.
    bool wait_for_count(const std::string &text, size_t count, Duration deadline = 10s);
    // Reads whatever arrives for this long.
    void read_for(Duration time);
    // Everything read so far, with "\r\n" as the terminal sent it.
    [[nodiscard]] const std::string &screen() const { return screen_; }
    // The terminal's modes now, as the programs left them.
    [[nodiscard]] termios modes() const;

    // Reads until the program has ended (and the terminal has no writer),
    // then returns its wait status; kills the session on the deadline.
    Result wait(Duration deadline = 20s);
    bool running();

  private:
    bool read_some(Clock::time_point until);

    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string screen_;
    Clock::time_point start_;
};

size_t count_of(const std::string &text, const std::string &part);

}  // namespace demo
