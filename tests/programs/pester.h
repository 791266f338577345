// What the pester tests read off the screen.
#pragma once

#include <sys/types.h>

#include <string>

#include "process.h"

namespace demo {

inline const std::string handler_line = "\r\nJ'ignore le signal SIGINT (<Ctrl + \\C>)\r\n";

struct Family {
    pid_t parent = 0, parent_ppid = 0, child = 0, child_ppid = 0;
};

// The pids in the two introductions. Each line comes out whole, but the two
// processes' lines interleave, so the ppid lines are told apart by value.
Family family_of(const std::string &screen);

std::string repeat(const std::string &text, size_t times);
bool wait_until_gone(pid_t pid, Duration deadline = 5s);
bool wait_for_state(pid_t pid, char state, Duration deadline);
long voluntary_switches(pid_t pid);

}  // namespace demo
