// A /dev/shm of this test process's own, so that tally's tests never meet
// the machine's "demo_mem", which may hold a user's counter.
#pragma once

#include <optional>
#include <string>

namespace demo {

// Moves this process (and every program it starts afterwards) into a mount
// namespace with a fresh tmpfs on /dev/shm. Returns why it could not, or
// nothing on success. Safe to call more than once.
std::optional<std::string> enter_private_shm();

}  // namespace demo
