// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// SIGINT, SIGTERM and SIGHUP ask a tool's main loop to stop after its current step. Should the
// tool not get there (a call that never returns), it ends with status 0 at the exit deadline.
#pragma once

#include <csignal>
#include <initializer_list>

#include "exit_deadline.h"

namespace kelvaro::tools {

inline volatile std::sig_atomic_t g_stopRequested = 0;

inline void requestStop(int) {
    if (!g_stopRequested) kelvaro::startExitDeadline();
    g_stopRequested = 1;
}

inline bool stopRequested() {
    return g_stopRequested != 0;
}

inline void installStopSignals() {
    kelvaro::installExitDeadline();
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a pending stop must cut a sleep or a wait short.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace kelvaro::tools
