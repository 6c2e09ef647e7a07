/* The least a sampler must do to sum the private memory of a target and its direct children:
   the limit the tool's own sample is measured against. */
#ifndef QUORVEL_BENCH_MINIMAL_SAMPLER_H
#define QUORVEL_BENCH_MINIMAL_SAMPLER_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { minimalMostFiles = 4096, minimalSlots = 8192 };

/* One family's kept files: every thread's children list, and each process's statm in a table
   hashed on the id. */
struct MinimalSampler {
    pid_t target;
    long pageSize;
    int lists[minimalMostFiles];
    int listCount;
    pid_t ids[minimalSlots]; /* 0: a free slot */
    int statm[minimalSlots];
    int fileCount;
};

/* Opens the children list of every thread the target has now. 0, or -1. */
int minimalOpen(struct MinimalSampler* sampler, pid_t target);

/* One sample: each kept list read once, each listed child's statm (opened at first sight, then
   kept) read once, plus the target's. Nothing else: no second read of a list, no listing of the
   threads, no swap check, no adopted children, no fallback. Returns the total in bytes. */
uint64_t minimalSample(struct MinimalSampler* sampler);

void minimalClose(struct MinimalSampler* sampler);

#ifdef __cplusplus
}
#endif

#endif
