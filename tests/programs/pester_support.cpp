/*
 * Turns pester's screen text and process status into values that the tests can compare. The
 * introductions are read by collecting the numbers that follow a label at a line start, then
 * assigning the ppids by value. Both waits poll process_state every 20 ms and return false once
 * the deadline has passed.
 */
#include "pester.h"

#include <unistd.h>

#include <thread>
#include <vector>

namespace demo {

namespace {

// The number right after `label`, at each place where it starts a line.
std::vector<pid_t> numbers_after(const std::string &screen, const std::string &label)
{
    std::vector<pid_t> numbers;
    for (size_t at = screen.find(label); at != std::string::npos; at = screen.find(label, at + 1)) {
        if (at != 0 && screen[at - 1] != '\n') continue;
        // stoi stops at the first non-digit, so the rest of the screen does no harm.
        numbers.push_back(std::stoi(screen.substr(at + label.size())));
    }
    return numbers;
}

}  // namespace

Family family_of(const std::string &screen)
{
    Family family;
    auto child = numbers_after(screen, "Je suis le fils : pid : ");
    auto parent = numbers_after(screen, "Je suis le père : pid : ");
    if (!child.empty()) family.child = child.front();
    if (!parent.empty()) family.parent = parent.front();
    for (pid_t value : numbers_after(screen, "ppid : ")) {
        if (value == family.parent)
            family.child_ppid = value;
        else
            family.parent_ppid = value;
    }
    return family;
}

std::string repeat(const std::string &text, size_t times)
{
    std::string all;
    for (size_t i = 0; i < times; ++i)
        all += text;
    return all;
}

bool wait_for_state(pid_t pid, char state, Duration deadline)
{
    auto until = Clock::now() + deadline;
    while (process_state(pid) != state) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Gone, or dead and waiting to be reaped by whoever adopted it.
bool wait_until_gone(pid_t pid, Duration deadline)
{
    auto until = Clock::now() + deadline;
    while (true) {
        char state = process_state(pid);
        // A zombie keeps its process entry until reaped, so waiting for '\0' alone could time out.
        if (state == '\0' || state == 'Z' || state == 'X') return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
}

long voluntary_switches(pid_t pid)
{
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    // The nonvoluntary line contains this key too, but Linux prints the voluntary one first, so
    // find stops at the right count.
    auto at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}

}  // namespace demo
