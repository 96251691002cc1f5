// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// UUCP-style lock files for serial devices (LCK..<name> holding the owner's PID as ten
// right-aligned digits and a newline), the convention other Linux serial programs honour.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kelvaro {

// Where serial lock files live on Linux (the FHS lock directory).
inline constexpr std::string_view kSerialLockDirectory = "/var/lock";

// A lock file is the PID and perhaps a program and user name ("      1234 minicom alice"):
// anything longer is no lock file.
inline constexpr off_t kSerialLockMaxBytes = 64;

// Lock-file name of a device: /dev/ttyUSB0 -> "LCK..ttyUSB0", /dev/pts/3 -> "LCK..pts_3".
// Symbolic links are followed first, so every alias of one device shares one lock.
std::string serialLockName(const std::string& devicePath);

// What stands at a lock path. The lock directory is writable by everyone, so what is found there
// is other users' input: it is looked at without following a link, without blocking and without
// reading more than kSerialLockMaxBytes.
struct LockInspection {
    enum Kind {
        Absent,     // nothing there: the device is free of lock files
        Live,       // a lock file naming a running process: the device is held
        Stale,      // a lock file naming a process that no longer runs, which we may remove
        Stuck,      // a stale lock file that we may not remove (another user's, sticky directory)
        NoPid,      // a small regular file that names no PID
        Untrusted,  // no lock file: a FIFO, device, directory, socket, symbolic link or huge file
    };
    Kind kind = Absent;
    pid_t pid = 0;    // for Live, Stale and Stuck
    mode_t mode = 0;  // file type and permissions of the entry itself (lstat)
    uid_t owner = 0;  // the entry's owner
    off_t size = 0;   // the entry's size
    int error = 0;    // errno when the entry could not be looked at (then Untrusted)

    // Only an absent or a removable stale lock lets an open go ahead.
    bool blocksOpen() const { return kind != Absent && kind != Stale; }
};

// Tells whether a PID runs; the window asks the kernel, the doctor may look at another /proc.
using ProcessRunning = std::function<bool(pid_t)>;

// The one rule by which the open and the doctor judge a lock path.
LockInspection inspectSerialLock(const std::string& lockPath, const ProcessRunning& running);

// What the entry is, for messages: "a FIFO", "a symbolic link", "a file of 52428800 bytes" ...
std::string describeLockEntry(const LockInspection& found);

struct SerialLockResult {
    enum Kind {
        Taken,    // the lock file is ours now
        Skipped,  // the lock directory is missing or not writable: no lock file
        Held,     // a live process holds the device, or the lock path holds nothing to trust
    };
    Kind kind = Skipped;
    pid_t holder = 0;      // for Held: the holder's PID, 0 when there is no live holder
    std::string path;      // for Taken: the lock file; for Held: the lock path
    LockInspection found;  // for Held: what stands at the lock path
};

// Takes the lock of devicePath in directory (empty directory: Skipped). A lock whose PID no
// longer runs, or is this process without it holding the lock, is stale and replaced when we
// may remove it. Never blocks, whatever stands at the lock path.
SerialLockResult acquireSerialLock(const std::string& directory, const std::string& devicePath);

// Removes a lock file taken by acquireSerialLock, unless it no longer carries this PID.
void releaseSerialLock(const std::string& path);

}  // namespace kelvaro
