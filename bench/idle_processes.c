/* Background load for the benchmark: a number of idle processes, kept until input closes.
   It prints how many it started, and ends and reaps them all when its standard input closes, so
   that the benchmark can grow the machine's process count. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
    pid_t* pids = calloc((size_t)(wanted > 0 ? wanted : 1), sizeof(pid_t));
    if (pids == NULL) {
        return 1;
    }
    const pid_t self = getpid();
    long started = 0;
    for (; started < wanted; ++started) {
        const pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            break;
        }
        if (pid == 0) {
            /* Should this helper die unexpectedly, its idle processes go with it. */
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self) {
                _exit(0);
            }
            close(0);
            close(1);
            for (;;) {
                pause();
            }
        }
        pids[started] = pid;
    }
    printf("%ld\n", started);
    fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0 || errno == EINTR) {
        errno = 0;
    }
    for (long i = 0; i < started; ++i) {
        kill(pids[i], SIGKILL);
    }
    for (long i = 0; i < started; ++i) {
        waitpid(pids[i], NULL, 0);
    }
    return started == wanted ? 0 : 1;
}
