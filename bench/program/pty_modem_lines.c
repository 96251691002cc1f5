// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// LD_PRELOAD helper for comparison runs: a pseudo-terminal has no modem lines, so the kernel
// refuses TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC on it with ENOTTY. Qt 5's QSerialPort reports that
// as an error and CuteCom closes the port at once, so it would never read the simulator's pty.
// On a pty slave only, those four requests are answered from a remembered set of lines, as a
// USB adapter without handshake wires would; every other call goes to the real ioctl untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int modemLines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;

static int isPtySlave(int fd) {
    struct stat st;
    // Unix98 pty slaves use character majors 136 to 143.
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

int ioctl(int fd, unsigned long request, ...) {
    static ioctl_fn real;
    if (!real) real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const int rc = real(fd, request, arg);
    if (rc == 0 || errno != ENOTTY || !arg) return rc;
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC) return rc;
    if (!isPtySlave(fd)) return rc;
    int* bits = (int*)arg;
    switch (request) {
        case TIOCMGET: *bits = modemLines; break;
        case TIOCMSET: modemLines = *bits; break;
        case TIOCMBIS: modemLines |= *bits; break;
        default: modemLines &= ~*bits; break;
    }
    errno = 0;
    return 0;
}
