// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "lock_file_cases.h"
#include "pty_pair.h"
#include "serial_lock.h"
#include "temp_dir.h"

namespace kelvaro {
namespace {

using test::PtyPair;
using test::TempDir;

// Tests the serial lock files kept in a lock directory: how they are named, how they are taken and
// released, and how an existing file is judged live, stale or unusable. A lock name is LCK..
// followed by the device path below /dev with its slash turned to an underscore, worked out after
// symbolic links are followed. A taken file holds our PID line, then the executable name, host
// name, machine id and boot id, and it stays flocked while held. The SerialLock fixture gives each
// test its own temporary lock directory and releases the lock at teardown, while slurp and put
// read or overwrite whole files to check or forge their contents.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates first, so a shorter text fully replaces a longer one left by an earlier case.
void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(SerialLockName, NamesTheDeviceBelowDev) {
    EXPECT_EQ(serialLockName("/dev/ttyS0"), "LCK..ttyS0");
    EXPECT_EQ(serialLockName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    // The device need not exist; the name still comes from the path.
    EXPECT_EQ(serialLockName("/dev/kelvaro-missing/tty3"), "LCK..kelvaro-missing_tty3");
}

TEST(SerialLockName, FollowsSymbolicLinksToTheDevice) {
    PtyPair pty;
    TempDir dir;
    ASSERT_TRUE(pty.ok() && dir.ok());
    const std::string alias = dir.file("ttyUSB0");
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), alias.c_str()), 0);
    // The slave is /dev/pts/N; only N is kept to build the expected name.
    const std::string number = pty.slavePath().substr(std::string("/dev/pts/").size());
    EXPECT_EQ(serialLockName(pty.slavePath()), "LCK..pts_" + number);
    // The alias resolves to the same terminal, so both paths lead to one lock file.
    EXPECT_EQ(serialLockName(alias), "LCK..pts_" + number);
}

class SerialLock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    // Runs even after a failed assertion, so a lock a test took is released.
    void TearDown() override { releaseSerialLock(lockPath()); }
    std::string lockPath() const { return dir.file("LCK..ttyUSB0"); }

    TempDir dir{"kelvaro-locks"};
    const std::string device = "/dev/ttyUSB0";
};

// Read as live by both kinds of reader: a number from the start for the FHS ones, QLockFile's
// lines (our executable's name, this host) for the Qt ones.
TEST_F(SerialLock, TakesAndReleasesAFileWithOurPid) {
    const SerialLockResult lock = acquireSerialLock(dir.path(), device);
    ASSERT_EQ(lock.kind, SerialLockResult::Taken);
    EXPECT_EQ(lock.path, lockPath());
    const HostIdentity& host = thisHost();
    // The executable name is that of this test binary, link_pty_tests; the host values come from
    // thisHost, the same source the lock uses.
    EXPECT_EQ(slurp(lockPath()), test::lockLine(::getpid()) + "link_pty_tests\n" + host.hostName + "\n" +
                                     host.machineId + "\n" + host.bootId + "\n");
    EXPECT_FALSE(host.hostName.empty());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"LCK..ttyUSB0"});  // no temporary left over
    // This is a second open file description, so its flock contends with the lock's own even
    // inside this process.
    const int fd = ::open(lockPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "we keep an flock on it, as QLockFile does";
    ::close(fd);

    // Release removes the file, which leaves the directory empty.
    releaseSerialLock(lock.path);
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(SerialLock, HeldByThisProcessRefusesASecondTaker) {
    ASSERT_EQ(acquireSerialLock(dir.path(), device).kind, SerialLockResult::Taken);
    // Our own live lock counts as held, not as stale, and it names us as the holder.
    const SerialLockResult second = acquireSerialLock(dir.path(), device);
    EXPECT_EQ(second.kind, SerialLockResult::Held);
    EXPECT_EQ(second.holder, ::getpid());
}

class ExistingLockFile : public SerialLock, public ::testing::WithParamInterface<test::LockFileCase> {};

TEST_P(ExistingLockFile, IsReplacedOnlyWhenStale) {
    const test::LockFileCase& c = GetParam();
    // The parent process runs for the whole test and is not us, so live cases name a real other
    // process.
    ASSERT_TRUE(test::writeLockFileCase(c, lockPath(), ::getppid()));
    const std::string before = slurp(lockPath());
    // For cases with flockIt set, a separate descriptor keeps an exclusive flock through the
    // acquire attempt.
    const int flocked = c.flockIt ? ::open(lockPath().c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.flockIt) {
        ASSERT_EQ(::flock(flocked, LOCK_EX | LOCK_NB), 0);
    }

    const SerialLockResult lock = acquireSerialLock(dir.path(), device);

    // Closed only after the attempt, which drops that flock before the file is checked.
    if (flocked >= 0) ::close(flocked);
    if (c.live) {
        EXPECT_EQ(lock.kind, SerialLockResult::Held);
        EXPECT_EQ(slurp(lockPath()), before) << "left as it was";
    } else {
        EXPECT_EQ(lock.kind, SerialLockResult::Taken);
        // lockLine's line is 11 bytes long, so the first 11 bytes of the new file must be exactly
        // our PID line.
        EXPECT_EQ(slurp(lockPath()).substr(0, 11), test::lockLine(::getpid()));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExistingLockFile, ::testing::ValuesIn(test::lockFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Our own PID without us holding it: left by an earlier process with the same PID.
TEST_F(SerialLock, OurPidNotHeldHereIsStale) {
    // No flock and no holder in this process, so even our own PID is read as stale.
    put(lockPath(), test::lockLine(::getpid()));
    EXPECT_EQ(acquireSerialLock(dir.path(), device).kind, SerialLockResult::Taken);
}

// The rule the open and the doctor share, on small regular files: what counts as a lock file.
TEST_F(SerialLock, InspectionReadsOnlySmallRegularFiles) {
    struct Case {
        const char* what;
        std::string content;
        LockInspection::Kind kind;
        pid_t pid;
        std::string described;
    };
    // The parent stays alive through the test, so its PID reads as running.
    const pid_t live = ::getppid();
    const std::string padded = test::lockLine(live);
    // 2147483648 is 2^31, one past the largest positive 32-bit value, and 4294967297 is 2^32 + 1,
    // which cutting to 32 bits would turn into PID 1; both must read as no PID. JustTooLong pads
    // the file to kSerialLockMaxBytes + 1 bytes, and Longest pads it to exactly
    // kSerialLockMaxBytes.
    const std::vector<Case> cases = {
        {"Uucp", padded, LockInspection::Live, live, "a lock file naming PID " + std::to_string(live)},
        {"WithProgramAndUser", std::to_string(live) + " minicom alice\n", LockInspection::Live, live, ""},
        {"Dead", test::lockLine(test::pidNoProcessHas()), LockInspection::Stale,
         static_cast<pid_t>(test::pidNoProcessHas()), ""},
        {"Garbage", "12x\n", LockInspection::NoPid, 0, "a file that names no PID"},
        {"PastThePidRange", "2147483648\n", LockInspection::NoPid, 0, "a file that names no PID"},
        {"WrapsToOneIn32Bits", "4294967297\n", LockInspection::NoPid, 0, "a file that names no PID"},
        {"EmptyJustMade", "", LockInspection::Writing, 0, "an empty lock file, just made"},
        {"JustTooLong", padded + std::string(kSerialLockMaxBytes - padded.size() + 1, ' '), LockInspection::Untrusted,
         0, "a file of " + std::to_string(kSerialLockMaxBytes + 1) + " bytes"},
        {"Longest", padded + std::string(kSerialLockMaxBytes - padded.size(), ' '), LockInspection::Live, live, ""},
    };
    // EPERM means the process exists but belongs to another user, so it still counts as running.
    const ProcessRunning running = [](pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; };
    for (const Case& c : cases) {
        put(lockPath(), c.content);
        const LockInspection found = inspectSerialLock(lockPath(), running);
        EXPECT_EQ(found.kind, c.kind) << c.what;
        EXPECT_EQ(found.pid, c.pid) << c.what;
        // The test wrote the file, so its owner is our effective user.
        EXPECT_EQ(found.owner, ::geteuid()) << c.what;
        if (!c.described.empty()) {
            EXPECT_EQ(describeLockEntry(found), c.described) << c.what;
        }
        // Every kind except Stale and Stuck keeps the port from being opened.
        EXPECT_EQ(found.blocksOpen(), c.kind != LockInspection::Stale && c.kind != LockInspection::Stuck) << c.what;
    }
    ::unlink(lockPath().c_str());
    // Once the file is gone the kind is Absent, which does not block an open.
    EXPECT_EQ(inspectSerialLock(lockPath(), running).kind, LockInspection::Absent);
    EXPECT_FALSE(inspectSerialLock(lockPath(), running).blocksOpen());
}

TEST_F(SerialLock, ReleaseLeavesALockThatIsNoLongerOurs) {
    ASSERT_EQ(acquireSerialLock(dir.path(), device).kind, SerialLockResult::Taken);
    // The file now names the parent PID, as if another program had taken the lock in the meantime.
    put(lockPath(), test::lockLine(::getppid()));
    releaseSerialLock(lockPath());
    EXPECT_EQ(slurp(lockPath()), test::lockLine(::getppid()));
}

TEST_F(SerialLock, NoUsableDirectoryMeansNoLockFile) {
    // Both a directory that does not exist and an empty path skip locking without an error.
    for (const std::string& where : {dir.file("missing"), std::string()}) {
        const SerialLockResult lock = acquireSerialLock(where, device);
        EXPECT_EQ(lock.kind, SerialLockResult::Skipped) << where;
        EXPECT_TRUE(lock.path.empty());
    }
    // Nothing was created in the temporary directory either.
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace kelvaro
