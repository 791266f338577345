/* selfstop.cpp

   A process that kills itself with a signal it cannot catch.

   Usage: selfstop

   Announces itself, waits three seconds, announces its end and sends
   SIGKILL to its own pid. The shell sees it killed by signal 9.
*/
#include <unistd.h>
#include <csignal>
#include <cstdio>

int main()
{
    puts("\nJe commence et j'attends 3 secondes...");
    /* A likely wrong answer: the first message is pushed out, but the
       second is printed after this flush and lost with the buffer. */
    fflush(stdout);
    sleep(3);
    printf("\n... puis je me suicide par kill - %d - \n", getpid());

    /* SIGKILL cannot be caught or ignored, and a signal a process sends to
       itself is delivered before kill returns. Nothing below runs, not even
       exit's flush of stdout: at a terminal each line went out as it was
       printed, but redirected to a file or a pipe both messages are still in
       the buffer and are lost. One exception: the init of a pid namespace
       (unshare -pf selfstop, a container's first process) cannot be killed
       from inside it, the kernel discards the signal, and the lines below
       do run. */
    kill(getpid(), SIGKILL);

    puts("\n... je suis mort");
    return 0;
}
