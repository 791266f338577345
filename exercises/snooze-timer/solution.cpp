/* snooze.cpp

   A one-shot POSIX timer, in place of the alarm.

   Usage: snooze seconds

   Announces that it goes to sleep, arms a timer that raises SIGALRM
   after the given number of seconds, and waits. SIGALRM's handler announces the signal and ends the
   process with status 0. "0", or a word that does not start with a number,
   arms no alarm: the process waits until another signal ends it.
*/
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

/* printf and exit are not async-signal-safe. They are safe here only
   because main keeps SIGALRM blocked everywhere but in sigsuspend(), which
   never touches stdio: the handler cannot run anywhere else, whoever sends
   the signal. exit, not _exit: it flushes what is still in stdout's buffer,
   so the messages survive a redirection. */
static void rep_SIGALRM(int)
{
    printf("\n*** Processus %d : Signal SIGALRM recu\n\n", getpid());
    if (fflush(stdout) == EOF || ferror(stdout)) {
        perror("fflush");
        exit(EXIT_FAILURE);
    }
    exit(EXIT_SUCCESS);
}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fputs("snooze : argc == 2 non verifie (usage : snooze secondes)\n", stderr);
        return EXIT_FAILURE;
    }

    /* A SIGALRM need not be our own alarm's: kill -ALRM, or a timer that
       whoever started us left armed (timers survive exec). Blocked from
       here on, it waits until main is ready for it, instead of running the
       handler's printf inside main's own. The mask on entry is inherited
       too, and may already block SIGALRM: the wait below unblocks it. */
    sigset_t alarme;
    sigset_t attente;
    sigemptyset(&alarme);
    sigaddset(&alarme, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarme, &attente);
    sigdelset(&attente, SIGALRM);

    /* The handler goes in before the alarm is armed, as it must wherever
       SIGALRM is not blocked: an alarm that fired first would meet the
       default action, which kills the process. */
    struct sigaction action = {};
    action.sa_handler = rep_SIGALRM;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);

    printf("\n*** Processus %d : Je m' endors ......\n", getpid());

    /* timer_create makes a timer of the process's own, apart from the one
       alarm() and setitimer share; SIGEV_SIGNAL asks for SIGALRM when it
       expires, as alarm() would. */
    struct sigevent evenement = {};
    evenement.sigev_notify = SIGEV_SIGNAL;
    evenement.sigev_signo = SIGALRM;
    timer_t minuterie = {};
    if (timer_create(CLOCK_MONOTONIC, &evenement, &minuterie) != 0) {
        perror("timer_create");
        return EXIT_FAILURE;
    }

    /* atoi's conversion (blanks, a sign, digits, stop at the first other
       character, 0 if none), taken modulo 2^32 as alarm takes it: "-1" is
       136 years away, "4294967297" is 1 second, "0" and "4294967296" arm
       nothing, as a zero it_value disarms. No it_interval: one shot. */
    struct itimerspec quand = {};
    quand.it_value.tv_sec = static_cast<unsigned>(strtol(argv[1], nullptr, 10));
    timer_settime(minuterie, 0, &quand, nullptr);

    /* sigsuspend() sleeps with the entry mask less SIGALRM: the one place
       where the handler can run. It returns only after a handler returns,
       and this one never does; the loop keeps the wait endless all the
       same. An empty loop would keep a processor busy, and C++ lets the
       compiler assume it ends. */
    for (;;)
        sigsuspend(&attente);
}
