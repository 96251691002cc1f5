// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The lock files that Linux serial programs leave, in each format, live and stale: one table for
// the tests of the lock rule, the window's open and the doctor.
//
//   for (const LockFileCase& c : lockFileCases()) {
//       ASSERT_TRUE(writeLockFileCase(c, lockPath));   // LiveHolder must be running
//       ... the open fails when c.live, else opens and replaces it (c.left: leaves it) ...
//   }
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "hostile_lock_entries.h"
#include "serial_lock.h"

namespace kelvaro::test {

struct LockFileCase {
    const char* name;
    bool live;       // the open must fail and leave the file
    int ageSeconds;  // the file's age (its modification time this far back)
    bool flockIt;    // the test holds an flock on the file, as a running Qt program does
    std::string (*content)(long livePid);
};
inline void PrintTo(const LockFileCase& c, std::ostream* os) {
    *os << c.name;
}

inline std::string binaryPid(long pid) {
    const auto value = static_cast<std::int32_t>(pid);
    std::string text(sizeof value, '\0');
    std::memcpy(text.data(), &value, sizeof value);
    return text;
}

// QLockFile's five lines for pid; program, host and ids default to what this host writes.
inline std::string qtLines(long pid, const std::string& program, const std::string& hostName,
                           const std::string& machineId, const std::string& bootId) {
    return std::to_string(pid) + "\n" + program + "\n" + hostName + "\n" + machineId + "\n" + bootId + "\n";
}
inline std::string qtLinesOf(long pid) {
    const HostIdentity& h = thisHost();
    return qtLines(pid, executableNameOf(static_cast<pid_t>(pid)), h.hostName, h.machineId, h.bootId);
}

// The live holder is a running process other than the one under test (the test's own parent, or
// the test itself when a child does the open); its executable names it for QLockFile.
inline const std::vector<LockFileCase>& lockFileCases() {
    static const std::vector<LockFileCase> cases = {
        // clang-format off
        {"FhsLive", true, 0, false, [](long p) { return lockLine(p); }},
        {"FhsStale", false, 0, false, [](long) { return lockLine(pidNoProcessHas()); }},
        {"ShortAsciiLive", true, 0, false, [](long p) { return std::to_string(p); }},
        {"ShortAsciiStale", false, 0, false, [](long) { return std::to_string(pidNoProcessHas()); }},
        {"AsciiWithWordsLive", true, 0, false, [](long p) { return std::to_string(p) + " minicom alice\n"; }},
        {"AsciiWithWordsStale", false, 0, false, [](long) { return std::to_string(pidNoProcessHas()) + " minicom alice\n"; }},
        {"BinaryLive", true, 0, false, [](long p) { return binaryPid(p); }},
        {"BinaryStale", false, 0, false, [](long) { return binaryPid(pidNoProcessHas()); }},
        {"QtLive", true, 0, true, [](long p) { return qtLinesOf(p); }},
        {"QtLiveWithoutItsFlock", true, 0, false, [](long p) { return qtLinesOf(p); }},
        {"QtStale", false, 0, false, [](long) { return qtLinesOf(pidNoProcessHas()); }},
        {"QtPidNowOfAnotherProgram", false, 0, false, [](long p) {
             const HostIdentity& h = thisHost();
             return qtLines(p, "cutecom", h.hostName, h.machineId, h.bootId); }},
        {"QtFromAnEarlierBoot", false, 0, false, [](long p) {
             const HostIdentity& h = thisHost();
             return qtLines(p, executableNameOf(static_cast<pid_t>(p)), h.hostName, h.machineId,
                            "00000000-0000-0000-0000-000000000000"); }},
        {"QtOtherHostYoung", true, 0, false, [](long) {
             return qtLines(pidNoProcessHas(), "cutecom", "elsewhere", "0123456789abcdef0123456789abcdef", ""); }},
        {"QtOtherHostOld", false, 120, false, [](long) {
             return qtLines(pidNoProcessHas(), "cutecom", "elsewhere", "0123456789abcdef0123456789abcdef", ""); }},
        {"QtOtherHostOldButLocked", true, 120, true, [](long) {
             return qtLines(pidNoProcessHas(), "cutecom", "elsewhere", "0123456789abcdef0123456789abcdef", ""); }},
        {"EmptyJustMade", true, 0, false, [](long) { return std::string(); }},
        {"EmptyOld", false, 60, false, [](long) { return std::string(); }},
        {"Garbage", true, 60, false, [](long) { return std::string("not a pid\n"); }},
        // clang-format on
    };
    return cases;
}

// Whether only the program name in it tells that the case's holder is live: that is compared
// with the holder's /proc/PID/exe, which names the emulator under qemu-user (user_emulation.h).
inline bool liveByTheHoldersExecutable(const LockFileCase& c) {
    return std::string_view(c.name) == "QtLiveWithoutItsFlock";
}

// Writes the case at path, aged as it says. The flock, when asked for, is the caller's to take.
inline bool writeLockFileCase(const LockFileCase& c, const std::string& path, long livePid) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << c.content(livePid);
        if (!out) return false;
    }
    if (c.ageSeconds == 0) return true;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const timeval times[2] = {{now.tv_sec - c.ageSeconds, 0}, {now.tv_sec - c.ageSeconds, 0}};
    return ::utimes(path.c_str(), times) == 0;
}

}  // namespace kelvaro::test
