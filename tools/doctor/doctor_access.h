// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Why a serial device cannot be opened: file permissions against the user's groups, programs
// that hold the device (lock file, open descriptors, flock), and the system services known to
// grab USB serial adapters.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "doctor_devices.h"

namespace kelvaro::doctor {

// --- permissions -------------------------------------------------------------------------------

struct DeviceOwnership {
    mode_t mode = 0;  // st_mode
    uid_t uid = 0;
    gid_t gid = 0;
    std::string ownerName;  // may be empty: the number is shown then
    std::string groupName;
};

struct UserIdentity {
    uid_t uid = 0;
    std::string name;
    std::vector<gid_t> sessionGroups;  // what this login has now (getgroups and the primary group)
    std::vector<gid_t> accountGroups;  // what the account has in the group database (getgrouplist)
};

struct AccessVerdict {
    enum Kind {
        Allowed,       // the mode lets this user read and write
        NeedsGroup,    // the device's group may, and the user is not in it
        NeedsRelogin,  // the account is in the group, this login session is not yet
        Refused,       // no group membership would help (only the owner, or nobody, may)
    };
    Kind kind = Refused;
    std::string explanation;  // one sentence, names the device mode, owner and group
    std::string fix;          // a command or step for the user; empty for Allowed
};

// Applies the kernel's rule for opening read-write (owner bits if the user owns it, else group
// bits if in the group, else the rest; root may always) to the mode and ownership.
AccessVerdict diagnoseAccess(const std::string& devicePath, const DeviceOwnership& device, const UserIdentity& user);

// "crw-rw----" for a character device with mode 0660.
std::string modeText(mode_t mode);

// --- holders -----------------------------------------------------------------------------------

struct Holder {
    enum How {
        LockFile,        // a serial lock file names its PID
        StaleLock,       // a lock file names a PID that no longer runs (Kelvaro UEGO replaces it)
        UnreadableLock,  // a lock file is there, its PID unreadable
        StuckLock,       // a stale lock file that this user may not remove (Kelvaro UEGO leaves it)
        UntrustedLock,   // something that is no lock file stands at the lock path
        WritingLock,     // an empty lock file, just made: a program is about to write it
        ForeignLock,     // a Qt lock file of a program on another host
        OpenFile,        // the process has the device open
        FileLock,        // the process holds an flock() on it (/proc/locks)
    };
    How how = OpenFile;
    pid_t pid = 0;         // 0 for UnreadableLock
    std::string command;   // /proc/PID/comm, empty when unknown; for ForeignLock the host (raw)
    std::string lockFile;  // for the lock-file kinds
};

struct HolderSearch {
    std::vector<Holder> holders;   // lock files first, then flock, then open descriptors, by PID
    int processesNotReadable = 0;  // processes whose descriptors we may not see (other users)
    std::string lockEntry;         // what stands at the lock path: "a FIFO (named pipe)"
    std::string lockOwner;         // and whose it is: "alice"
};

// Whether a running program holds the device: Kelvaro UEGO's open would fail, and the doctor
// neither opens nor listens.
bool heldByAnotherProgram(const HolderSearch& search);
// Whether what stands at the lock path, not being a stale lock, keeps the open from going ahead.
bool blockedByLockPath(const HolderSearch& search);

// Everything that holds devicePath, except the process `self`. Follows symbolic links of the
// device so every alias matches. roots.proc stands for /proc, roots.lock for /var/lock.
HolderSearch findHolders(const std::string& devicePath, const SystemRoots& roots, pid_t self);

// --- services known to grab adapters -----------------------------------------------------------

struct KnownGrabber {
    pid_t pid = 0;
    std::string name;  // "ModemManager" or "brltty"
};

// Running processes of ModemManager and brltty.
std::vector<KnownGrabber> findKnownGrabbers(const SystemRoots& roots);

// What the grabber does to adapters and how to stop it, in two or three sentences.
std::string grabberAdvice(const std::string& name);

// --- one device, all of the above ---------------------------------------------------------------

struct DeviceCheck {
    bool exists = false;  // the path (or what its symlinks lead to) is there
    int statError = 0;    // when not: why (ENOENT, ELOOP, ENAMETOOLONG ...)
    bool isCharDevice = false;
    bool noTerminal = false;  // a character device that is no terminal (/dev/null)
    bool noUart = false;      // a ttyS* node the kernel reports no UART behind
    AccessVerdict access;     // meaningful when exists
    HolderSearch holders;     // searched for terminals only
};

// Looks at a device without opening it. user is normally currentUser(); when it is, an access
// control list that lets the user in overrides a verdict from the mode bits.
DeviceCheck checkDevice(const std::string& devicePath, const SystemRoots& roots, const UserIdentity& user, pid_t self);

// How the texts name a user: the account's name, or the number of an account that has none.
std::string userName(uid_t uid);

// The user this process runs as, with its session and account groups.
UserIdentity currentUser();

// Whether a character device is a terminal: a pseudo-terminal, or what sysfs files under the tty
// class. When sysfs does not say, it is taken for one.
bool isTerminalDevice(const SystemRoots& roots, dev_t device);

// Command name of a process (/proc/PID/comm without the newline), empty when unknown. Raw: any
// byte but NUL may be in it.
std::string processCommand(const SystemRoots& roots, pid_t pid);

}  // namespace kelvaro::doctor
