// The facts of signals and processes that timeline must read from strace's
// record, one per scene: signal_facts SCENE. Each ends by itself in well
// under a second and leaves no process behind.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t usr2 = 0;

void handler(int signal)
{
    if (signal == SIGUSR2) usr2 = 1;
}

void handle(int signal, int flags = 0)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

void mask(int how, std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals)
        sigaddset(&set, signal);
    sigprocmask(how, &set, nullptr);
}

void pause_for(int milliseconds)
{
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

pid_t child(int status, int milliseconds = 0)
{
    pid_t pid = fork();
    if (pid == 0) {
        pause_for(milliseconds);
        _exit(status);
    }
    return pid;
}

// SIGRTMIN and SIGRTMAX sent twice each while blocked: four deliveries.
int real_time()
{
    handle(SIGRTMIN);
    handle(SIGRTMAX);
    mask(SIG_BLOCK, {SIGRTMIN, SIGRTMAX});
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        for (int signal : {SIGRTMAX, SIGRTMAX, SIGRTMIN, SIGRTMIN})
            kill(parent, signal);
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    mask(SIG_UNBLOCK, {SIGRTMIN, SIGRTMAX});
    return 0;
}

// No zombie: the kernel reaps the child as it ends, and the wait that
// blocks until then reaps nothing.
int no_zombie(bool ignore)
{
    if (ignore)
        std::signal(SIGCHLD, SIG_IGN);
    else
        handle(SIGCHLD, SA_NOCLDWAIT);
    child(1, 50);
    return wait(nullptr) == -1 ? 0 : 1;
}

int stop_and_go()
{
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(1);
    }
    int status = 0;
    kill(pid, SIGSTOP);
    waitpid(pid, &status, WUNTRACED);
    kill(pid, SIGCONT);
    waitpid(pid, &status, WCONTINUED);
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    return 0;
}

// Waits that never block: polls, and a child already ended.
int no_waiting()
{
    pid_t pid = child(7, 30);
    while (waitpid(pid, nullptr, WNOHANG) == 0)
        pause_for(5);
    pid = child(8);
    pause_for(50);
    waitpid(pid, nullptr, 0);
    return 0;
}

int broken_pipe()
{
    int fds[2];
    if (pipe(fds) != 0) return 1;
    close(fds[0]);
    return write(fds[1], "x", 1) == 1 ? 0 : 1;
}

void *take_usr1(void *)
{
    mask(SIG_UNBLOCK, {SIGUSR1});
    // Until SIGUSR2 comes, as SIGUSR1 cuts a sleep short.
    for (int i = 0; i < 1000 && !usr2; ++i)
        pause_for(1);
    return nullptr;
}

// SIGUSR1, blocked in the main thread, to the process: the thread that lets
// it in takes it. Then SIGUSR2 to that thread alone.
int threads()
{
    handle(SIGUSR1);
    handle(SIGUSR2);
    mask(SIG_BLOCK, {SIGUSR1});
    pthread_t thread;
    if (pthread_create(&thread, nullptr, take_usr1, nullptr) != 0) return 1;
    pause_for(30);
    kill(getpid(), SIGUSR1);
    pause_for(30);
    pthread_kill(thread, SIGUSR2);
    pthread_join(thread, nullptr);
    return 0;
}

// The handler runs once: the second SIGUSR1 ends the process.
int reset_hand()
{
    handle(SIGUSR1, SA_RESETHAND);
    kill(getpid(), SIGUSR1);
    kill(getpid(), SIGUSR1);
    return 1;
}

// exec puts back the default action of a handled signal, not of an ignored one.
int exec_resets(const char *self)
{
    handle(SIGUSR1);
    std::signal(SIGUSR2, SIG_IGN);
    execl(self, self, "after-exec", nullptr);
    return 1;
}

int after_exec()
{
    kill(getpid(), SIGUSR2);
    kill(getpid(), SIGUSR1);
    return 1;
}

// Every signal it may block, blocked and unblocked by the program itself,
// around a fork: its own blocks are drawn, the C library's are not.
int block_all()
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    waitpid(child(0), nullptr, 0);
    return 0;
}

void no_core()
{
    struct rlimit none {};
    setrlimit(RLIMIT_CORE, &none);
}

// A read of a page that may not be read: the kernel's SIGSEGV.
int bad_access()
{
    no_core();
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 1;
    return *static_cast<volatile char *>(page);
}

// A file grown past its limit: a short write, then EFBIG and the kernel's SIGXFSZ.
int file_too_big()
{
    no_core();
    std::FILE *file = std::tmpfile();
    if (!file) return 1;
    struct rlimit limit = {10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    for (int i = 0; i < 2; ++i)
        if (write(fileno(file), "twenty bytes, twenty", 20) < 0) return 1;
    return 1;
}

// Lines written in pieces, one cut by a write, the last with no line feed.
int writes()
{
    for (const char *piece : {"one\ntw", "o\n", "three, no line feed"})
        if (write(1, piece, std::strlen(piece)) < 0) return 1;
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    std::string scene = argc > 1 ? argv[1] : "";
    if (scene == "real-time") return real_time();
    if (scene == "ignored") return no_zombie(true);
    if (scene == "nocldwait") return no_zombie(false);
    if (scene == "stop") return stop_and_go();
    if (scene == "no-waiting") return no_waiting();
    if (scene == "pipe") return broken_pipe();
    if (scene == "threads") return threads();
    if (scene == "resethand") return reset_hand();
    if (scene == "exec") return exec_resets(argv[0]);
    if (scene == "after-exec") return after_exec();
    if (scene == "block-all") return block_all();
    if (scene == "writes") return writes();
    if (scene == "segv") return bad_access();
    if (scene == "xfsz") return file_too_big();
    std::fputs("usage: signal_facts SCENE\n", stderr);
    return 2;
}
