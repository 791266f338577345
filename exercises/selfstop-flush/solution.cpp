/* selfstop.cpp

   A process that kills itself with a signal it cannot catch.

   Usage: selfstop

   Announces itself, waits three seconds, announces its end and sends
   SIGKILL to its own pid. The shell sees it killed by signal 9. Both
   messages are written out before it dies, wherever stdout goes.
*/
#include <unistd.h>
#include <csignal>
#include <cstdio>

int main()
{
    puts("\nJe commence et j'attends 3 secondes...");
    sleep(3);
    printf("\n... puis je me suicide par kill - %d - \n", getpid());

    /* SIGKILL cannot be caught or ignored, and a signal a process sends to
       itself is delivered before kill returns: nothing below runs, not even
       exit's flush of stdout. Redirected to a file or a pipe, both
       messages would still be in the buffer, and lost; pushed out now,
       they are already in the file or the pipe when the process dies. */
    fflush(stdout);
    kill(getpid(), SIGKILL);

    puts("\n... je suis mort");
    return 0;
}
