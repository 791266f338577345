/* thrice.cpp

   Running a shell command, three times.

   Usage: thrice 'command'

   Hands the command to /bin/sh three times through system(), which waits
   for each run, and writes a separator line after each. The command's own
   results do not matter. Exit status 0, or 2 if a run could not be started
   or waited for.
*/
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fputs("thrice : argc == 2 non verifie (usage : thrice 'commande')\n", stderr);
        return EXIT_FAILURE;
    }

    bool echec = false;
    for (int tour = 1; tour <= 3; ++tour) {
        /* system() forks /bin/sh -c and waits for it. Meanwhile the caller
           ignores SIGINT and SIGQUIT, so Ctrl+C ends the command, not thrice.
           Whatever the command did is its own business; only -1 is thrice's:
           no shell could be started, or its end could not be collected.
           Some glibc versions (2.36 among them) hide the first: they return
           what a shell exiting with 127 would, as for a command not found. */
        if (system(argv[1]) == -1) {
            perror("system");
            echec = true;
        }
        /* Redirected, this line stays in the buffer while the commands write
           straight to the file: the separators come out after them. */
        puts(" ... Au suivant ...");
    }

    if (fflush(stdout) == EOF || ferror(stdout)) {
        perror("fflush");
        return EXIT_FAILURE;
    }
    return echec ? 2 : EXIT_SUCCESS;
}
