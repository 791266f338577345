// Preloaded into one program under test: makes one named call fail.
//
//   LD_PRELOAD=libfault.so DEMO_FAULT=mmap:ENOMEM tally -use
//
// Every call of that name made through the dynamic linker fails with the
// given errno (a name such as ENOMEM, or a number); all others pass through.
//
//   DEMO_FAULT=shm_open:raced
//
// plays instead a concurrent run that wins the race to create the object:
// just before an exclusive create (O_CREAT|O_EXCL), it creates the object
// itself and leaves in it the record {41, 0} (counter 41, the Epoch), so
// that the create finds the object there and fails with EEXIST.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Name {
    const char *text;
    int value;
};

constexpr Name errno_names[] = {
    {"EACCES", EACCES}, {"EAGAIN", EAGAIN}, {"EBADF", EBADF},   {"EFBIG", EFBIG},
    {"EINTR", EINTR},   {"EINVAL", EINVAL}, {"EIO", EIO},       {"EMFILE", EMFILE},
    {"ENFILE", ENFILE}, {"ENOLCK", ENOLCK}, {"ENOMEM", ENOMEM}, {"ENOSPC", ENOSPC},
    {"ENOSYS", ENOSYS}, {"EPERM", EPERM},   {"EROFS", EROFS},
};

// The errno to fail `call` with, or 0 to let it through.
int injected(const char *call)
{
    const char *fault = std::getenv("DEMO_FAULT");
    if (fault == nullptr) return 0;
    const char *colon = std::strchr(fault, ':');
    size_t length = std::strlen(call);
    if (colon == nullptr || static_cast<size_t>(colon - fault) != length ||
        std::strncmp(fault, call, length) != 0)
        return 0;
    const char *code = colon + 1;
    for (const Name &name : errno_names) {
        if (std::strcmp(code, name.text) == 0) return name.value;
    }
    return static_cast<int>(std::strtol(code, nullptr, 10));
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Fails as `call` when asked to, else calls the real `symbol`.
template <typename Result, typename... Args>
Result fail_or_call(const char *call, const char *symbol, Result failure, Args... args)
{
    if (int e = injected(call)) {
        errno = e;
        return failure;
    }
    return next<Result (*)(Args...)>(symbol)(args...);
}

// MAP_FAILED, spelled out: <sys/mman.h> would clash with the definitions below.
void *const map_failed = reinterpret_cast<void *>(-1);  // NOLINT(performance-no-int-to-ptr)

}  // namespace

extern "C" {

int shm_open(const char *name, int flags, mode_t mode)
{
    const char *fault = std::getenv("DEMO_FAULT");
    if (fault != nullptr && std::strcmp(fault, "shm_open:raced") == 0 && (flags & O_CREAT) != 0 &&
        (flags & O_EXCL) != 0) {
        int fd = next<int (*)(const char *, int, mode_t)>("shm_open")(name, flags | O_RDWR, mode);
        if (fd != -1) {
            const int32_t record[2] = {41, 0};
            if (next<ssize_t (*)(int, const void *, size_t)>("write")(fd, record, sizeof record) !=
                sizeof record)
                std::abort();
            next<int (*)(int)>("close")(fd);
        }
        return next<int (*)(const char *, int, mode_t)>("shm_open")(name, flags, mode);
    }
    return fail_or_call("shm_open", "shm_open", -1, name, flags, mode);
}

int ftruncate(int fd, off_t length)
{
    return fail_or_call("ftruncate", "ftruncate", -1, fd, length);
}

int ftruncate64(int fd, off_t length)
{
    return fail_or_call("ftruncate", "ftruncate64", -1, fd, length);
}

void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    return fail_or_call("mmap", "mmap", map_failed, address, length, prot, flags, fd, offset);
}

void *mmap64(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    return fail_or_call("mmap", "mmap64", map_failed, address, length, prot, flags, fd, offset);
}

int flock(int fd, int operation)
{
    return fail_or_call("flock", "flock", -1, fd, operation);
}

pid_t fork()
{
    return fail_or_call<pid_t>("fork", "fork", -1);
}

int system(const char *command)
{
    return fail_or_call("system", "system", -1, command);
}

int pidfd_open(pid_t pid, unsigned int flags)
{
    return fail_or_call("pidfd_open", "pidfd_open", -1, pid, flags);
}

}  // extern "C"
