/*
 * Helpers that turn a run of pester into values a test can compare: pids parsed from the text on
 * its screen, then states and switch counts looked up by pid. family_of comes first, since the
 * other lookups need the pids it finds.
 */
#include "pester.h"

#include <unistd.h>

#include <regex>
#include <thread>

namespace demo {

Family family_of(const std::string &screen) {
    Family family;
    std::smatch match;
    if (std::regex_search(screen, match, std::regex("Je suis le fils : pid : (\\d+)\r\n")))
        family.child = std::stoi(match[1]);
    if (std::regex_search(screen, match, std::regex("Je suis le père : pid : (\\d+)\r\n")))
        family.parent = std::stoi(match[1]);
    std::regex ppid("(^|\n)ppid : (\\d+)\r\n");
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), ppid);
         it != std::sregex_iterator(); ++it) {
        pid_t value = std::stoi((*it)[2]);
        // The two ppid lines may come in either order, so the value decides: with parent 100
        // started by 50, 100 goes to child_ppid and 50 to parent_ppid. The parent's pid must
        // therefore be parsed before this loop.
        if (value == family.parent && family.child_ppid == 0)
            family.child_ppid = value;
        else
            family.parent_ppid = value;
    }
    return family;
}

std::string repeat(const std::string &text, size_t times) {
    std::string all;
    for (size_t i = 0; i < times; ++i) all += text;
    return all;
}

bool wait_for_state(pid_t pid, char state, Duration deadline) {
    auto until = Clock::now() + deadline;
    while (process_state(pid) != state) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Gone, or dead and waiting to be reaped by whoever adopted it.
bool wait_until_gone(pid_t pid, Duration deadline) {
    auto until = Clock::now() + deadline;
    while (true) {
        char state = process_state(pid);
        if (state == '\0' || state == 'Z' || state == 'X') return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
}

long voluntary_switches(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    // This key also ends the name nonvoluntary_ctxt_switches, but the kernel prints the voluntary
    // line first, so find() stops at the right one.
    const std::string key = "voluntary_ctxt_switches:";
    auto at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}

}  // namespace demo
