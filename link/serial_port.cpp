// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Plain termios rather than QSerialPort: once the device behind an open QSerialPort goes away,
// Qt 6.4 reports ReadError in a loop and keeps a core busy until the port is closed. A
// non-blocking read from the poll timer stays idle and lets us notice the hangup ourselves.
#include "serial_port.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "device_openers.h"
#include "serial_lock.h"

namespace kelvaro {

namespace {

std::string errnoName(int error) {
    const char* name = ::strerrorname_np(error);
    return name ? name : std::to_string(error);
}

std::string openFailure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO: return "no such device";
        case EACCES:
        case EPERM: return "permission denied (not in the dialout group?)";
        case EBUSY: return "held by another program";
        case ENOTTY: return "not a serial terminal";
        case ELOOP: return "the path leads round a loop of symbolic links";
        case ENAMETOOLONG: return "the path is too long";
        default: return "could not open the device (" + errnoName(error) + ")";
    }
}

// 9600 8N1, raw both ways, no flow control, modem lines ignored. VMIN 1 with O_NONBLOCK makes
// an empty queue EAGAIN, so a read of 0 bytes can only mean the device hung up.
bool applyLine(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK | IGNPAR | IMAXBEL | IUCLC);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = 17;
    t.c_cc[VSTOP] = 19;
    if (::cfsetispeed(&t, B9600) != 0 || ::cfsetospeed(&t, B9600) != 0) return false;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;

    // tcsetattr succeeds when any part of the request took; check what the driver kept.
    termios now{};
    if (::tcgetattr(fd, &now) != 0) return false;
    const tcflag_t lineBits = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    return ::cfgetispeed(&now) == B9600 && ::cfgetospeed(&now) == B9600 &&
           (now.c_cflag & lineBits) == (CS8 | CLOCAL | CREAD) &&
           (now.c_iflag & (IXON | IXOFF | ISTRIP | ICRNL | INLCR | IGNCR)) == 0 &&
           (now.c_lflag & (ICANON | ISIG | ECHO | IEXTEN)) == 0;
}

std::string lockRefusal(const SerialLockResult& lock) {
    switch (lock.found.kind) {
        case LockInspection::Live:
            if (!lock.found.host.empty()) return "held by a program on another host (its lock file " + lock.path + ")";
            if (lock.holder == 0) return "held by another program (its lock file " + lock.path + ")";
            return "held by another program (PID " + std::to_string(lock.holder) + ")";
        case LockInspection::Writing:
            return "held by another program (its lock file " + lock.path + " is being written)";
        case LockInspection::NoPid:
        case LockInspection::Untrusted:
            return "the lock file " + lock.path + " is " + describeLockEntry(lock.found) + ", no lock file to trust";
        case LockInspection::Absent:
        case LockInspection::Stale:
        case LockInspection::Stuck: break;
    }
    return "held by another program";
}

// Another process with the device open, whether or not it took a lock: the port is not shared.
std::string openerRefusal(const OpenerSearch& search) {
    if (search.openers.empty()) return {};
    return "held by another program (PID " + std::to_string(search.openers.front().pid) + " has it open)";
}

// The device's own locks (flock, or TIOCEXCL for all but root) say it is taken; the holder is
// named when it can be seen.
std::string heldRefusal(const DeviceIdentity& device) {
    std::string named = openerRefusal(findDeviceOpeners(device, ::getpid()));
    return named.empty() ? std::string("held by another program") : named;
}

void setModemLines(int fd) {
    // A device without modem lines (a pseudo-terminal) refuses these; that is no failure.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &dtr);
    (void)::ioctl(fd, TIOCMBIC, &rts);
}

}  // namespace

struct SerialPort::Impl {
    explicit Impl(PortSource source) : devices(std::move(source)) {}

    PortSource devices;
    std::string path;  // the device opened, resolved at OpenPort
    TComPortNumber comPort = pnCOM2;
    std::uint16_t inBufSize = 0;
    std::unique_ptr<std::uint8_t[]> buffer;

    bool open = false;
    bool lost = false;
    int fd = -1;
    bool exclusiveSet = false;  // TIOCEXCL is ours to clear
    std::string lockDirectory{kSerialLockDirectory};
    std::string lockPath;
    std::string lastError;

    void releaseDevice() {
        if (fd >= 0) {
            // Only our own exclusive mode: another holder's stays as it was.
            if (exclusiveSet) (void)::ioctl(fd, TIOCNXCL);
            exclusiveSet = false;
            ::close(fd);
            fd = -1;
        }
        releaseSerialLock(lockPath);
        lockPath.clear();
    }

    bool fail(std::string reason) {
        releaseDevice();
        lastError = std::move(reason);
        return false;
    }

    bool openDevice() {
        // Resolved afresh each time: USB adapters come and go, and the lock and the exclusive
        // open below must name the device the item reaches now.
        path = devices.device(comPort);
        struct stat st {};
        if (path.empty()) return fail(openFailure(ENOENT));
        if (::stat(path.c_str(), &st) != 0) return fail(openFailure(errno));
        if (!S_ISCHR(st.st_mode)) return fail("not a serial terminal");
        const DeviceIdentity device = deviceIdentity(st);

        const SerialLockResult lock = acquireSerialLock(lockDirectory, path);
        if (lock.kind == SerialLockResult::Held) return fail(lockRefusal(lock));
        if (lock.kind == SerialLockResult::Taken) lockPath = lock.path;

        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return fail(errno == EBUSY ? heldRefusal(device) : openFailure(errno));
        // A terminal that hangs up while it is being opened fails here with EIO, not ENOTTY.
        if (!::isatty(fd)) return fail(errno == ENOTTY ? std::string("not a serial terminal") : openFailure(errno));
        // Root passes another program's TIOCEXCL; the flag says the device is taken, unless its
        // holder is gone (a pseudo-terminal keeps the flag while its master lives).
        int exclusive = 0;
        const bool exclusiveBefore = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;
        // The lock file does not bind programs that ignore it, and TIOCEXCL does not bind root.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return fail(errno == EWOULDBLOCK ? heldRefusal(device) : openFailure(errno));
        }
        // Nor do they bind a program that took no lock. Looked for with our own locks in place,
        // so none can slip in after the look.
        const OpenerSearch others = findDeviceOpeners(device, ::getpid());
        if (std::string held = openerRefusal(others); !held.empty()) return fail(std::move(held));
        if (exclusiveBefore && others.processesNotReadable > 0) return fail("held by another program");
        exclusiveSet = ::ioctl(fd, TIOCEXCL) == 0;
        if (!applyLine(fd)) return fail("line settings refused");
        setModemLines(fd);
        (void)::tcflush(fd, TCIOFLUSH);
        return true;
    }
};

SerialPort::SerialPort(PortSource devices) : m_impl(std::make_unique<Impl>(std::move(devices))) {
    setComPortInBufSize(2048);
}

SerialPort::~SerialPort() {
    ClosePort();
}

bool SerialPort::OpenPort() {
    Impl& d = *m_impl;
    if (d.open) return true;
    if (!d.openDevice()) return false;
    d.open = true;
    d.lost = false;
    d.lastError.clear();
    return true;
}

void SerialPort::ClosePort() {
    Impl& d = *m_impl;
    if (!d.open) return;
    d.releaseDevice();
    d.open = false;
    d.lost = false;
}

void SerialPort::PurgeReceive() {
    const Impl& d = *m_impl;
    if (d.open && d.fd >= 0) (void)::tcflush(d.fd, TCIFLUSH);
}

bool SerialPort::connected() const {
    return m_impl->open;
}

TComPortNumber SerialPort::ComPort() const {
    return m_impl->comPort;
}

void SerialPort::setComPort(TComPortNumber number) {
    if (!m_impl->open) m_impl->comPort = number;
}

std::uint16_t SerialPort::ComPortInBufSize() const {
    return m_impl->inBufSize;
}

void SerialPort::setComPortInBufSize(std::uint16_t size) {
    Impl& d = *m_impl;
    if (d.open) return;
    d.buffer = size > 0 ? std::make_unique<std::uint8_t[]>(size) : nullptr;
    d.inBufSize = size;
}

const std::string& SerialPort::lastError() const {
    return m_impl->lastError;
}

std::string SerialPort::devicePath() const {
    const Impl& d = *m_impl;
    return d.open ? d.path : d.devices.device(d.comPort);
}

void SerialPort::setLockDirectory(std::string directory) {
    m_impl->lockDirectory = std::move(directory);
}

const std::string& SerialPort::lockDirectory() const {
    return m_impl->lockDirectory;
}

const std::string& SerialPort::lockFilePath() const {
    return m_impl->lockPath;
}

bool SerialPort::deviceLost() const {
    return m_impl->lost;
}

std::span<const std::uint8_t> SerialPort::read() {
    Impl& d = *m_impl;
    if (!d.open || d.fd < 0 || d.inBufSize == 0) return {};
    const ssize_t n = ::read(d.fd, d.buffer.get(), d.inBufSize);
    if (n > 0) return {d.buffer.get(), static_cast<std::size_t>(n)};
    if (n == 0 || errno == EIO || errno == ENXIO || errno == ENODEV) {
        // Hung up: a dead descriptor only ever reports the same again, so let go of it and
        // of the lock; ClosePort and OpenPort start afresh when the user picks a port.
        d.releaseDevice();
        d.lost = true;
    }
    return {};
}

}  // namespace kelvaro
