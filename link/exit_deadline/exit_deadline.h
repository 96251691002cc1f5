// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The last resort of a termination signal: once asked to end, the process ends with status 0
// within kExitDeadlineSeconds, even when a system call never returns (a blocking open of
// something another user put in a shared directory, a full pipe). Kept with the link, whose
// calls are the ones that meet such files.
#pragma once

#include <csignal>

#include <unistd.h>

namespace kelvaro {

inline constexpr unsigned kExitDeadlineSeconds = 3;

inline void exitAtDeadline(int) {
    ::_exit(0);
}

// Call once at start.
inline void installExitDeadline() {
    struct sigaction action {};
    action.sa_handler = exitAtDeadline;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
}

// Async-signal-safe: for the handler of a termination signal.
inline void startExitDeadline() {
    ::alarm(kExitDeadlineSeconds);
}

}  // namespace kelvaro
