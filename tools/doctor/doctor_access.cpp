// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "doctor_access.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "device_openers.h"
#include "serial_lock.h"

namespace kelvaro::doctor {

namespace fs = std::filesystem;

namespace {

// The checks below compare each mask with == against the mode, so read and write must both be
// granted; read alone or write alone counts as no access.
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
constexpr mode_t kOtherReadWrite = S_IROTH | S_IWOTH;

bool contains(const std::vector<gid_t>& groups, gid_t gid) {
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// When the user or group database gave no name, the number is shown, e.g. uid 1001 without an
// account entry appears as "1001".
std::string nameOr(const std::string& name, unsigned long id) {
    return name.empty() ? std::to_string(id) : name;
}

// Skips leading blanks and tabs, then takes the leading decimal digits. Only values from 1 to
// INT_MAX count, so "0", "-5" and "abc" give nothing. Trailing text is ignored, so "12abc" gives
// 12.
std::optional<pid_t> parsePid(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || value <= 0 || value > INT_MAX) return {};
    return static_cast<pid_t>(value);
}

// A process counts as running when its directory exists under the proc root; any error reading it
// counts as not running.
bool processExists(const SystemRoots& roots, pid_t pid) {
    std::error_code error;
    return fs::is_directory(fs::path(roots.proc) / std::to_string(pid), error);
}

// Numeric entries of the proc root, sorted.
std::vector<pid_t> processIds(const SystemRoots& roots) {
    std::vector<pid_t> pids;
    std::error_code error;
    // With the error code form, an unreadable proc root yields no entries and so an empty list
    // rather than an exception.
    for (const auto& entry : fs::directory_iterator(roots.proc, error)) {
        if (const auto pid = parsePid(entry.path().filename().string())) {
            // The round trip rejects names that parsePid would still accept: "012" parses to 12,
            // but "12" differs from "012", so it is skipped.
            if (std::to_string(*pid) == entry.path().filename().string()) pids.push_back(*pid);
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Judged by the rule the open follows, so the report and the open never disagree.
void addLockFileHolder(const std::string& devicePath, const SystemRoots& roots, pid_t self, HolderSearch& search) {
    std::vector<Holder>& holders = search.holders;
    // Without a lock root there is nothing to inspect; no holder is added and lockEntry stays
    // empty.
    if (roots.lock.empty()) return;
    const std::string path = roots.lock + "/" + serialLockName(devicePath);
    // Both lookups go through roots.proc, so the lock is judged against the same process tree as
    // the other searches.
    const ProcessLookup processes{[&roots](pid_t pid) { return processExists(roots, pid); },
                                  [&roots](pid_t pid) { return executableNameOf(pid, roots.proc); }};
    const LockInspection found = inspectSerialLock(path, processes);
    // A lock naming this very process is ignored entirely, not even described. The pid check keeps
    // a lock with no PID from matching a self of 0.
    if (found.pid != 0 && found.pid == self) return;
    if (found.kind != LockInspection::Absent) {
        search.lockEntry = describeLockEntry(found);
        // A zero mode is read as an unknown owner, so lockOwner says "unknown".
        search.lockOwner = found.mode ? userName(found.owner) : std::string("unknown");
    }
    switch (found.kind) {
        case LockInspection::Absent: return;
        case LockInspection::Live:
            // A live lock without a PID is reported as one being written; with a host it is
            // foreign, and the host goes in the command field.
            if (found.pid == 0) holders.push_back({Holder::WritingLock, 0, {}, path});
            else if (!found.host.empty()) holders.push_back({Holder::ForeignLock, found.pid, found.host, path});
            else holders.push_back({Holder::LockFile, found.pid, processCommand(roots, found.pid), path});
            return;
        case LockInspection::Writing: holders.push_back({Holder::WritingLock, 0, {}, path}); return;
        case LockInspection::Stale: holders.push_back({Holder::StaleLock, found.pid, {}, path}); return;
        case LockInspection::Stuck: holders.push_back({Holder::StuckLock, found.pid, {}, path}); return;
        case LockInspection::NoPid: holders.push_back({Holder::UnreadableLock, 0, {}, path}); return;
        case LockInspection::Untrusted: holders.push_back({Holder::UntrustedLock, 0, {}, path}); return;
    }
}

// /proc/locks lines: "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF", major and minor in hex;
// "1: -> FLOCK ..." lines are processes waiting for the lock, not holding it.
void addFileLockHolders(const std::string& devicePath, const SystemRoots& roots, pid_t self,
                        std::vector<Holder>& holders) {
    struct stat st {};
    // stat follows symbolic links, so the comparison below is against the device node the path
    // finally leads to. If stat fails, nothing is added.
    if (::stat(devicePath.c_str(), &st) != 0) return;
    std::ifstream in(fs::path(roots.proc) / "locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, pidText, where;
        if (!(fields >> id >> kind) || kind == "->") continue;
        if (!(fields >> advisory >> mode >> pidText >> where)) continue;
        const auto pid = parsePid(pidText);
        if (!pid || *pid == self) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // Major and minor are hex and the inode decimal: "00:05:87" gives major 0, minor 5, inode
        // 87. Lines in any other shape are skipped.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        // A flock sits on the inode of the node itself, so this compares st_dev (the filesystem
        // holding the node) and st_ino, not st_rdev.
        if (major != ::major(st.st_dev) || minor != ::minor(st.st_dev) || inode != st.st_ino) continue;
        holders.push_back({Holder::FileLock, *pid, processCommand(roots, *pid), {}});
    }
}

// By the open's own search, so both find the same processes under every name of the device.
void addOpenFileHolders(const std::string& devicePath, const SystemRoots& roots, pid_t self, HolderSearch& search) {
    struct stat st {};
    // Only character devices are searched. Counts of processes whose descriptors could not be read
    // are added up in the search.
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
    const OpenerSearch openers = findDeviceOpeners(deviceIdentity(st), self, roots.proc);
    search.processesNotReadable += openers.processesNotReadable;
    for (const DeviceOpener& o : openers.openers) search.holders.push_back({Holder::OpenFile, o.pid, o.command, {}});
}

}  // namespace

// Falls back to the decimal uid when the account database has no entry.
std::string userName(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
    return std::to_string(uid);
}

// The first letter is '-' for regular files and any type not listed. Set-id and sticky bits are
// not shown.
std::string modeText(mode_t mode) {
    std::string text(10, '-');
    if (S_ISCHR(mode)) text[0] = 'c';
    else if (S_ISBLK(mode)) text[0] = 'b';
    else if (S_ISDIR(mode)) text[0] = 'd';
    else if (S_ISLNK(mode)) text[0] = 'l';
    else if (S_ISFIFO(mode)) text[0] = 'p';
    else if (S_ISSOCK(mode)) text[0] = 's';
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        // Bit 8-i walks from 0400 (owner read) down to 0001 (others write/execute): mode 0660 on a
        // character device gives "crw-rw----".
        if (mode & (1u << (8 - i))) text[static_cast<std::size_t>(i) + 1] = letters[i];
    }
    return text;
}

// The first class that applies decides, as in the kernel: root, then owner, then session group,
// then others. An owner denied by the owner bits is refused even when the group or others could
// open it.
AccessVerdict diagnoseAccess(const std::string& devicePath, const DeviceOwnership& device, const UserIdentity& user) {
    const std::string owner = nameOr(device.ownerName, device.uid);
    const std::string group = nameOr(device.groupName, device.gid);
    const std::string who = nameOr(user.name, user.uid);
    const std::string facts = devicePath + " (" + modeText(device.mode) + ", owner " + owner + ", group " + group + ")";
    AccessVerdict v;
    if (user.uid == 0) {
        v.kind = AccessVerdict::Allowed;
        v.explanation = "You are root, who may open any device.";
        return v;
    }
    if (device.uid == user.uid) {
        // The kernel looks at the owner bits alone when the user owns the file.
        if ((device.mode & kOwnerReadWrite) == kOwnerReadWrite) {
            v.kind = AccessVerdict::Allowed;
            v.explanation = facts + " belongs to you and lets you read and write.";
        } else {
            v.explanation = facts + " belongs to you but does not let its owner read and write.";
            v.fix = "chmod u+rw " + devicePath;
        }
        return v;
    }
    // The session groups are tested because the kernel checks the groups the process has now, not
    // the account's. A group without read-write is refused even if others may read and write.
    if (contains(user.sessionGroups, device.gid)) {
        if ((device.mode & kGroupReadWrite) == kGroupReadWrite) {
            v.kind = AccessVerdict::Allowed;
            v.explanation = facts + " lets the group " + group + " read and write, and you are in it.";
        } else {
            v.explanation =
                facts + " does not let its group " + group + " read and write, so being in that group does not help.";
            v.fix = "Ask the administrator to give the device the mode crw-rw---- (a udev rule).";
        }
        return v;
    }
    if ((device.mode & kOtherReadWrite) == kOtherReadWrite) {
        v.kind = AccessVerdict::Allowed;
        v.explanation = facts + " lets everyone read and write.";
        return v;
    }
    // The group could open it but this session is not in it: membership in the account's groups
    // means only a new login is needed, otherwise the user must be added.
    if ((device.mode & kGroupReadWrite) == kGroupReadWrite) {
        if (contains(user.accountGroups, device.gid)) {
            v.kind = AccessVerdict::NeedsRelogin;
            v.explanation = facts + " may be opened by the group " + group + ". Your account (" + who +
                            ") is in it, but this login session started before it was added.";
            v.fix = "Log out and in again (or start a shell with: newgrp " + group + ").";
        } else {
            v.kind = AccessVerdict::NeedsGroup;
            v.explanation =
                facts + " may be opened by members of the group " + group + ", and you (" + who + ") are not one.";
            v.fix = "sudo adduser " + who + " " + group + "   then log out and in again.";
        }
        return v;
    }
    // The kind stays Refused. Example: mode 0600 owned by alice names alice; mode 0000 names root.
    v.explanation = facts + " may be opened read-write only by " +
                    ((device.mode & kOwnerReadWrite) == kOwnerReadWrite ? owner : std::string("root")) + ".";
    v.fix =
        "Ask the administrator to give the device to the group dialout with mode crw-rw---- "
        "(a udev rule), then join that group.";
    return v;
}

bool heldByAnotherProgram(const HolderSearch& search) {
    // Stale, stuck, unreadable and untrusted lock entries are left out here; the last two are the
    // ones blockedByLockPath counts.
    return std::any_of(search.holders.begin(), search.holders.end(), [](const Holder& h) {
        return h.how == Holder::LockFile || h.how == Holder::FileLock || h.how == Holder::OpenFile ||
               h.how == Holder::WritingLock || h.how == Holder::ForeignLock;
    });
}

bool blockedByLockPath(const HolderSearch& search) {
    return std::any_of(search.holders.begin(), search.holders.end(), [](const Holder& h) {
        return h.how == Holder::UnreadableLock || h.how == Holder::UntrustedLock;
    });
}

HolderSearch findHolders(const std::string& devicePath, const SystemRoots& roots, pid_t self) {
    HolderSearch search;
    addLockFileHolder(devicePath, roots, self, search);
    addFileLockHolders(devicePath, roots, self, search.holders);
    addOpenFileHolders(devicePath, roots, self, search);
    // Rank 0 is every lock-file kind, 1 flock, 2 open descriptors; within a rank by PID. The
    // stable sort keeps search order between entries of equal rank and PID.
    std::stable_sort(search.holders.begin(), search.holders.end(), [](const Holder& a, const Holder& b) {
        const auto rank = [](Holder::How how) { return how == Holder::FileLock ? 1 : how == Holder::OpenFile ? 2 : 0; };
        if (rank(a.how) != rank(b.how)) return rank(a.how) < rank(b.how);
        return a.pid < b.pid;
    });
    return search;
}

std::vector<KnownGrabber> findKnownGrabbers(const SystemRoots& roots) {
    std::vector<KnownGrabber> found;
    for (const pid_t pid : processIds(roots)) {
        const std::string command = processCommand(roots, pid);
        // The command name must match exactly; other processes are not reported.
        if (command == "ModemManager" || command == "brltty") found.push_back({pid, command});
    }
    return found;
}

std::string grabberAdvice(const std::string& name) {
    if (name == "ModemManager") {
        return "ModemManager looks for mobile-broadband modems on every new USB serial device "
               "(ttyUSB*, ttyACM*): for some seconds after plugging in it holds the device and "
               "sends it AT commands. If you have no such modem: sudo systemctl disable --now "
               "ModemManager";
    }
    if (name == "brltty") {
        return "brltty (for braille displays) takes some USB serial adapters for itself, CH340 "
               "and CP210x ones among them, and their /dev/ttyUSB device then disappears. If you "
               "use no braille display: sudo apt remove brltty";
    }
    // Names other than the two known grabbers get an empty text.
    return {};
}

DeviceCheck checkDevice(const std::string& devicePath, const SystemRoots& roots, const UserIdentity& user, pid_t self) {
    DeviceCheck check;
    struct stat st {};
    // stat follows symbolic links; when it fails, errno is kept and every other field keeps its
    // default, exists false among them.
    if (::stat(devicePath.c_str(), &st) != 0) {
        check.statError = errno;
        return check;
    }
    check.exists = true;
    check.isCharDevice = S_ISCHR(st.st_mode);
    check.noTerminal = check.isCharDevice && !isTerminalDevice(roots, st.st_rdev);
    const std::string name = fs::path(devicePath).filename().string();
    // Only nodes whose name starts with "ttyS" are asked about a UART; a type of 0 marks none
    // behind it.
    if (name.rfind("ttyS", 0) == 0) check.noUart = uartTypeOf(roots, name) == 0;

    DeviceOwnership owner;
    owner.mode = st.st_mode;
    owner.uid = st.st_uid;
    owner.gid = st.st_gid;
    if (const passwd* pw = ::getpwuid(st.st_uid)) owner.ownerName = pw->pw_name;
    if (const group* gr = ::getgrgid(st.st_gid)) owner.groupName = gr->gr_name;
    check.access = diagnoseAccess(devicePath, owner, user);
    // access() checks the real uid, so its answer is only trusted when the user examined is this
    // process's real user. It then replaces the mode verdict and clears the fix.
    if (check.access.kind != AccessVerdict::Allowed && user.uid == ::getuid() &&
        ::access(devicePath.c_str(), R_OK | W_OK) == 0) {
        check.access.kind = AccessVerdict::Allowed;
        check.access.explanation += " An access control list lets you in all the same.";
        check.access.fix.clear();
    }
    // Every shell has a terminal or /dev/null open: holders matter only for a serial terminal.
    if (!check.noTerminal) check.holders = findHolders(devicePath, roots, self);
    return check;
}

UserIdentity currentUser() {
    UserIdentity user;
    user.uid = ::getuid();
    gid_t primary = ::getgid();
    // Without an account entry, the name stays empty and accountGroups empty, so diagnoseAccess
    // can only suggest adding a group, never a new login.
    if (const passwd* pw = ::getpwuid(user.uid)) {
        user.name = pw->pw_name;
        primary = pw->pw_gid;
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        // On too small a buffer, getgrouplist returns -1 and sets count to the number needed; the
        // second call then fits.
        if (::getgrouplist(pw->pw_name, primary, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(pw->pw_name, primary, groups.data(), &count);
        }
        // A negative count would wrap when converted to size_t, so it is clamped to 0 first.
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        user.accountGroups = std::move(groups);
    }
    // getgroups with 0 returns the number of supplementary groups; if the second call fails, the
    // list is cut to empty.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        user.sessionGroups.resize(static_cast<std::size_t>(count));
        user.sessionGroups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(count, user.sessionGroups.data()))));
    }
    // getgroups need not include the effective group, so it is appended; a duplicate does no harm
    // to contains.
    user.sessionGroups.push_back(::getegid());
    return user;
}

bool isTerminalDevice(const SystemRoots& roots, dev_t device) {
    // Pseudo-terminal slaves have no sysfs entries.
    if (isPseudoTerminalNumber(device)) return true;
    std::error_code error;
    const fs::path subsystem =
        fs::read_symlink(fs::path(roots.sys) / "dev/char" /
                             (std::to_string(::major(device)) + ":" + std::to_string(::minor(device))) / "subsystem",
                         error);
    // An unreadable link counts as a terminal, so holders are still searched. /dev/null (1:3)
    // links to a subsystem named "mem", so it is no terminal.
    return error || subsystem.filename() == "tty";
}

std::string processCommand(const SystemRoots& roots, pid_t pid) {
    // Forwards to the shared lookup with the proc root of roots instead of the live /proc.
    return kelvaro::processCommand(pid, roots.proc);
}

}  // namespace kelvaro::doctor
