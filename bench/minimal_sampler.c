/* The least a sampler must do to sum the private memory of a target and its direct children,
   through files kept open: the limit of the benchmark. Built into the in-process benchmark, and
   on its own (MINIMAL_SAMPLER_MAIN) as a program that launches a family and samples it like the
   tool: quorvel_bench_minimal INTERVAL_MS SAMPLES PROGRAM ARGS... */
#include "minimal_sampler.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The kernel keeps a children list per thread, naming the children that thread started, so one
   process can need many of these files. */
static int openList(long process, long thread) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/task/%ld/children", process, thread);
    return open(path, O_RDONLY | O_CLOEXEC);
}

static int openStatm(long process) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/statm", process);
    return open(path, O_RDONLY | O_CLOEXEC);
}

/* Zeroing the struct marks every table slot free, since id 0 means free. Threads started after
   this call have no list here, so their children are not counted. */
int minimalOpen(struct MinimalSampler* sampler, pid_t target) {
    memset(sampler, 0, sizeof *sampler);
    sampler->target = target;
    sampler->pageSize = sysconf(_SC_PAGESIZE);
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/task", (long)target);
    DIR* tasks = opendir(path);
    if (tasks == NULL) {
        return -1;
    }
    for (struct dirent* entry; (entry = readdir(tasks)) != NULL;) {
        /* Skips "." and "..", and ignores further threads once the array is full. */
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' ||
            sampler->listCount == minimalMostFiles) {
            continue;
        }
        const int fd = openList((long)target, strtol(entry->d_name, NULL, 10));
        if (fd >= 0) {
            sampler->lists[sampler->listCount++] = fd;
        }
    }
    closedir(tasks);
    return 0;
}

/* Looks the id up by linear probing and opens its file on first sight. With 8192 slots, ids 5 and
   8197 both start at slot 5, so the later one takes slot 6. The probe ends because at most 4096
   slots are ever filled, and chains stay whole because slots are freed only in minimalClose. */
static uint64_t readStatm(struct MinimalSampler* sampler, pid_t id) {
    /* The mask equals a remainder only while minimalSlots is a power of two. */
    unsigned slot = (unsigned)id & (minimalSlots - 1);
    while (sampler->ids[slot] != 0 && sampler->ids[slot] != id) {
        slot = (slot + 1) & (minimalSlots - 1);
    }
    int fd = sampler->ids[slot] == id ? sampler->statm[slot] : -1;
    if (fd < 0) {
        fd = openStatm((long)id);
        /* The id is stored only after a successful open, so a process that failed here is tried
           again at the next sample. */
        if (fd < 0 || sampler->fileCount == minimalMostFiles) {
            if (fd >= 0) {
                close(fd);
            }
            return 0;
        }
        sampler->ids[slot] = id;
        sampler->statm[slot] = fd;
        ++sampler->fileCount;
    }
    char text[128];
    /* Reading at offset 0 gets fresh figures from the kept file without a seek or a reopen. */
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    char* end = NULL;
    /* The first field, total size, is parsed only to step past it. "2500 600 150" with 4096-byte
       pages gives (600 - 150) * 4096 = 1843200 bytes. */
    strtoull(text, &end, 10);
    const unsigned long long resident = strtoull(end, &end, 10);
    const unsigned long long shared = strtoull(end, &end, 10);
    return (uint64_t)(resident - shared) * (uint64_t)sampler->pageSize;
}

uint64_t minimalSample(struct MinimalSampler* sampler) {
    uint64_t total = readStatm(sampler, sampler->target);
    char list[32768];
    for (int i = 0; i < sampler->listCount; ++i) {
        /* The kernel hands a children list over a page at a time: read to its end, which a
           read shorter than asked and than a page less one entry has reached. */
        size_t size = 0;
        for (;;) {
            const size_t want = sizeof list - 1 - size;
            const ssize_t n = pread(sampler->lists[i], list + size, want, (off_t)size);
            if (n <= 0) {
                break;
            }
            size += (size_t)n;
            /* A read of 1000 bytes ends the list, while 4090 may be just a full page, so another
               read follows. Once the buffer is full, want is 0 and the read returns 0, which also
               ends the loop. */
            if ((size_t)n < want && n < 4096 - 16) {
                break;
            }
        }
        list[size] = '\0';
        for (char* p = list; *p != '\0';) {
            char* end = NULL;
            const long id = strtol(p, &end, 10);
            /* After the last id only a blank may remain: strtol finds no digits and leaves end at
               p. */
            if (end == p) {
                break;
            }
            total += readStatm(sampler, (pid_t)id);
            p = end;
        }
    }
    return total;
}

/* Clearing the ids and counts makes a second call close nothing. */
void minimalClose(struct MinimalSampler* sampler) {
    for (int i = 0; i < sampler->listCount; ++i) {
        close(sampler->lists[i]);
    }
    for (int slot = 0; slot < minimalSlots; ++slot) {
        if (sampler->ids[slot] != 0) {
            close(sampler->statm[slot]);
            sampler->ids[slot] = 0;
        }
    }
    sampler->listCount = 0;
    sampler->fileCount = 0;
}

#ifdef MINIMAL_SAMPLER_MAIN
#include <spawn.h>
#include <time.h>

extern char** environ;

static void pauseMilliseconds(long milliseconds) {
    /* The sleep is relative, so an interrupted call writes the time left back into pause and the
       loop resumes from there. 2500 ms becomes 2 s and 500000000 ns. */
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) != 0) {
    }
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s INTERVAL_MS SAMPLES PROGRAM ARGS...\n", argv[0]);
        return 2;
    }
    const long interval = strtol(argv[1], NULL, 10);
    const long samples = strtol(argv[2], NULL, 10);
    pid_t target = 0;
    if (posix_spawnp(&target, argv[3], NULL, NULL, argv + 3, environ) != 0) {
        return 1;
    }
    printf("Created process with id: %ld\n", (long)target);
    fflush(stdout);
    pauseMilliseconds(2000); /* the tool's settling pause */
    /* Static, as the struct's arrays take about 80 KiB. */
    static struct MinimalSampler sampler;
    if (minimalOpen(&sampler, target) != 0) {
        return 1;
    }
    for (long i = 0; i < samples; ++i) {
        /* Pauses fall only between samples, so 5 samples take 4 pauses. */
        if (i > 0) {
            pauseMilliseconds(interval);
        }
        printf("%llu\n", (unsigned long long)minimalSample(&sampler));
        fflush(stdout);
    }
    minimalClose(&sampler);
    return 0;
}
#endif
