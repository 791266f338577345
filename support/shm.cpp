#include "shm.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>
#include <cerrno>
#include <cstring>

#include "process.h"

namespace demo {

namespace {

bool entered = false;

std::string why(const std::string &step)
{
    return step + ": " + std::strerror(errno);
}

std::optional<std::string> enter();

}  // namespace

std::optional<std::string> enter_private_shm()
{
    if (entered) return std::nullopt;
    // Tried once: a second try, made later from a process with more
    // threads, would fail for that reason alone (EINVAL) and hide the first.
    static std::optional<std::string> failed;
    if (failed) return failed;
    failed = enter();
    return failed;
}

namespace {

std::optional<std::string> enter()
{
    struct stat before {};
    if (stat("/dev/shm", &before) != 0) return why("stat /dev/shm");

    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return why("unshare(CLONE_NEWNS)");
    } else {
        // An ordinary user may mount only inside a user namespace of its own.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return why("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
        try {
            write_file("/proc/self/setgroups", "deny");
            write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
    }
    // Mounts made here must not propagate back to the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return why("make / private");
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=1m") != 0)
        return why("mount tmpfs on /dev/shm");

    struct stat after {};
    struct statfs fs {};
    if (stat("/dev/shm", &after) != 0 || statfs("/dev/shm", &fs) != 0)
        return why("stat the new /dev/shm");
    if (after.st_dev == before.st_dev || fs.f_type != TMPFS_MAGIC)
        return std::string("the new /dev/shm is not a fresh tmpfs");
    entered = true;
    return std::nullopt;
}

}  // namespace
}  // namespace demo
