/* thrice.cpp

   Running a shell command, three times.

   Usage: thrice 'command'

   Hands the command to /bin/sh three times through system(), which waits
   for each run, and writes how each run ended and a separator line after
   each. thrice itself ends with status 0.
*/
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fputs("thrice : argc == 2 non verifie (usage : thrice 'commande')\n", stderr);
        return EXIT_FAILURE;
    }

    for (int tour = 1; tour <= 3; ++tour) {
        /* system() forks /bin/sh -c and waits for it. Meanwhile the caller
           ignores SIGINT and SIGQUIT, so Ctrl+C ends the command, not thrice.
           Its result is the shell's wait status, which packs how it ended
           in one int: only the W macros can unpack it. */
        int statut = system(argv[1]);
        /* A likely wrong answer: the wait status printed as it is, as if
           it were the exit code. */
        printf("Fin normale, code %d\n", statut);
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
