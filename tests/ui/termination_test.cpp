// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// SIGTERM, SIGINT and SIGHUP end the program with status 0: through the event loop when it runs,
// and at the exit deadline when a call never returns.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>

#include "child_process.h"
#include "temp_dir.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using test::capturingOutput;
using test::ChildProcess;
using test::commandLine;
using test::exitedWith;

const std::string kProbe = TERMINATION_PROBE_PATH;

TEST(TerminationSignals, EndTheEventLoopInOrder) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ChildProcess probe(commandLine(kProbe, {"loop"}), capturingOutput());
        ASSERT_EQ(probe.readLine(20s), "ready");
        ASSERT_TRUE(probe.signal(sig));
        EXPECT_EQ(probe.readLine(20s), "quit") << "signal " << sig << ": the loop did not end";
        EXPECT_EQ(probe.wait(20s), exitedWith(0)) << "signal " << sig;
    }
}

TEST(TerminationSignals, EndTheProgramEvenWhenACallNeverReturns) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const int signals : {1, 2}) {  // once: at the deadline; twice: at the second
        ChildProcess probe(commandLine(kProbe, {"block", fifo}), capturingOutput());
        ASSERT_EQ(probe.readLine(20s), "ready");
        for (int i = 0; i < signals; ++i) {
            ASSERT_TRUE(probe.signal(SIGTERM));
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(probe.wait(30s), exitedWith(0)) << signals << " signal(s): still blocked";
    }
}

}  // namespace
}  // namespace kelvaro
