// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The program's handling of termination signals, on its own:
//   termination_probe loop          runs the event loop; prints "quit" once the loop has ended
//   termination_probe block <fifo>  blocks for good in the open of a FIFO nobody writes to
// Prints "ready" once the handlers are in place.
#include <cstdio>
#include <string>

#include <QCoreApplication>

#include <fcntl.h>

#include "termination_signals.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    kelvaro::quitOnTerminationSignals(&app);
    std::printf("ready\n");
    std::fflush(stdout);
    if (mode == "block" && argc == 3) {
        ::open(argv[2], O_RDONLY);  // a blocking open: what a FIFO at a lock path once did
        return 1;
    }
    QCoreApplication::exec();
    std::printf("quit\n");
    std::fflush(stdout);
    return 0;
}
