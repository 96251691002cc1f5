// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Holders of a pseudo-terminal, real and only seemingly so. Each devpts instance (a container's,
// a chroot's own /dev/pts) numbers its terminals from 0, so its /dev/pts/3 is 136:3 like ours:
// NamesakeTerminals is a child process in a user and mount namespace of its own that mounts a
// fresh devpts and holds the slave of the same number as the given terminal, until the object
// goes. TerminalHolder is a child process that has the terminal itself open.
//
//   kelvaro::test::NamesakeTerminals namesake(pty.slavePath());
//   if (namesake.refused()) GTEST_SKIP() << namesake.error();
//   ASSERT_TRUE(namesake.ok()) << namesake.error();
//   kelvaro::test::TerminalHolder holder(pty.slavePath());
//   ASSERT_TRUE(holder.ok()) << holder.error();
#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "child_process.h"
#include "temp_dir.h"

namespace kelvaro::test {

namespace detail {

// What runs after the fork: raw calls only (the test process may have threads).
inline void say(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// "step: ENAME", and the exit code of a failed child.
inline int failedAt(const char* step) {
    const int error = errno;
    const char* name = ::strerrorname_np(error);
    say(step);
    say(": ");
    say(name ? name : "unknown error");
    say("\n");
    return 1;
}

inline bool writeWhole(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
}

// Keeps what it holds until its stdin ends.
inline int waitForEndOfInput() {
    for (;;) {
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) return 0;
    }
}

inline ChildOptions holderOptions() {
    ChildOptions options;
    options.pipeStdin = true;
    options.stdoutTo = ChildOptions::Output::Pipe;
    return options;
}

// The child's first line: "ready", or the step that failed and why.
inline std::string firstLine(ChildProcess& child) {
    return child.started() ? child.readLine(std::chrono::seconds(20)) : std::string("fork failed");
}

}  // namespace detail

class NamesakeTerminals {
public:
    explicit NamesakeTerminals(const std::string& terminal) {
        struct stat st {};
        if (!m_mountPoint.ok()) {
            m_error = "no temporary directory";
            return;
        }
        if (::stat(terminal.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || ::major(st.st_rdev) != 136) {
            m_error = terminal + " is no pseudo-terminal slave";
            return;
        }
        // A fresh instance hands out the lowest free numbers, 0 first.
        const unsigned wanted = ::minor(st.st_rdev);
        if (wanted > 4096) {
            m_error = terminal + " has too high a number to mirror";
            return;
        }
        const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1\n";
        const std::string gidMap = "0 " + std::to_string(::getegid()) + " 1\n";
        const bool asRoot = ::geteuid() == 0;
        const std::string mountPoint = m_mountPoint.path();
        const std::string ptmx = mountPoint + "/ptmx";
        m_child = std::make_unique<ChildProcess>(
            [&]() -> int {
                using detail::failedAt;
                ::close_range(3, ~0u, 0);  // none of the test's descriptors, its terminal least of all
                // Root needs no user namespace, which a chroot's kernel refuses and qemu-user
                // cannot give.
                if (asRoot) {
                    if (::unshare(CLONE_NEWNS) != 0) return failedAt("unshare");
                } else {
                    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failedAt("unshare");
                    if (!detail::writeWhole("/proc/self/setgroups", "deny") && errno != ENOENT)
                        return failedAt("setgroups");
                    if (!detail::writeWhole("/proc/self/uid_map", uidMap)) return failedAt("uid_map");
                    if (!detail::writeWhole("/proc/self/gid_map", gidMap)) return failedAt("gid_map");
                }
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                    return failedAt("private mounts");
                if (::mount("devpts", mountPoint.c_str(), "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0)
                    return failedAt("mount devpts");
                for (unsigned n = 0; n <= wanted; ++n) {
                    const int master = ::open(ptmx.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                    if (master < 0) return failedAt("open ptmx");
                    unsigned number = 0;
                    if (::ioctl(master, TIOCGPTN, &number) != 0) return failedAt("TIOCGPTN");
                    if (number != wanted) continue;  // kept open: the numbers stay taken
                    int unlock = 0;
                    if (::ioctl(master, TIOCSPTLCK, &unlock) != 0) return failedAt("unlockpt");
                    if (::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC) < 0) return failedAt("open slave");
                }
                detail::say("ready\n");
                return detail::waitForEndOfInput();
            },
            detail::holderOptions());
        const std::string line = detail::firstLine(*m_child);
        if (line == "ready") return;
        m_error = line.empty() ? std::string("the child said nothing") : line;
        m_refused = line == "unshare: EPERM" || line == "unshare: ENOSPC" || line == "unshare: EINVAL" ||
                    line == "unshare: EUSERS";
        m_child.reset();
    }

    bool ok() const { return m_child != nullptr; }
    // The system allows no user namespace to this user: nothing to test with.
    bool refused() const { return m_refused; }
    const std::string& error() const { return m_error; }
    pid_t pid() const { return m_child ? m_child->pid() : 0; }

    // Whether the child has a descriptor of a terminal with the number of `terminal` but on
    // another file system: what a search by the number alone would take for a holder.
    bool holdsNamesakeOf(const std::string& terminal) const {
        struct stat ours {};
        if (!m_child || ::stat(terminal.c_str(), &ours) != 0) return false;
        const std::string fds = "/proc/" + std::to_string(m_child->pid()) + "/fd/";
        for (int fd = 0; fd < 4200; ++fd) {
            struct stat st {};
            if (::stat((fds + std::to_string(fd)).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == ours.st_rdev && st.st_dev != ours.st_dev)
                return true;
        }
        return false;
    }

private:
    TempDir m_mountPoint{"devpts-instance"};
    std::unique_ptr<ChildProcess> m_child;
    std::string m_error;
    bool m_refused = false;
};

class TerminalHolder {
public:
    explicit TerminalHolder(const std::string& terminal)
        : m_child(
              [&]() -> int {
                  ::close_range(3, ~0u, 0);  // what it holds it opened itself
                  if (::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) < 0)
                      return detail::failedAt("open");
                  detail::say("ready\n");
                  return detail::waitForEndOfInput();
              },
              detail::holderOptions()) {
        const std::string line = detail::firstLine(m_child);
        if (line != "ready") m_error = line.empty() ? std::string("the child said nothing") : line;
    }

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    pid_t pid() const { return m_child.pid(); }

private:
    ChildProcess m_child;
    std::string m_error;
};

}  // namespace kelvaro::test
