/* Measures one program's run: its CPU time and peak RSS as wait4 reports them, written to a file.
   Usage: quorvel_bench_measure RESULT PROGRAM ARGS... writes "cpu_microseconds peak_rss_kib
   exit_status minor_faults" to RESULT. The kernel counts the pages a launcher held before the
   program replaced it in the program's peak RSS, so this launcher is small and static; run with
   RESULT alone it measures nothing and exits at once, which gives that floor. */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        return 0;
    }
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ);
    if (error != 0) {
        fprintf(stderr, "cannot start %s (%d)\n", argv[2], error);
        return 127;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        return 126;
    }
    const long cpu = (long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                     (long)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    FILE* result = fopen(argv[1], "w");
    if (result == NULL) {
        return 125;
    }
    fprintf(result, "%ld %ld %d %ld\n", cpu, usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_minflt);
    fclose(result);
    return 0;
}
