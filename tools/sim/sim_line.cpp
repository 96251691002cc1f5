// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "sim_line.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kelvaro::sim {

namespace {

// Joins a label with the system's text for err, giving "label: message".
std::string describe(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// Raw mode with 8 data bits, no parity, one stop bit and no hardware or software flow control. A
// read returns after one byte with no timer, and both speeds are 9600.
void makeRaw9600(termios& t) {
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
}

bool setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // F_SETFD replaces the descriptor flags with close-on-exec. The result is false if any of the
    // three calls fails.
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// The master of a pseudo-terminal hangs up while no process has its slave open.
bool readerOnLine(int master) {
    // A zero timeout means the check never waits, and a failing poll counts as no reader.
    pollfd p{master, POLLOUT, 0};
    return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

}  // namespace

std::unique_ptr<SimLine> SimLine::openPty(std::string& error) {
    std::unique_ptr<SimLine> line(new SimLine);
    std::array<char, 256> name{};
    termios t{};
    makeRaw9600(t);
    int slave = -1;
    // The raw 9600 settings go onto the slave as it is created. The master becomes the end we
    // write to, and name receives the slave's path for a reader to open.
    if (openpty(&line->m_fd, &slave, name.data(), &t, nullptr) != 0) {
        error = describe("cannot create a pseudo-terminal", errno);
        return nullptr;
    }
    // The slave keeps its line settings without us: they live as long as the master does.
    close(slave);
    if (!setNonBlocking(line->m_fd)) {
        error = describe("cannot set up the pseudo-terminal", errno);
        return nullptr;
    }
    // Setting m_ownPty makes start return at once and makes send skip writing while no reader is
    // attached.
    line->m_path = name.data();
    line->m_ownPty = true;
    return line;
}

std::unique_ptr<SimLine> SimLine::openDevice(const std::string& path, std::string& error) {
    std::unique_ptr<SimLine> line(new SimLine);
    line->m_path = path;
    struct stat st {};
    // Only a path that does not exist is created. O_EXCL refuses a file that appears in between,
    // and m_created lets the destructor remove the file if start never succeeds.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        line->m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        line->m_created = line->m_fd >= 0;
    }
    if (line->m_fd < 0) {
        // Non-blocking: a FIFO without a reader or a device waiting for carrier must not hang us.
        line->m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // When read-write access is refused for these reasons, the path is opened write-only
        // instead.
        if (line->m_fd < 0 && (errno == EACCES || errno == EISDIR || errno == EPERM || errno == EROFS))
            line->m_fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (line->m_fd < 0 || fstat(line->m_fd, &st) != 0) {
        error = describe("cannot open " + path, errno);
        return nullptr;
    }
    line->m_regularFile = S_ISREG(st.st_mode);
    if (line->m_regularFile) {
        // A file takes every byte: blocking writes, as a capture should.
        const int flags = fcntl(line->m_fd, F_GETFL);
        if (flags >= 0) fcntl(line->m_fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // The tty's current settings are saved so the destructor can put them back.
    if (isatty(line->m_fd)) {
        if (tcgetattr(line->m_fd, &line->m_savedLine) != 0) {
            error = describe("cannot read the line settings of " + path, errno);
            return nullptr;
        }
    }
    return line;
}

bool SimLine::start(std::string& error) {
    if (m_ownPty || m_started) return true;
    // A regular file is emptied first, so a capture holds only this run's bytes.
    if (m_regularFile && ftruncate(m_fd, 0) != 0) {
        error = describe("cannot empty " + m_path, errno);
        return false;
    }
    if (isatty(m_fd)) {
        termios t = m_savedLine;
        makeRaw9600(t);
        // This is set before tcsetattr, so the saved settings are restored even if changing them
        // fails.
        m_restoreLine = true;
        if (tcsetattr(m_fd, TCSANOW, &t) != 0) {
            error = describe("cannot set " + m_path + " to 9600 8N1", errno);
            return false;
        }
        // Bytes queued before the change are discarded in both directions.
        tcflush(m_fd, TCIOFLUSH);
    }
    m_started = true;
    return true;
}

SimLine::~SimLine() {
    if (m_restoreLine) tcsetattr(m_fd, TCSANOW, &m_savedLine);
    // A file this object created is removed only if start never succeeded.
    if (m_created && !m_started) unlink(m_path.c_str());
    if (m_fd >= 0) close(m_fd);
}

bool SimLine::send(std::span<const std::uint8_t> bytes, std::size_t& dropped, std::string& error) {
    // With no reader on the pseudo-terminal, the bytes are discarded without being counted as
    // dropped.
    if (m_ownPty && !readerOnLine(m_fd)) return true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full buffer ends the loop, and the unwritten rest counts as dropped. Example: 4 bytes,
        // 1 written, then EAGAIN adds 3 to dropped.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
        error = describe("cannot write to " + m_path, errno);
        return false;
    }
    dropped += bytes.size() - done;
    return true;
}

void SimLine::service() {
    std::array<std::uint8_t, 512> scratch{};
    if (!m_ownPty) {
        // A tty device may echo or carry a reader's bytes back; nobody here wants them.
        if (isatty(m_fd)) tcflush(m_fd, TCIFLUSH);
        return;
    }
    // The master receives whatever a reader writes to the slave. It is drained and discarded until
    // read returns 0 or fails, which includes EAGAIN on this non-blocking descriptor.
    while (read(m_fd, scratch.data(), scratch.size()) > 0) {
    }
}

}  // namespace kelvaro::sim
