// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The serial port on its own, as uego-doctor uses it: no event loop, no timer, reads on demand.
#include "serial_port.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "temp_dir.h"

namespace kelvaro {
namespace {

using test::PtyPair;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::span<const std::uint8_t> chunk) {
    return {chunk.begin(), chunk.end()};
}

TEST(SerialPort, ReadsWhatArrivedInBufferSizedChunksAndLetsGoOfALostDevice) {
    PtyPair pty;
    TempDir locks;
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_TRUE(locks.ok());
    SerialPort port(PortMap{pty.slavePath(), "", "", ""});
    port.setComPort(pnCOM1);
    port.setComPortInBufSize(4);
    port.setLockDirectory(locks.path());

    EXPECT_TRUE(port.read().empty()) << "closed: nothing to read";
    ASSERT_TRUE(port.OpenPort()) << port.lastError();
    EXPECT_FALSE(port.lockFilePath().empty());
    EXPECT_TRUE(port.read().empty()) << "nothing has arrived, and the read did not block";
    EXPECT_FALSE(port.deviceLost());

    ASSERT_TRUE(pty.write({0x22, 147, 200, 130, 1, 2}));
    ASSERT_TRUE(pty.waitPending(6));
    EXPECT_EQ(bytesOf(port.read()), (Bytes{0x22, 147, 200, 130})) << "at most ComPortInBufSize bytes";
    EXPECT_EQ(bytesOf(port.read()), (Bytes{1, 2}));
    EXPECT_TRUE(port.read().empty());

    pty.unplug();
    EXPECT_TRUE(port.read().empty());
    EXPECT_TRUE(port.deviceLost());
    EXPECT_TRUE(port.connected()) << "open until ClosePort";
    EXPECT_TRUE(port.lockFilePath().empty());
    EXPECT_TRUE(std::filesystem::is_empty(locks.path())) << "the lock went with the device";

    port.ClosePort();
    EXPECT_FALSE(port.connected());
    EXPECT_FALSE(port.deviceLost());
}

}  // namespace
}  // namespace kelvaro
