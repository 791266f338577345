/* laps.cpp

   Three numbered laps of a main loop.

   Usage: laps argument

   Writes "MAIN : Tour de boucle nO 1" to 3, each after an empty line. The
   argument must be there, but its value changes nothing.

   The record, the routine and the variables below the check are pieces
   that nothing here puts to work yet: a starting point for exercises.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>

/* A character and how many times to write it. */
struct struct_p {
    int32_t nombre;
    char car;
};

/* Writes p->car p->nombre times; nothing when nombre is 0 or less. */
[[maybe_unused]] static void imprimer(const struct_p *p)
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
    [[maybe_unused]] int valeur = static_cast<int>(strtol(argv[1], nullptr, 10));
    [[maybe_unused]] char tab[3] = {'/', '*', '='};
    [[maybe_unused]] struct_p p;

    for (int tour = 1; tour <= 3; ++tour)
        printf("\nMAIN : Tour de boucle nO %d\n", tour);

    if (fflush(stdout) == EOF || ferror(stdout)) {
        perror("fflush");
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
