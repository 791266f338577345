/* laps.cpp

   Three numbered laps of a main loop, each run by a child process.

   Usage: laps number

   For each lap, the parent forks a child, which writes
   "FILS pid : Tour de boucle nO 1" (to 3) after an empty line, then
   number times the lap's character ('/', '*', '='), a line feed, and
   ends; the parent waits for it before the next lap.
*/
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

/* A character and how many times to write it. */
struct struct_p {
    int32_t nombre;
    char car;
};

/* Writes p->car p->nombre times; nothing when nombre is 0 or less. */
static void imprimer(const struct_p *p)
{
    for (int32_t i = 0; i < p->nombre; ++i)
        putchar(p->car);
}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fputs("laps : argc == 2 non verifie (usage : laps argument)\n", stderr);
        return EXIT_FAILURE;
    }

    /* atoi's conversion, without atoi's undefined result when the number
       does not fit an int. */
    int valeur = static_cast<int>(strtol(argv[1], nullptr, 10));
    char tab[3] = {'/', '*', '='};

    /* The parent writes nothing before a fork: a child inherits a copy of
       stdout's buffer, and would write what is in it a second time. */
    for (int tour = 1; tour <= 3; ++tour) {
        pid_t pid = fork();
        if (pid == -1) {
            perror("fork");
            return EXIT_FAILURE;
        }
        if (pid == 0) {
            printf("\nFILS %d : Tour de boucle nO %d\n", getpid(), tour);
            struct_p p = {valeur, tab[tour - 1]};
            imprimer(&p);
            putchar('\n');
            /* The child must not go on round the parent's loop, and its
               buffer must reach a pipe or a file: exit flushes it. */
            if (fflush(stdout) == EOF || ferror(stdout)) {
                perror("fflush");
                exit(EXIT_FAILURE);
            }
            exit(EXIT_SUCCESS);
        }
        /* One child at a time, so that the laps come out in order. */
        int statut = 0;
        if (waitpid(pid, &statut, 0) == -1 || !WIFEXITED(statut) ||
            WEXITSTATUS(statut) != EXIT_SUCCESS)
            return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
