// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A pseudo-terminal pair that plays a serial adapter with a controller behind it: the slave path
// is the "device" the program opens, the master is the controller's end. Closing the master is
// an unplugged adapter. Both ends close on destruction.
//
//   kelvaro::test::PtyPair pty;
//   ASSERT_TRUE(pty.ok()) << pty.error();
//   driver map: {pty.slavePath(), ...};  pty.write({0x22, 147, 200, 130});
//   ASSERT_TRUE(pty.waitPending(4));     // the bytes wait in the slave's receive queue
//   pty.unplug();
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kelvaro::test {

class PtyPair {
public:
    // Opens a fresh pair. The slave keeps the kernel's default (cooked) line settings, so a test
    // sees whether the code under test really sets the line. Both ends are close-on-exec, so a
    // child process cannot keep the "adapter" plugged in.
    PtyPair() {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            m_error = std::string("openpty: ") + std::strerror(errno);
            m_master = m_slave = -1;
            return;
        }
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        m_slavePath = name;
    }
    ~PtyPair() {
        closeSlave();
        unplug();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0 && !m_slavePath.empty(); }
    const std::string& error() const { return m_error; }

    int masterFd() const { return m_master; }
    // Our own descriptor of the slave: for tcgetattr and the receive-queue count. -1 once closed.
    int slaveFd() const { return m_slave; }
    // "/dev/pts/N"
    const std::string& slavePath() const { return m_slavePath; }
    bool plugged() const { return m_master >= 0; }

    // Sends bytes from the controller's end; true when all were written.
    bool write(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::size_t done = 0;
        while (m_master >= 0 && done < size) {
            const ssize_t n = ::write(m_master, bytes + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return done == size;
    }
    bool write(std::initializer_list<std::uint8_t> bytes) { return write(bytes.begin(), bytes.size()); }
    bool write(const std::vector<std::uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
    bool write(std::string_view text) { return write(text.data(), text.size()); }

    // Bytes waiting in the slave's receive queue (readable by whoever holds the slave), or -1.
    int pendingOnSlave() const {
        int count = 0;
        if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &count) != 0) return -1;
        return count;
    }
    // Waits until at least count bytes wait on the slave side; the kernel moves written bytes
    // over asynchronously, so a test waits for this before it polls.
    bool waitPending(int count, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (pendingOnSlave() < count) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Puts the slave in a line state far from 9600 8N1 raw (1200 bit/s, 7 bits, even parity,
    // 2 stop bits, RTS/CTS, XON/XOFF, CR/LF mapping, canonical, echo, no CLOCAL/CREAD, VMIN 0),
    // so a test sees every setting that the code under test does not make.
    bool spoilLineSettings() {
        termios t{};
        if (m_slave < 0 || ::tcgetattr(m_slave, &t) != 0) return false;
        t.c_iflag |= IXON | IXOFF | ISTRIP | ICRNL | INLCR | IGNCR | INPCK | PARMRK;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ISIG | ECHO | IEXTEN;
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CLOCAL | CREAD);
        t.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 5;
        ::cfsetispeed(&t, B1200);
        ::cfsetospeed(&t, B1200);
        return ::tcsetattr(m_slave, TCSANOW, &t) == 0;
    }

    // Pulls the adapter: the slave hangs up for every holder.
    void unplug() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }
    // A test that lets another process open the device closes its own slave first: the program
    // refuses a device that another process has open. Bytes written meanwhile wait for the reader.
    void closeSlave() {
        if (m_slave >= 0) ::close(m_slave);
        m_slave = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_error;
};

}  // namespace kelvaro::test
