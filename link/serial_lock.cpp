#include "serial_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

enum class Owner { Gone, Unreadable, Pid };

// Reads the PID a lock file names. Gone: the file vanished meanwhile.
Owner readOwner(const std::string& path, pid_t& pid) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? Owner::Gone : Owner::Unreadable;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return Owner::Unreadable;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || value <= 0 || value > INT_MAX) return Owner::Unreadable;
    pid = static_cast<pid_t>(value);
    return Owner::Pid;
}

bool isRunning(pid_t pid, const std::string& path) {
    if (pid == ::getpid()) return isHeldHere(path);
    return ::kill(pid, 0) == 0 || errno == EPERM;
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

SerialLockResult acquireSerialLock(const std::string& directory, const std::string& devicePath) {
    SerialLockResult result;
    if (directory.empty()) return result;
    const std::string path = directory + "/" + serialLockName(devicePath);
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
        pid_t pid = 0;
        const Owner owner = readOwner(path, pid);
        if (owner == Owner::Gone) continue;
        if (owner == Owner::Unreadable || isRunning(pid, path)) {
            result.kind = SerialLockResult::Held;
            result.holder = owner == Owner::Pid ? pid : 0;
            return result;
        }
        ::unlink(path.c_str());
    }
    result.kind = SerialLockResult::Held;
    return result;
}

void releaseSerialLock(const std::string& path) {
    if (path.empty()) return;
    {
        std::lock_guard guard(heldMutex);
        heldPaths().erase(path);
    }
    pid_t pid = 0;
    if (readOwner(path, pid) == Owner::Pid && pid == ::getpid()) ::unlink(path.c_str());
}

}  // namespace kelvaro
