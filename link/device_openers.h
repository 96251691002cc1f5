// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The processes that have a serial device open, under any of its names: the open refuses a
// device that another program uses even when that program took no lock at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "device_identity.h"

namespace kelvaro {

inline constexpr std::string_view kProcRoot = "/proc";

struct DeviceOpener {
    pid_t pid = 0;
    std::string command;  // /proc/PID/comm, raw (any byte but NUL), empty when unknown
};

struct OpenerSearch {
    std::vector<DeviceOpener> openers;  // by PID
    // Processes whose descriptors we may not see: another user's, without root. For them the
    // device's own exclusive locks are all there is.
    int processesNotReadable = 0;
};

// Every process but `self` with a descriptor of `device` by sameDevice(), so a by-id link, the
// node itself and another node of a real device all count, another devpts instance's terminal
// of the same number does not. Reads only names and inode data from procRoot: never opens what
// a descriptor leads to, never waits on a network file system, and stops after a bounded number
// of descriptors.
OpenerSearch findDeviceOpeners(const DeviceIdentity& device, pid_t self,
                               const std::string& procRoot = std::string(kProcRoot));

// /proc/PID/comm without its newline, at most 64 bytes; empty when unknown. Raw: any byte but
// NUL may be in it.
std::string processCommand(pid_t pid, const std::string& procRoot = std::string(kProcRoot));

}  // namespace kelvaro
