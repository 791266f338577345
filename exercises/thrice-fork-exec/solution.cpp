/* thrice.cpp

   Running a shell command, three times.

   Usage: thrice 'command'

   Hands the command to /bin/sh three times, as system() would but by hand:
   fork, exec of "sh -c command" in the child, waitpid in the parent. A
   separator line follows each run. The command's own results do not
   matter: thrice ends with status 0.
*/
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fputs("thrice : argc == 2 non verifie (usage : thrice 'commande')\n", stderr);
        return EXIT_FAILURE;
    }

    /* While the command runs, Ctrl+C and Ctrl+\ must end it and not
       thrice: the terminal sends them to the whole foreground group, the
       parent included. So the parent ignores both while it waits, as
       system() does, and the child puts back what it found before exec:
       an ignored signal stays ignored across exec, and the command would
       no longer stop at Ctrl+C. */
    struct sigaction ignorer = {};
    ignorer.sa_handler = SIG_IGN;
    sigemptyset(&ignorer.sa_mask);

    for (int tour = 1; tour <= 3; ++tour) {
        struct sigaction ancien_int = {};
        struct sigaction ancien_quit = {};
        sigaction(SIGINT, &ignorer, &ancien_int);
        sigaction(SIGQUIT, &ignorer, &ancien_quit);

        /* The child gets a copy of stdout's buffer, but exec drops it and
           _exit never writes it: no line is written twice. */
        pid_t pid = fork();
        if (pid == -1) {
            perror("fork");
        } else if (pid == 0) {
            sigaction(SIGINT, &ancien_int, nullptr);
            sigaction(SIGQUIT, &ancien_quit, nullptr);
            execl("/bin/sh", "sh", "-c", argv[1], static_cast<char *>(nullptr));
            /* 127, as system() and the shell say of a command not run. */
            _exit(127);
        } else {
            /* A handled signal may cut the wait short (EINTR). The status,
               as system() returns it, is not used. */
            int statut = 0;
            while (waitpid(pid, &statut, 0) == -1 && errno == EINTR) {
            }
        }

        sigaction(SIGINT, &ancien_int, nullptr);
        sigaction(SIGQUIT, &ancien_quit, nullptr);
        /* Redirected, this line stays in the buffer while the commands write
           straight to the file: the separators come out after them. */
        puts(" ... Au suivant ...");
    }

    if (fflush(stdout) == EOF || ferror(stdout)) {
        perror("fflush");
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
