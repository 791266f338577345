// Preloaded into one program under test: makes one named call fail.
//
//   LD_PRELOAD=libfault.so DEMO_FAULT=mmap:ENOMEM tally -use
//
// Every call of that name made through the dynamic linker fails with the
// given errno (a name such as ENOMEM, or a number); all others pass through.
#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>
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
    {"EPERM", EPERM},   {"EROFS", EROFS},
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

}  // namespace

extern "C" {

int shm_open(const char *name, int flags, mode_t mode)
{
    if (int e = injected("shm_open")) {
        errno = e;
        return -1;
    }
    return next<int (*)(const char *, int, mode_t)>("shm_open")(name, flags, mode);
}

int ftruncate(int fd, off_t length)
{
    if (int e = injected("ftruncate")) {
        errno = e;
        return -1;
    }
    return next<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int ftruncate64(int fd, off_t length)
{
    if (int e = injected("ftruncate")) {
        errno = e;
        return -1;
    }
    return next<int (*)(int, off_t)>("ftruncate64")(fd, length);
}

void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (int e = injected("mmap")) {
        errno = e;
        // MAP_FAILED, spelled out: <sys/mman.h> would clash with these definitions.
        return reinterpret_cast<void *>(-1);  // NOLINT(performance-no-int-to-ptr)
    }
    return next<void *(*)(void *, size_t, int, int, int, off_t)>("mmap")(address, length, prot,
                                                                         flags, fd, offset);
}

void *mmap64(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (int e = injected("mmap")) {
        errno = e;
        // MAP_FAILED, spelled out: <sys/mman.h> would clash with these definitions.
        return reinterpret_cast<void *>(-1);  // NOLINT(performance-no-int-to-ptr)
    }
    return next<void *(*)(void *, size_t, int, int, int, off_t)>("mmap64")(address, length, prot,
                                                                           flags, fd, offset);
}

int flock(int fd, int operation)
{
    if (int e = injected("flock")) {
        errno = e;
        return -1;
    }
    return next<int (*)(int, int)>("flock")(fd, operation);
}

pid_t fork()
{
    if (int e = injected("fork")) {
        errno = e;
        return -1;
    }
    return next<pid_t (*)()>("fork")();
}

}  // extern "C"
