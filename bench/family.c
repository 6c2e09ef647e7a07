/* A benchmark target: a process with a given number of idle children holding private memory,
   and optionally of idle threads. It starts the children, each touching KIB_PER_CHILD of private
   memory, and THREADS threads besides its main one, then waits; the children end with it.
   Usage: quorvel_bench_family CHILDREN [KIB_PER_CHILD [THREADS]] */
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

static void holdPrivateMemory(long kibibytes) {
    if (kibibytes <= 0) {
        return;
    }
    const size_t size = (size_t)kibibytes * 1024U;
    void* block = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
        memset(block, 1, size); /* touched, so that it is resident and counted */
    }
}

static void* idle(void* unused) {
    (void)unused;
    for (;;) {
        pause();
    }
    return NULL;
}

int main(int argc, char** argv) {
    const long children = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
    const long kibibytes = argc > 2 ? strtol(argv[2], NULL, 10) : 256;
    const long threads = argc > 3 ? strtol(argv[3], NULL, 10) : 0;
    const pid_t self = getpid();
    for (long i = 0; i < children; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self) {
                _exit(0);
            }
            holdPrivateMemory(kibibytes);
            for (;;) {
                pause();
            }
        }
    }
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 64 * 1024);
    for (long i = 0; i < threads; ++i) {
        pthread_t thread;
        pthread_create(&thread, &small, idle, NULL);
    }
    for (;;) {
        pause();
    }
}
