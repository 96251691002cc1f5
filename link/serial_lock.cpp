// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "serial_lock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kelvaro {

namespace {

// Locks this process holds, with the descriptor that keeps our flock on each: a lock file with
// our own PID is stale unless listed here (PIDs repeat across container restarts).
std::mutex heldMutex;
std::map<std::string, int>& heldLocks() {
    static std::map<std::string, int> locks;
    return locks;
}

bool isHeldHere(const std::string& path) {
    std::lock_guard guard(heldMutex);
    return heldLocks().count(path) != 0;
}

// One short line of a small system file, without its newline; empty when unreadable.
std::string firstLine(const char* path, std::size_t maxBytes) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(maxBytes, '\0');
    ssize_t n;
    do {
        n = ::read(fd, text.data(), maxBytes);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (const std::size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

bool printableLine(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
}

// The PID line, then QLockFile's lines, so that both kinds of reader take it for live: the FHS
// readers read a number from the start, Qt compares the program with /proc/PID/exe.
std::string lockContent(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
    const HostIdentity& host = thisHost();
    std::string program = executableNameOf(pid);
    if (!printableLine(program)) program.clear();
    return text + program + "\n" + host.hostName + "\n" + host.machineId + "\n" + host.bootId + "\n";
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

// The text of a lock file's first line: optional blanks, the PID, then the end or a blank (a
// program name may follow). Zero when it names no PID.
pid_t parsePid(std::string_view line, std::string* after = nullptr) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::int64_t value = 0;  // not long: a digit more than INT_MAX has overflows a 32-bit long
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        value = value * 10 + (line[i] - '0');
        if (value > INT_MAX) return 0;
        ++i;
    }
    if (i == digits || value <= 0) return 0;
    if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') return 0;
    if (after) {
        std::string_view rest = line.substr(i);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        *after = std::string(rest.substr(0, rest.find_first_of(" \t\r")));
    }
    return static_cast<pid_t>(value);
}

std::string_view lineAt(std::string_view text, int index) {
    for (int i = 0; i < index; ++i) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
    return text.substr(0, text.find('\n'));
}

std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

double ageSeconds(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::abs(static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                    static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) * 1e-9);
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

// Whether another open of the file holds an flock on it. Our probe lock is dropped at once.
bool flockedElsewhere(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        (void)::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

// Puts our lock at path only if none is there. Written under a temporary name and linked in,
// so no other program ever sees a lock file without its PID. The descriptor stays open with an
// flock on it, as QLockFile keeps its own: a Qt program removes no lock that is flocked.
int createLock(const std::string& directory, const std::string& path, int& heldFd) {
    std::string temp = directory + "/LTMP.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    const bool written =
        ::fchmod(fd, 0644) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAll(fd, lockContent(::getpid()));
    if (!written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return EIO;
    }
    int result = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (result == 0) {
        heldFd = fd;
        return 0;
    }
    ::close(fd);
    if (result == EPERM || result == EOPNOTSUPP || result == ENOSYS) {
        // A file system without hard links: exclusive create, then the PID.
        const int lockFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (lockFd < 0) return errno;
        result = ::flock(lockFd, LOCK_EX | LOCK_NB) == 0 && writeAll(lockFd, lockContent(::getpid())) ? 0 : EIO;
        if (result != 0) {
            ::unlink(path.c_str());
            ::close(lockFd);
        } else {
            heldFd = lockFd;
        }
    }
    return result;
}

// Judges what the file says; found holds its stat, text its bytes.
void judge(LockInspection& found, std::string_view text, const struct stat& st, const std::string& lockPath,
           const ProcessLookup& processes, const HostIdentity& host) {
    const auto staleOrStuck = [&] {
        found.kind = mayRemove(lockPath, found.owner) ? LockInspection::Stale : LockInspection::Stuck;
    };
    if (text.empty()) {
        found.kind = found.flocked                             ? LockInspection::Live
                     : ageSeconds(st) < kEmptyLockGraceSeconds ? LockInspection::Writing
                                                               : LockInspection::Stale;
        if (found.kind == LockInspection::Stale) staleOrStuck();
        return;
    }
    if (text.size() == 4 && text.find('\0') != std::string_view::npos) {
        // Old UUCP: the PID as the machine's own int. A PID never fills the high byte, so
        // these four bytes are never ASCII text.
        std::int32_t value = 0;
        std::memcpy(&value, text.data(), sizeof value);
        found.format = LockInspection::Binary;
        found.pid = value > 0 ? static_cast<pid_t>(value) : 0;
    } else {
        found.format = LockInspection::Ascii;
        found.pid = parsePid(lineAt(text, 0), &found.program);
        const std::size_t firstEnd = text.find('\n');
        if (found.pid != 0 && firstEnd != std::string_view::npos && firstEnd + 1 < text.size()) {
            found.format = LockInspection::QtLockFile;
            found.program = std::string(lineAt(text, 1));
        }
    }
    if (found.flocked) {
        found.kind = LockInspection::Live;
        return;
    }
    if (found.pid == 0) {
        found.kind = LockInspection::NoPid;
        return;
    }
    if (found.format == LockInspection::QtLockFile) {
        // As QLockFile judges: the machine id decides the host when both are known, else the name.
        const std::string_view hostName = lineAt(text, 2);
        const std::string_view machineId = lineAt(text, 3);
        const std::string_view bootId = lineAt(text, 4);
        bool sameHost = hostName.empty() || hostName == host.hostName;
        if (!machineId.empty() && !host.machineId.empty()) sameHost = machineId == host.machineId;
        if (!sameHost) {
            // Its PID means nothing here; QLockFile itself would wait for its stale time.
            found.host = std::string(hostName);
            if (ageSeconds(st) > kQtStaleLockSeconds) staleOrStuck();
            else found.kind = LockInspection::Live;
            return;
        }
        if (!bootId.empty() && !host.bootId.empty() && bootId != host.bootId) {
            staleOrStuck();  // written before this boot
            return;
        }
    }
    if (!processes.running(found.pid)) {
        staleOrStuck();
        return;
    }
    if (found.format == LockInspection::QtLockFile && !found.program.empty() && processes.executableName) {
        const std::string running = processes.executableName(found.pid);
        if (!running.empty() && running != baseName(found.program)) {
            staleOrStuck();  // the PID now belongs to another program
            return;
        }
    }
    found.kind = LockInspection::Live;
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

const HostIdentity& thisHost() {
    static const HostIdentity host = [] {
        HostIdentity h;
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0) h.hostName = name;
        h.machineId = firstLine("/etc/machine-id", 32);
        if (h.machineId.size() != 32) h.machineId = firstLine("/var/lib/dbus/machine-id", 32);
        if (h.machineId.size() != 32) h.machineId.clear();
        h.bootId = firstLine("/proc/sys/kernel/random/boot_id", 36);
        return h;
    }();
    return host;
}

std::string executableNameOf(pid_t pid, const std::string& procRoot) {
    const std::string link = procRoot + "/" + std::to_string(pid) + "/exe";
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
    std::string_view path(target, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";  // the binary was replaced while it runs
    if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
    return std::string(baseName(path));
}

LockInspection inspectSerialLock(const std::string& lockPath, const ProcessLookup& processes,
                                 const HostIdentity& host) {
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
    char text[kSerialLockMaxBytes];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0) {
        noteEntry(found, st);
        if (S_ISREG(st.st_mode) && st.st_size <= kSerialLockMaxBytes) {
            do {
                n = ::read(fd, text, sizeof text);
            } while (n < 0 && errno == EINTR);
            if (n < 0) found.error = errno;
            else found.flocked = flockedElsewhere(fd);
        }
    }
    ::close(fd);
    if (n < 0) return found;
    judge(found, std::string_view(text, static_cast<std::size_t>(n)), st, lockPath, processes, host);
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
    if (found.kind == LockInspection::Writing) return "an empty lock file, just made";
    if (found.kind == LockInspection::NoPid) return "a file that names no PID";
    if (found.pid == 0) return found.size == 0 ? "an empty lock file" : "a locked lock file";
    return "a lock file naming PID " + std::to_string(found.pid);
}

SerialLockResult acquireSerialLock(const std::string& directory, const std::string& devicePath) {
    SerialLockResult result;
    if (directory.empty()) return result;
    const std::string path = directory + "/" + serialLockName(devicePath);
    const ProcessLookup processes{[&path](pid_t pid) { return runsHere(pid, path); },
                                  [](pid_t pid) { return executableNameOf(pid); }};
    // A few rounds: a stale lock is removed and the create tried again.
    for (int round = 0; round < 4; ++round) {
        int heldFd = -1;
        const int error = createLock(directory, path, heldFd);
        if (error == 0) {
            std::lock_guard guard(heldMutex);
            heldLocks()[path] = heldFd;
            result.kind = SerialLockResult::Taken;
            result.path = path;
            return result;
        }
        if (error != EEXIST) return result;  // no usable lock directory
        result.found = inspectSerialLock(path, processes);
        if (result.found.kind == LockInspection::Absent) continue;
        if (result.found.kind == LockInspection::Stale) {
            if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
            result.found.kind = LockInspection::Stuck;
        }
        break;
    }
    result.path = path;
    if (result.found.kind == LockInspection::Stuck) {
        // Left for its owner or root; the device's own exclusive locks keep the others out.
        result.kind = SerialLockResult::Bypassed;
        return result;
    }
    result.kind = SerialLockResult::Held;
    result.holder = result.found.kind == LockInspection::Live ? result.found.pid : 0;
    return result;
}

void releaseSerialLock(const std::string& path) {
    if (path.empty()) return;
    int fd = -1;
    {
        std::lock_guard guard(heldMutex);
        if (const auto it = heldLocks().find(path); it != heldLocks().end()) {
            fd = it->second;
            heldLocks().erase(it);
        }
    }
    const LockInspection found = inspectSerialLock(path, [](pid_t) { return true; });
    if (found.kind == LockInspection::Live && found.pid == ::getpid()) ::unlink(path.c_str());
    if (fd >= 0) ::close(fd);
}

}  // namespace kelvaro
