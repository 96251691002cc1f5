// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// When two device nodes, or a node and a process's descriptor, are the same device. A real
// serial device (ttyS, ttyUSB, ttyACM) has one number for the whole system, so every node of it
// is it. Pseudo-terminals are numbered afresh in each devpts instance (every container, every
// chroot with its own /dev/pts), so there the number says which terminal only together with
// the instance its node lives on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace kelvaro {

struct DeviceIdentity {
    bool character = false;  // a character device at all
    dev_t number = 0;        // st_rdev
    dev_t filesystem = 0;    // st_dev of the node: for a pseudo-terminal, its devpts instance
};

DeviceIdentity deviceIdentity(const struct stat& st);
DeviceIdentity deviceIdentity(const struct statx& st);

// A Unix98 pseudo-terminal slave (majors 136 to 143). The kernel opens one only through a node
// on devpts, so the node's file system is its instance.
bool isPseudoTerminalNumber(dev_t number);

// Whether a descriptor or node of `other` reaches the device `wanted`.
bool sameDevice(const DeviceIdentity& wanted, const DeviceIdentity& other);

}  // namespace kelvaro
