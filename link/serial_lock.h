// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Serial lock files (LCK..<name>) as the Linux serial programs write them: the PID as ASCII
// (FHS and UUCP: ten right-aligned digits and a newline, perhaps a program and user name after),
// as four binary bytes (old UUCP), or as the lines of Qt's QLockFile (PID, program, host, machine
// id, boot id), which every Qt serial program writes and keeps under an flock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kelvaro {

// Where serial lock files live on Linux (the FHS lock directory).
inline constexpr std::string_view kSerialLockDirectory = "/var/lock";

// Qt's five lines with a long program and host name fit: anything longer is no lock file.
inline constexpr off_t kSerialLockMaxBytes = 1024;

// An empty lock file younger than this may be a program between creating and writing it.
inline constexpr int kEmptyLockGraceSeconds = 5;

// QLockFile's own default stale time: a Qt lock from another host, unlocked and older than this,
// is one a Qt program would remove as well.
inline constexpr int kQtStaleLockSeconds = 30;

// Lock-file name of a device: /dev/ttyUSB0 -> "LCK..ttyUSB0", /dev/pts/3 -> "LCK..pts_3".
// Symbolic links are followed first, so every alias of one device shares one lock.
std::string serialLockName(const std::string& devicePath);

// What stands at a lock path. The lock directory is writable by everyone, so what is found there
// is other users' input: it is looked at without following a link, without blocking and without
// reading more than kSerialLockMaxBytes.
struct LockInspection {
    enum Kind {
        Absent,     // nothing there: the device is free of lock files
        Live,       // a lock of a running process, or one not ours to judge: the device is held
        Stale,      // a lock of a process that no longer runs here, which we may remove
        Stuck,      // a stale lock that we may not remove (another user's, sticky directory)
        Writing,    // an empty file, just made: a program is about to write its PID
        NoPid,      // a small regular file that names no PID
        Untrusted,  // no lock file: a FIFO, device, directory, socket, symbolic link or huge file
    };
    enum Format { None, Ascii, Binary, QtLockFile };
    Kind kind = Absent;
    Format format = None;
    pid_t pid = 0;         // for Live, Stale and Stuck (0 for a Live lock that names none)
    std::string program;   // the program the file names (raw: other users' text), may be empty
    std::string host;      // QLockFile: the host it names, when that is not this one
    bool flocked = false;  // a process holds an flock on the file (QLockFile does while it runs)
    mode_t mode = 0;       // file type and permissions of the entry itself (lstat)
    uid_t owner = 0;       // the entry's owner
    off_t size = 0;        // the entry's size
    int error = 0;         // errno when the entry could not be looked at (then Untrusted)

    // A stale lock, removable or not, lets the open go ahead; so does nothing.
    bool blocksOpen() const { return kind != Absent && kind != Stale && kind != Stuck; }
};

// Tells whether a PID runs; the window asks the kernel, the doctor may look at another /proc.
using ProcessRunning = std::function<bool(pid_t)>;

// What the rule asks of the processes on this host.
struct ProcessLookup {
    ProcessRunning running;
    // File name of the process's executable (/proc/PID/exe), empty when it cannot be told.
    std::function<std::string(pid_t)> executableName = {};
};

// This host as QLockFile names it; empty fields are unknown.
struct HostIdentity {
    std::string hostName;   // gethostname
    std::string machineId;  // /etc/machine-id (or D-Bus's copy), 32 hex digits
    std::string bootId;     // /proc/sys/kernel/random/boot_id
};
const HostIdentity& thisHost();

// /proc/PID/exe's file name, empty when unknown (another user's process, without root).
std::string executableNameOf(pid_t pid, const std::string& procRoot = "/proc");

// The one rule by which the open and the doctor judge a lock path.
LockInspection inspectSerialLock(const std::string& lockPath, const ProcessLookup& processes,
                                 const HostIdentity& host = thisHost());
inline LockInspection inspectSerialLock(const std::string& lockPath, const ProcessRunning& running) {
    return inspectSerialLock(lockPath, ProcessLookup{running});
}

// What the entry is, for messages: "a FIFO", "a symbolic link", "a file of 52428800 bytes" ...
std::string describeLockEntry(const LockInspection& found);

struct SerialLockResult {
    enum Kind {
        Taken,     // the lock file is ours now
        Skipped,   // the lock directory is missing or not writable: no lock file
        Bypassed,  // a stale lock we may not remove stays: no lock file, the device's locks only
        Held,      // a live process holds the device, or the lock path holds nothing to trust
    };
    Kind kind = Skipped;
    pid_t holder = 0;      // for Held: the holder's PID, 0 when there is no live holder
    std::string path;      // for Taken: the lock file; for Held and Bypassed: the lock path
    LockInspection found;  // for Held and Bypassed: what stands at the lock path
};

// Takes the lock of devicePath in directory (empty directory: Skipped). A lock whose PID no
// longer runs, or is this process without it holding the lock, is stale and replaced when we
// may remove it. Never blocks, whatever stands at the lock path. The file we write is read as
// live both by the FHS readers and by QLockFile, and we keep an flock on it while we hold it.
SerialLockResult acquireSerialLock(const std::string& directory, const std::string& devicePath);

// Removes a lock file taken by acquireSerialLock, unless it no longer carries this PID.
void releaseSerialLock(const std::string& path);

}  // namespace kelvaro
