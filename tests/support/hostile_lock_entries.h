// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// What another user may leave at a lock path: the lock directory is writable by everyone. Shared
// by the tests of the window's open, the doctor and the real program, so all meet the same table.
//
//   for (const HostileLockEntry& e : hostileLockEntries()) {
//       if (!canMakeHostileLockEntry(e)) ... skip it: it needs root ...
//       ASSERT_TRUE(makeHostileLockEntry(e, lockDir + "/" + serialLockName(device), scratchDir));
//       ... the open fails (e.refused) naming e.what, and returns ...
//   }
#pragma once

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvaro::test {

struct HostileLockEntry {
    const char* name;
    const char* what;        // how the programs describe it; for a lock that is replaced, nothing
    bool refused;            // the open must fail, and leave it where it is
    bool needsRoot = false;  // another user's file: only root can leave one
};
inline void PrintTo(const HostileLockEntry& e, std::ostream* os) {
    *os << e.name;
}

inline constexpr long kHugeLockFileBytes = 50L * 1024 * 1024;

inline const std::vector<HostileLockEntry>& hostileLockEntries() {
    static const std::vector<HostileLockEntry> entries = {
        {"Fifo", "a FIFO (named pipe)", true},
        {"SymlinkToFifo", "a symbolic link", true},
        {"SymlinkToDevZero", "a symbolic link", true},
        {"HugeFile", "a file of 52428800 bytes", true},
        {"Directory", "a directory", true},
        {"DanglingSymlink", "a symbolic link", true},
        {"Socket", "a socket", true},
        // Root may remove it from the sticky directory, so for root it is an ordinary stale lock.
        {"OtherUsersStaleLock", "", false, true},
    };
    return entries;
}

// A PID that no process can have: above the kernel's largest.
inline long pidNoProcessHas() {
    long max = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> max;
    return max + 1;
}

// The classic ASCII lock: the PID in ten columns and a newline. Room for any long, as a PID no
// process has may be wider than ten digits.
inline std::string lockLine(long pid) {
    char text[std::numeric_limits<long>::digits10 + 4];  // the sign, every digit, newline, NUL
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// Whether this process may make the entry; a test skips the others, saying why.
inline bool canMakeHostileLockEntry(const HostileLockEntry& e) {
    return !e.needsRoot || ::geteuid() == 0;
}
inline constexpr const char* kHostileLockEntryNeedsRoot = "needs root to leave another user's file";

// Puts the entry at path; scratch is a directory for what a symbolic link points at. False when
// that failed.
inline bool makeHostileLockEntry(const HostileLockEntry& e, const std::string& path, const std::string& scratch) {
    const std::string name = e.name;
    if (name == "Fifo") return ::mkfifo(path.c_str(), 0666) == 0;
    if (name == "SymlinkToFifo") {
        const std::string fifo = scratch + "/fifo";
        return (::mkfifo(fifo.c_str(), 0666) == 0 || errno == EEXIST) && ::symlink(fifo.c_str(), path.c_str()) == 0;
    }
    if (name == "SymlinkToDevZero") return ::symlink("/dev/zero", path.c_str()) == 0;
    if (name == "HugeFile") {
        // Starts as a stale lock would: only its size tells it is none.
        { std::ofstream(path) << lockLine(pidNoProcessHas()); }
        return ::truncate(path.c_str(), kHugeLockFileBytes) == 0;
    }
    if (name == "Directory") return ::mkdir(path.c_str(), 0777) == 0;
    if (name == "DanglingSymlink") return ::symlink((scratch + "/no-such-lock").c_str(), path.c_str()) == 0;
    if (name == "Socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
        path.copy(address.sun_path, path.size());
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    if (name == "OtherUsersStaleLock") {
        { std::ofstream(path) << lockLine(pidNoProcessHas()); }
        return ::chown(path.c_str(), 65534, 65534) == 0;
    }
    return false;
}

}  // namespace kelvaro::test
