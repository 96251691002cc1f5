// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// What one sleep and wake-up costs in CPU time on this machine, for reading the CPU figures: a
// program that wakes N times a second cannot use less than N times this. Sleeps 5 ms 400 times
// and reports the process CPU time per cycle, and the cost of a plain system call for contrast.
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static double us(struct timespec a, struct timespec b) {
    return ((double)(b.tv_sec - a.tv_sec) * 1e9 + (double)(b.tv_nsec - a.tv_nsec)) / 1e3;
}

int main(void) {
    struct timespec a, b;
    enum { kCalls = 200000, kSleeps = 400 };
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < kCalls; ++i) syscall(SYS_getppid);
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("system call: %.2f us\n", us(a, b) / kCalls);

    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    for (int i = 0; i < kSleeps; ++i) {
        const struct timespec pause = {0, 5000000};
        nanosleep(&pause, NULL);
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    printf("CPU per sleep and wake-up: %.1f us\n", us(a, b) / kSleeps);
    return 0;
}
