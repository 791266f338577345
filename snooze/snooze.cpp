/* snooze.cpp

   The one-shot alarm timer.

   Usage: snooze seconds

   Announces that it goes to sleep, arms an alarm for the given number of
   seconds and waits. SIGALRM's handler announces the signal and ends the
   process with status 0. "0", or a word that does not start with a number,
   arms no alarm: the process waits until another signal ends it.
*/
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>

/* printf and exit are not async-signal-safe. They are safe here only
   because the code this handler interrupts is the pause() loop in main,
   which never touches stdio. exit, not _exit: it flushes what is still in
   stdout's buffer, so the messages survive a redirection. */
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

    /* The handler goes in before the alarm is armed: an alarm that fired
       first would find SIGALRM's default action, which kills the process. */
    struct sigaction action = {};
    action.sa_handler = rep_SIGALRM;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);

    printf("\n*** Processus %d : Je m' endors ......\n", getpid());

    /* atoi's conversion (blanks, a sign, digits, stop at the first other
       character, 0 if none), without atoi's undefined result when the number
       does not fit. alarm takes it modulo 2^32: "-1" is 136 years away. */
    alarm(static_cast<unsigned>(strtol(argv[1], nullptr, 10)));

    /* pause() sleeps until a signal has been handled; an empty loop would
       keep a processor busy, and C++ lets the compiler assume it ends. */
    for (;;)
        pause();
}
