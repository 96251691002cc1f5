// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "serial_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro {

namespace {

// Locks this process holds: a lock file with our own PID is stale unless listed here
// (PIDs repeat across container restarts).
std::mutex heldMutex;
std::set<std::string>& heldPaths() {
    static std::set<std::string> paths;
    return paths;
}

bool isHeldHere(const std::string& path) {
    std::lock_guard guard(heldMutex);
    return heldPaths().count(path) != 0;
}

std::string lockContent(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
    return text;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The text of a lock file: optional blanks, the PID, then the end or a blank (a program name may
// follow). Zero when it names no PID.
pid_t parsePid(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    if (*text < '0' || *text > '9') return 0;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || value <= 0 || value > INT_MAX) return 0;
    if (*end != '\0' && *end != '\n' && *end != ' ' && *end != '\t') return 0;
    return static_cast<pid_t>(value);
}

bool runsHere(pid_t pid, const std::string& path) {
    if (pid == ::getpid()) return isHeldHere(path);
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Whether unlink(path) may succeed for us: write access to the directory, and in a sticky
// directory (/var/lock is one) only the file's or the directory's owner, or root.
bool mayRemove(const std::string& path, uid_t fileOwner) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0) return false;
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    const uid_t me = ::geteuid();
    return (dir.st_mode & S_ISVTX) == 0 || me == 0 || fileOwner == me || dir.st_uid == me;
}

void noteEntry(LockInspection& found, const struct stat& st) {
    found.mode = st.st_mode;
    found.owner = st.st_uid;
    found.size = st.st_size;
}

// Puts our lock at path only if none is there. Written under a temporary name and linked in,
// so no other program ever sees a lock file without its PID.
int createLock(const std::string& directory, const std::string& path) {
    std::string temp = directory + "/LTMP.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, lockContent(::getpid()));
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return EIO;
    }
    int result = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (result == EPERM || result == EOPNOTSUPP || result == ENOSYS) {
        // A file system without hard links: exclusive create, then the PID.
        const int lockFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (lockFd < 0) return errno;
        result = writeAll(lockFd, lockContent(::getpid())) ? 0 : EIO;
        ::close(lockFd);
        if (result != 0) ::unlink(path.c_str());
    }
    return result;
}

}  // namespace

std::string serialLockName(const std::string& devicePath) {
    std::string name = devicePath;
    if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
        name = real;
        std::free(real);
    }
    const std::string dev = "/dev/";
    if (name.compare(0, dev.size(), dev) == 0) name.erase(0, dev.size());
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "LCK.." + name;
}

LockInspection inspectSerialLock(const std::string& lockPath, const ProcessRunning& running) {
    LockInspection found;
    struct stat st {};
    if (::lstat(lockPath.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            found.kind = LockInspection::Untrusted;
            found.error = errno;
        }
        return found;
    }
    noteEntry(found, st);
    found.kind = LockInspection::Untrusted;
    // Nothing but a small regular file is opened: opening a FIFO blocks, a device may act.
    if (!S_ISREG(st.st_mode) || st.st_size > kSerialLockMaxBytes) return found;
    // It may have been swapped since: the open neither follows nor waits, fstat says what came.
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return LockInspection{};
        found.error = errno;
        return found;
    }
    char text[kSerialLockMaxBytes + 1] = {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0) {
        noteEntry(found, st);
        if (S_ISREG(st.st_mode) && st.st_size <= kSerialLockMaxBytes) {
            do {
                n = ::read(fd, text, static_cast<std::size_t>(kSerialLockMaxBytes));
            } while (n < 0 && errno == EINTR);
            if (n < 0) found.error = errno;
        }
    }
    ::close(fd);
    if (n < 0) return found;
    found.pid = parsePid(text);
    if (found.pid == 0) {
        found.kind = LockInspection::NoPid;
    } else if (running(found.pid)) {
        found.kind = LockInspection::Live;
    } else {
        found.kind = mayRemove(lockPath, found.owner) ? LockInspection::Stale : LockInspection::Stuck;
    }
    return found;
}

std::string describeLockEntry(const LockInspection& found) {
    const mode_t type = found.mode & S_IFMT;
    if (type == 0) {
        return found.error ? "an entry that cannot be looked at (" + std::string(std::strerror(found.error)) + ")"
                           : std::string("nothing");
    }
    switch (type) {
        case S_IFIFO: return "a FIFO (named pipe)";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFDIR: return "a directory";
        case S_IFSOCK: return "a socket";
        case S_IFLNK: return "a symbolic link";
        case S_IFREG: break;
        default: return "a special file";
    }
    if (found.size > kSerialLockMaxBytes) return "a file of " + std::to_string(found.size) + " bytes";
    if (found.error) return "a file that cannot be read (" + std::string(std::strerror(found.error)) + ")";
    if (found.kind == LockInspection::NoPid) return "a file that names no PID";
    return "a lock file naming PID " + std::to_string(found.pid);
}

SerialLockResult acquireSerialLock(const std::string& directory, const std::string& devicePath) {
    SerialLockResult result;
    if (directory.empty()) return result;
    const std::string path = directory + "/" + serialLockName(devicePath);
    const ProcessRunning running = [&path](pid_t pid) { return runsHere(pid, path); };
    // A few rounds: a stale lock is removed and the create tried again.
    for (int round = 0; round < 4; ++round) {
        const int error = createLock(directory, path);
        if (error == 0) {
            std::lock_guard guard(heldMutex);
            heldPaths().insert(path);
            result.kind = SerialLockResult::Taken;
            result.path = path;
            return result;
        }
        if (error != EEXIST) return result;  // no usable lock directory
        result.found = inspectSerialLock(path, running);
        if (result.found.kind == LockInspection::Absent) continue;
        if (result.found.kind == LockInspection::Stale) {
            if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
            result.found.kind = LockInspection::Stuck;
        }
        break;
    }
    result.kind = SerialLockResult::Held;
    result.path = path;
    result.holder = result.found.kind == LockInspection::Live ? result.found.pid : 0;
    return result;
}

void releaseSerialLock(const std::string& path) {
    if (path.empty()) return;
    {
        std::lock_guard guard(heldMutex);
        heldPaths().erase(path);
    }
    const LockInspection found = inspectSerialLock(path, [](pid_t) { return true; });
    if (found.kind == LockInspection::Live && found.pid == ::getpid()) ::unlink(path.c_str());
}

}  // namespace kelvaro
