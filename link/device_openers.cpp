// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "device_openers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro {

namespace {

// A fork bomb or a process with a million descriptors must not stall an open.
constexpr int kMaxDescriptorsPerProcess = 1 << 16;
constexpr long kMaxDescriptorsInAll = 1L << 19;

bool numericName(const char* name, pid_t& pid) {
    if (*name < '1' || *name > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(name, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > 0x7fffffff) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// Whether the descriptor `name` of the fd directory leads to the device. The link's text says
// what kind of thing it is ("socket:[...]", "pipe:[...]", "anon_inode:..."): only paths are
// looked at further, and their inode data is taken as cached, so a dead NFS server cannot hang us.
bool leadsTo(int fdDir, const char* name, const DeviceIdentity& device) {
    char target[16];
    const ssize_t n = ::readlinkat(fdDir, name, target, sizeof target);
    if (n <= 0 || target[0] != '/') return false;
    struct statx st {};
    if (::statx(fdDir, name, AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0) return false;
    // Following the descriptor's link, statx describes the opened inode: its own file system
    // (which devpts instance) and device number.
    return sameDevice(device, deviceIdentity(st));
}

}  // namespace

OpenerSearch findDeviceOpeners(const DeviceIdentity& device, pid_t self, const std::string& procRoot) {
    OpenerSearch search;
    DIR* proc = ::opendir(procRoot.c_str());
    if (!proc) return search;
    long budget = kMaxDescriptorsInAll;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        if (!numericName(entry->d_name, pid) || pid == self) continue;
        const std::string fdPath = procRoot + "/" + entry->d_name + "/fd";
        const int fdDir = ::open(fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (fdDir < 0) {
            // Gone since the listing (ENOENT) is no holder; a closed door is counted.
            if (errno == EACCES || errno == EPERM) ++search.processesNotReadable;
            continue;
        }
        DIR* fds = ::fdopendir(fdDir);
        if (!fds) {
            ::close(fdDir);
            continue;
        }
        int seen = 0;
        bool holds = false;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            if (++seen > kMaxDescriptorsPerProcess || --budget < 0) break;
            if (leadsTo(fdDir, fd->d_name, device)) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds) search.openers.push_back({pid, processCommand(pid, procRoot)});
        if (budget < 0) break;
    }
    ::closedir(proc);
    std::sort(search.openers.begin(), search.openers.end(),
              [](const DeviceOpener& a, const DeviceOpener& b) { return a.pid < b.pid; });
    return search;
}

std::string processCommand(pid_t pid, const std::string& procRoot) {
    const std::string path = procRoot + "/" + std::to_string(pid) + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[64];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return {};
    std::string command(text, static_cast<std::size_t>(n));
    if (const std::size_t end = command.find_first_of(std::string_view("\n\0", 2)); end != std::string::npos)
        command.resize(end);
    return command;
}

}  // namespace kelvaro
