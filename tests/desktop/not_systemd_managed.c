// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Preloaded into GNOME Shell in the Wayland test session. Started by hand, the shell is in no
// systemd user unit, yet without /sys/fs/cgroup (a chroot) libsystemd answers that lookup with an
// error the shell takes for a broken systemd, and it then fails to bring up Xwayland. This gives
// the answer of a session that systemd does not manage: Xwayland from the start, its services
// left to the session.
#include <errno.h>

int sd_pid_get_user_unit(int pid, char** unit);

int sd_pid_get_user_unit(int pid, char** unit) {
    (void)pid;
    (void)unit;
    return -ENODATA;
}
