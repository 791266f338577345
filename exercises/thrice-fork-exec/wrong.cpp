/* thrice.cpp

   Running a shell command, three times.

   Usage: thrice 'command'

   Hands the command to /bin/sh three times, as system() would but by hand:
   fork, exec of "sh -c command" in the child, waitpid in the parent. A
   separator line follows each run.

   A likely wrong answer: the parent does not ignore SIGINT and SIGQUIT
   while it waits, so Ctrl+C ends thrice along with the command. The command's own results do not
   matter: thrice ends with status 0.
*/
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fputs("thrice : argc == 2 non verifie (usage : thrice 'commande')\n", stderr);
        return EXIT_FAILURE;
    }

    for (int tour = 1; tour <= 3; ++tour) {
        /* The child gets a copy of stdout's buffer, but exec drops it and
           _exit never writes it: no line is written twice. */
        pid_t pid = fork();
        if (pid == -1) {
            perror("fork");
        } else if (pid == 0) {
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
