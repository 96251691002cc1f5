// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Whether the tests run under user-mode emulation (qemu-user, as a cross build runs the tests of
// another architecture). There a process's own /proc/self/exe names the program, but another
// process's /proc/PID/exe names the emulator:
//
//   if (test::underUserModeEmulation()) GTEST_SKIP() << test::kOthersExecutableUnderEmulation;
#pragma once

#include <unistd.h>

#include <string>

#include "child_process.h"
#include "serial_lock.h"

namespace kelvaro::test {

inline constexpr const char* kOthersExecutableUnderEmulation =
    "another process's /proc/PID/exe names the emulator under qemu-user";

// Asks the way the programs do: a fork of this process runs the same executable, so natively its
// /proc/PID/exe names what ours does.
inline bool underUserModeEmulation() {
    static const bool emulated = [] {
        ChildProcess twin([] {
            ::pause();
            return 0;
        });
        if (!twin.started()) return false;
        const std::string ours = executableNameOf(::getpid());
        const std::string twins = executableNameOf(twin.pid());
        return !ours.empty() && !twins.empty() && ours != twins;
    }();
    return emulated;
}

}  // namespace kelvaro::test
