/* pester.cpp

   A parent and its child, and signals from one to the other.

   Usage: pester

   After the fork each process introduces itself with its own pid and its
   parent's. The child sends SIGINT to its parent once a second, 100 times;
   the parent's handler answers each one with a message instead of dying.
   Neither ends by itself: stop them with the quit key (Ctrl+\), which the
   terminal sends to both. Ctrl+C reaches both too: the child dies of it,
   the parent answers it.
*/
#include <unistd.h>
#include <csignal>
#include <cstdio>

#if __has_include(<sys/pidfd.h>)
/* glibc 2.36's <sys/pidfd.h> lacks the extern "C" guards of the other C
   headers: without them, C++ would look for the functions under mangled
   names and the link would fail. */
extern "C" {
#include <sys/pidfd.h>
}
#else
/* Before glibc 2.36 the C library has no wrappers: the kernel's calls are
   reached by number, the same calls with the same results. */
#include <sys/syscall.h>
#define pidfd_open(pid, flags) static_cast<int>(syscall(SYS_pidfd_open, (pid), (flags)))
#define pidfd_send_signal(pidfd, sig, info, flags) \
    syscall(SYS_pidfd_send_signal, (pidfd), (sig), (info), (flags))
#endif

/* Calling puts from a handler is safe here only because main makes no stdio
   call once SIGINT is unblocked: the handler runs either on return from the
   sigprocmask that unblocks it (for a SIGINT that came while it was
   blocked) or in the pause() loop, and interrupts no stdio call either way. */
static void repSIGINT(int)
{
    puts("\nJ'ignore le signal SIGINT (<Ctrl + \\C>)");
}

int main()
{
    /* Noted before the fork: in the child this names the parent to signal,
       and tells whether that parent is still there. */
    pid_t pere = getpid();

    /* The child may signal before the parent has installed its handler, and
       SIGINT's default action would kill the parent. Blocked, a SIGINT waits
       until the parent is ready. The child inherits the mask. */
    sigset_t masque;
    sigemptyset(&masque);
    sigaddset(&masque, SIGINT);
    sigprocmask(SIG_BLOCK, &masque, nullptr);

    /* Nothing has been printed yet, so the child inherits an empty stdio
       buffer and no line is ever written twice. */
    pid_t pid = fork();
    if (pid == -1) {
        /* No handler on this path: a SIGINT ends the process. */
        puts("ERREUR FORK");
        sigprocmask(SIG_UNBLOCK, &masque, nullptr);
        for (;;)
            pause();
    }

    if (pid == 0) {
        /* The child installs no handler: SIGINT keeps the action it was
           started with, normally the default, so Ctrl+C ends it. */
        sigprocmask(SIG_UNBLOCK, &masque, nullptr);

        /* A pid is only a number: once the parent has died and been reaped,
           the kernel may give it to a new process, which a kill() between
           the check below and the signal would hit. A pidfd names one
           process and never another. Taken now, and then checked against
           getppid() in the loop, it names the parent. Before Linux 5.3
           there is no pidfd_open, and kill() must do. */
        int pidfd = pidfd_open(pere, 0);
        printf("Je suis le fils : ");
        printf("pid : %d\n", getpid());
        printf("ppid : %d\n", getppid());

        /* Once the parent has gone, the child is adopted by another process
           and getppid() changes: it must not signal whoever owns the old pid
           now, or its new parent. */
        for (int nombre = 0; nombre < 100 && getppid() == pere; ++nombre) {
            if (pidfd != -1)
                pidfd_send_signal(pidfd, SIGINT, nullptr, 0);
            else
                kill(pere, SIGINT);
            sleep(1);
        }
        for (;;)
            pause();
    }

    printf("Je suis le père : ");
    printf("pid : %d\n", getpid());
    printf("ppid : %d\n", getppid());

    /* What signal() gives on Linux, spelled out: the handler stays for every
       later SIGINT, SIGINT is held back while it runs (sa_mask plus the
       signal itself), and interrupted calls restart. */
    struct sigaction action = {};
    action.sa_handler = repSIGINT;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);

    /* A SIGINT that came while blocked is delivered now, to the handler;
       several that came meanwhile count as one. */
    sigprocmask(SIG_UNBLOCK, &masque, nullptr);

    /* pause() sleeps until a signal has been handled; an empty loop would
       keep a processor busy, and C++ lets the compiler assume it ends. */
    for (;;)
        pause();
}
