// UUCP-style lock files for serial devices (LCK..<name> holding the owner's PID as ten
// right-aligned digits and a newline), the convention other Linux serial programs honour.
#pragma once

#include <string>
#include <sys/types.h>

namespace kelvaro {

// Lock-file name of a device: /dev/ttyUSB0 -> "LCK..ttyUSB0", /dev/pts/3 -> "LCK..pts_3".
// Symbolic links are followed first, so every alias of one device shares one lock.
std::string serialLockName(const std::string& devicePath);

struct SerialLockResult {
    enum Kind {
        Taken,    // the lock file is ours now
        Skipped,  // the lock directory is missing or not writable: no lock file
        Held,     // a live process holds the device
    };
    Kind kind = Skipped;
    pid_t holder = 0;  // for Held: the holder's PID, 0 when its lock file is unreadable
    std::string path;  // for Taken: the lock file
};

// Takes the lock of devicePath in directory (empty directory: Skipped). A lock whose PID no
// longer runs, or is this process without it holding the lock, is stale and replaced.
SerialLockResult acquireSerialLock(const std::string& directory, const std::string& devicePath);

// Removes a lock file taken by acquireSerialLock, unless it no longer carries this PID.
void releaseSerialLock(const std::string& path);

}  // namespace kelvaro
