/* tally.cpp

   A counter and a date kept in a named POSIX shared-memory object, which
   outlives the process that wrote them.

   Usage: tally ( -create | -use | -watch )

   "-create" resets the record to (0, now). "-use" shows what the previous
   run left, adds one to the counter, re-dates the record and shows the new
   values. "-watch" shows the counter, and again each time another run
   changes the record, until a signal ends it. The object "demo_mem" is created on first use and
   never removed: it lives in /dev/shm until someone deletes it or the machine restarts.

   Exit status: 0 done, 1 usage, shm_open or fcntl, 2 ftruncate,
   posix_fallocate or a wrong word, 3 mmap, 4 the messages could not be
   written, 5 flock (or the lock did not come within 5 seconds).
*/
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

/* The whole of the object's contents: 8 bytes, native byte order, no header.
   Every run of every version must agree on this layout. */
struct struct_valeurs {
    int32_t valeur; /* the counter */
    uint32_t date;  /* low 32 bits of the seconds since the Epoch */
};
static_assert(sizeof(struct_valeurs) == 8);
static_assert(offsetof(struct_valeurs, valeur) == 0);
static_assert(offsetof(struct_valeurs, date) == 4);

int main(int argc, char *argv[])
{
    /* argv[0] is only a convention: a program can be started with none. */
    const char *nom = argc > 0 ? argv[0] : "tally";

    if (argc != 2) {
        fprintf(stderr, "\nSyntaxe : %s ( -create | -use | -watch )\n\n", nom);
        return 1;
    }

    /* No leading slash: glibc puts the object at /dev/shm/demo_mem either
       way. The object is opened first without O_CREAT: where
       fs.protected_regular is set (Debian sets it to 2), an O_CREAT open of
       an object that another user owns in the sticky /dev/shm fails with
       EACCES, whatever its mode. Only a missing object is created, with
       O_EXCL; if another run created it in between, that one is opened. */
    int fd = shm_open("demo_mem", O_RDWR, 0);
    if (fd == -1 && errno == ENOENT) {
        fd = shm_open("demo_mem", O_CREAT | O_EXCL | O_RDWR, 0777);
        if (fd == -1 && errno == EEXIST) fd = shm_open("demo_mem", O_RDWR, 0);
    }
    if (fd == -1) {
        perror("shm_open");
        return 1;
    }

    /* A descriptor is the lowest free number. If the shell left 0, 1 or 2
       closed, the object would get that number, and the next printf or
       perror would write its text into the object over the record. */
    if (fd <= STDERR_FILENO) {
        int haut = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
        int erreur = errno;
        close(fd);
        if (haut == -1) {
            errno = erreur;
            perror("fcntl");
            return 1;
        }
        fd = haut;
    }

    /* Whatever length the object had, it now has exactly one record: a new
       object is zero-filled, a longer one is cut, a shorter one extended. */
    if (ftruncate(fd, sizeof(struct_valeurs)) != 0) {
        perror("ftruncate");
        return 2;
    }

    /* tmpfs gives a page only at the first store into it, and a store that
       finds /dev/shm full raises SIGBUS. Reserving the record's page now
       turns that into an error that can be reported. posix_fallocate
       returns its error number instead of setting errno. */
    if (int erreur = posix_fallocate(fd, 0, sizeof(struct_valeurs)); erreur != 0) {
        errno = erreur;
        perror("posix_fallocate");
        return 2;
    }

    /* MAP_SHARED: every store goes to the object itself, where the next run
       finds it. A private mapping would keep the changes in this process. */
    void *zone = mmap(nullptr, 100, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (zone == MAP_FAILED) {
        perror("mmap");
        return 3;
    }
    auto *valeurs = static_cast<struct_valeurs *>(zone);

    /* The word is looked at only now: a wrong one still leaves the object
       created and sized, with its record untouched. */
    bool creer = strcmp(argv[1], "-create") == 0;
    bool guetter = strcmp(argv[1], "-watch") == 0;
    if (!creer && !guetter && strcmp(argv[1], "-use") != 0) {
        fprintf(stderr, "\nSyntaxe : %s ( -create | -use | -watch )\n\n", nom);
        return 2;
    }

    /* The mapping is the object itself: another run's store shows here
       as soon as it is made, with no read or message between the two
       processes. Looked at every 10 ms, under a shared lock so that a
       record half-stored is never shown. A change within the same 10 ms
       as another is seen as one. */
    if (guetter) {
        struct_valeurs vu = {};
        for (bool premier = true;; premier = false) {
            flock(fd, LOCK_SH);
            struct_valeurs maintenant = *valeurs;
            flock(fd, LOCK_UN);
            if (premier || maintenant.valeur != vu.valeur || maintenant.date != vu.date) {
                printf("WATCH : valeur = %d\n", maintenant.valeur);
                /* A pipe would keep the line in the buffer. */
                if (fflush(stdout) == EOF) {
                    perror("fflush");
                    return 4;
                }
                vu = maintenant;
            }
            const timespec attente = {0, 10000000};
            nanosleep(&attente, nullptr);
        }
    }

    /* Two runs at once would both read the same old counter and one
       increment would be lost, so each run takes its turn under an
       exclusive lock. flock needs only an open descriptor, so any user who
       can read the object could hold the lock for ever: wait for it at most
       5 seconds (5000 tries, 1 ms apart), then give up. */
    int essais = 0;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || ++essais == 5000) {
            perror("flock");
            return 5;
        }
        const timespec pause_courte = {0, 1000000};
        nanosleep(&pause_courte, nullptr);
    }

    /* Under the lock: read the record, store the new values and keep a copy.
       Nothing is printed here: a write can block for as long as the user
       likes (a terminal paused with Ctrl+S, a full pipe, Ctrl+Z), and every
       other run would wait on the lock all that time. */
    struct_valeurs ancien = *valeurs;
    if (creer) {
        valeurs->valeur = 0;
    } else {
        /* Signed overflow is undefined; the unsigned sum wraps modulo 2^32,
           and C++20 converts it back to the most negative value after the
           largest. */
        valeurs->valeur = static_cast<int32_t>(static_cast<uint32_t>(ancien.valeur) + 1U);
    }
    valeurs->date = static_cast<uint32_t>(time(nullptr));
    struct_valeurs nouveau = *valeurs;

    /* Released by hand: closing the descriptor would not do it, since the
       mapping holds the same open file, and the lock would last until the
       process ends. */
    flock(fd, LOCK_UN);

    /* The mapping stays until the process ends, and the object stays after
       that: nothing here calls shm_unlink. */
    close(fd);

    /* ctime takes a time_t: the 32-bit date is widened without sign. */
    time_t date;
    if (creer) {
        date = nouveau.date;
        printf("\nCREATE : VALEURS en memoire : valeur = %d - date = %s\n", nouveau.valeur,
               ctime(&date));
    } else {
        date = ancien.date;
        printf("\nUSE : ANCIENNES VALEURS en memoire : valeur = %d - date = %s \n", ancien.valeur,
               ctime(&date));
        date = nouveau.date;
        printf("USE : NOUVELLES VALEURS en memoire : valeur = %d - date = %s \n", nouveau.valeur,
               ctime(&date));
    }

    /* The messages are still in stdout's buffer (a file or a pipe is
       block-buffered). Push them out now, so that a full disk or a closed
       stdout is reported instead of lost at exit. */
    if (fflush(stdout) == EOF || ferror(stdout)) {
        perror("fflush");
        return 4;
    }
    return 0;
}
