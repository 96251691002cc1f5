// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The serial port on its own, as uego-doctor uses it: no event loop, no timer, reads on demand.
#include "serial_port.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "device_openers.h"
#include "namesake_terminals.h"
#include "pty_pair.h"
#include "temp_dir.h"

namespace kelvaro {
namespace {

using test::NamesakeTerminals;
using test::PtyPair;
using test::TempDir;
using test::TerminalHolder;
using Bytes = std::vector<std::uint8_t>;

// Tests SerialPort opened directly on a pseudo-terminal, with Com1 mapped to its slave and locks
// kept in a temporary directory. One test reads in bounded, non-blocking chunks and follows the
// device being unplugged. The other checks that only a process holding the very same terminal
// keeps the port from opening. bytesOf copies a read span into a vector for comparison, and
// openersOf lists the PIDs that findDeviceOpeners reports for a device path.
Bytes bytesOf(std::span<const std::uint8_t> chunk) {
    return {chunk.begin(), chunk.end()};
}

TEST(SerialPort, ReadsWhatArrivedInBufferSizedChunksAndLetsGoOfALostDevice) {
    PtyPair pty;
    TempDir locks;
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_TRUE(locks.ok());
    // Only Com1 has a device; the other three items are empty.
    SerialPort port(PortMap{pty.slavePath(), "", "", ""});
    port.setComPort(pnCOM1);
    // Caps each read at 4 bytes, so six pending bytes come back as 4 and then 2.
    port.setComPortInBufSize(4);
    // Keeps the lock file out of the system's lock directory.
    port.setLockDirectory(locks.path());

    EXPECT_TRUE(port.read().empty()) << "closed: nothing to read";
    ASSERT_TRUE(port.OpenPort()) << port.lastError();
    // Opening takes a lock file, and the port keeps its path.
    EXPECT_FALSE(port.lockFilePath().empty());
    EXPECT_TRUE(port.read().empty()) << "nothing has arrived, and the read did not block";
    EXPECT_FALSE(port.deviceLost());

    ASSERT_TRUE(pty.write({0x22, 147, 200, 130, 1, 2}));
    // Waits until all six bytes are pending on the slave, so the reads below do not race the
    // write.
    ASSERT_TRUE(pty.waitPending(6));
    EXPECT_EQ(bytesOf(port.read()), (Bytes{0x22, 147, 200, 130})) << "at most ComPortInBufSize bytes";
    EXPECT_EQ(bytesOf(port.read()), (Bytes{1, 2}));
    EXPECT_TRUE(port.read().empty());

    pty.unplug();
    EXPECT_TRUE(port.read().empty());
    EXPECT_TRUE(port.deviceLost());
    EXPECT_TRUE(port.connected()) << "open until ClosePort";
    // The lock file was dropped once the device was lost, before ClosePort.
    EXPECT_TRUE(port.lockFilePath().empty());
    EXPECT_TRUE(std::filesystem::is_empty(locks.path())) << "the lock went with the device";

    port.ClosePort();
    EXPECT_FALSE(port.connected());
    // ClosePort resets the lost flag for the next open.
    EXPECT_FALSE(port.deviceLost());
}

std::vector<pid_t> openersOf(const std::string& path) {
    struct stat st {};
    // A path that cannot be stat'ed has no openers.
    if (::stat(path.c_str(), &st) != 0) return {};
    std::vector<pid_t> pids;
    // The device is identified by its stat data, not its name, and our PID is passed along.
    for (const DeviceOpener& o : findDeviceOpeners(deviceIdentity(st), ::getpid()).openers) pids.push_back(o.pid);
    return pids;
}

// A container's /dev/pts/N is a terminal of our number in another devpts instance: its holder
// has nothing of ours, and only a process with our terminal open keeps the port from us.
TEST(SerialPort, ATerminalOfOurNumberInAnotherDevptsInstanceHoldsNothing) {
    PtyPair pty;
    TempDir locks;
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_TRUE(locks.ok());
    NamesakeTerminals namesake(pty.slavePath());
    // Skips instead of failing where this user cannot make a user namespace.
    if (namesake.refused()) GTEST_SKIP() << "no user namespace for this user (" << namesake.error() << ")";
    ASSERT_TRUE(namesake.ok()) << namesake.error();
    ASSERT_TRUE(namesake.holdsNamesakeOf(pty.slavePath())) << "the number alone would name PID " << namesake.pid();

    // The namesake holder, with the same number but in another devpts instance, is not reported.
    EXPECT_EQ(openersOf(pty.slavePath()), std::vector<pid_t>{});
    SerialPort port(PortMap{pty.slavePath(), "", "", ""});
    port.setComPort(pnCOM1);
    port.setLockDirectory(locks.path());
    EXPECT_TRUE(port.OpenPort()) << port.lastError();
    port.ClosePort();

    // A process that holds our actual terminal open.
    TerminalHolder holder(pty.slavePath());
    ASSERT_TRUE(holder.ok()) << holder.error();
    EXPECT_EQ(openersOf(pty.slavePath()), std::vector<pid_t>{holder.pid()});
    EXPECT_FALSE(port.OpenPort());
    // The error names the PID of the holder.
    EXPECT_EQ(port.lastError(), "held by another program (PID " + std::to_string(holder.pid()) + " has it open)");
}

}  // namespace
}  // namespace kelvaro
