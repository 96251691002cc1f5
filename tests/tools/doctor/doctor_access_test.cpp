// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Why a device cannot be opened: the permission rule against synthetic ownership and groups,
// and the holders and grabbing services found in a made-up /proc and lock directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "doctor_access.h"
#include "namesake_terminals.h"
#include "pty_pair.h"
#include "serial_lock.h"
#include "temp_dir.h"

namespace kelvaro::doctor {
namespace {

namespace fs = std::filesystem;

// Synthetic user and group ids for the rule table. The test names only kDialout and kTty as
// groups, so any other group id reaches the rule without a name.
constexpr gid_t kDialout = 20;
constexpr gid_t kTty = 5;
constexpr gid_t kUsers = 100;
constexpr uid_t kBob = 1000;

// One row of the rule table. It holds the device's permission bits, owner and group, and the
// asking user's id and groups. It also holds the expected verdict and a fragment that the
// explanation must contain.
struct AccessCase {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    // The groups of the running login session, as opposed to account, the groups on record. A
    // group found in account but not here is what separates NeedsRelogin from NeedsGroup (see
    // added_but_not_logged_in_again).
    std::vector<gid_t> session;
    std::vector<gid_t> account;
    uid_t user;
    AccessVerdict::Kind kind;
    const char* explanationHas;
    const char* fixHas;  // "" for no fix
};

class AccessRule : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessRule, GivesTheVerdictAndTheFix) {
    const AccessCase& c = GetParam();
    // The case's bits are joined with S_IFCHR so the device is a character device. The owner is
    // named root only for uid 0. The group gets a name only for kDialout or kTty, so
    // group_without_name expects the bare number in the text.
    DeviceOwnership device{static_cast<mode_t>(S_IFCHR | c.mode), c.owner, c.group, c.owner == 0 ? "root" : "bob",
                           c.group == kDialout ? "dialout"
                           : c.group == kTty   ? "tty"
                                               : ""};
    UserIdentity user{c.user, c.user == 0 ? "root" : "bob", c.session, c.account};
    // The path only appears in the messages; every input to the rule comes from the two structs
    // built above.
    const AccessVerdict v = diagnoseAccess("/dev/ttyUSB0", device, user);
    EXPECT_EQ(v.kind, c.kind);
    // A case passes on a substring, so the wording around the expected fragment may change.
    EXPECT_NE(v.explanation.find(c.explanationHas), std::string::npos) << v.explanation;
    // An empty fixHas means the verdict must carry no fix text at all.
    if (*c.fixHas) EXPECT_NE(v.fix.find(c.fixHas), std::string::npos) << v.fix;
    else EXPECT_TRUE(v.fix.empty()) << v.fix;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Doctor, AccessRule,
    ::testing::Values(
        AccessCase{"root_may_always", 0600, kBob, kDialout, {0}, {0}, 0, AccessVerdict::Allowed, "root", ""},
        AccessCase{"in_dialout", 0660, 0, kDialout, {kUsers, kDialout}, {kUsers, kDialout}, kBob,
                   AccessVerdict::Allowed, "group dialout", ""},
        AccessCase{"not_in_dialout", 0660, 0, kDialout, {kUsers}, {kUsers}, kBob, AccessVerdict::NeedsGroup,
                   "crw-rw----, owner root, group dialout", "sudo adduser bob dialout"},
        AccessCase{"added_but_not_logged_in_again", 0660, 0, kDialout, {kUsers}, {kUsers, kDialout}, kBob,
                   AccessVerdict::NeedsRelogin, "this login session", "newgrp dialout"},
        AccessCase{"open_to_everyone", 0666, 0, kDialout, {kUsers}, {kUsers}, kBob, AccessVerdict::Allowed,
                   "everyone", ""},
        AccessCase{"own_device", 0600, kBob, kDialout, {kUsers}, {kUsers}, kBob, AccessVerdict::Allowed,
                   "belongs to you", ""},
        // The owner bits alone count for the owner, even where the group bits would let them in.
        AccessCase{"owner_without_rights", 0060, kBob, kDialout, {kDialout}, {kDialout}, kBob,
                   AccessVerdict::Refused, "belongs to you", "chmod u+rw"},
        AccessCase{"group_without_rights", 0620, 0, kTty, {kTty}, {kTty}, kBob, AccessVerdict::Refused,
                   "does not let its group tty", "udev"},
        AccessCase{"root_only", 0600, 0, kDialout, {kUsers}, {kUsers, kDialout}, kBob, AccessVerdict::Refused,
                   "only by root", "dialout"},
        AccessCase{"group_without_name", 0660, 0, 4242, {kUsers}, {kUsers}, kBob, AccessVerdict::NeedsGroup,
                   "group 4242", "sudo adduser bob 4242"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(DoctorAccess, ModeText) {
    // Ten characters as ls prints them: the file type letter, then rwx triples for owner, group
    // and others, with a dash for each missing bit. So 0620 gives rw- for the owner and -w- for
    // the group.
    EXPECT_EQ(modeText(S_IFCHR | 0660), "crw-rw----");
    EXPECT_EQ(modeText(S_IFCHR | 0620), "crw--w----");
    EXPECT_EQ(modeText(S_IFREG | 0754), "-rwxr-xr--");
}

// A /proc with a few processes, a lock directory and a device file.
class FakeProc : public ::testing::Test {
protected:
    // Lays out proc, lock and dev under a fresh temporary directory. sys only gets a path; a test
    // that needs it creates its entries. The device is an empty regular file, so holder searches
    // run without a real terminal.
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        roots.proc = tmp.file("proc");
        roots.lock = tmp.file("lock");
        roots.sys = tmp.file("sys");
        fs::create_directories(roots.proc);
        fs::create_directories(roots.lock);
        fs::create_directories(tmp.file("dev"));
        device = tmp.file("dev/ttyUSB0");
        std::ofstream(device) << "";
        // A symlink giving the device file a second name.
        fs::create_symlink(device, tmp.file("dev/uego"));  // an alias of the device
    }
    // Mimics /proc/<pid>: comm holds the command with a trailing newline, and fd holds symlinks
    // named 0, 1, 2 and so on, each pointing at one target.
    void process(pid_t pid, const std::string& command, const std::vector<std::string>& fds = {}) {
        const std::string dir = roots.proc + "/" + std::to_string(pid);
        fs::create_directories(dir + "/fd");
        std::ofstream(dir + "/comm") << command << "\n";
        int n = 0;
        for (const auto& target : fds) fs::create_symlink(target, dir + "/fd/" + std::to_string(n++));
    }
    // Writes the lock file under the name serialLockName gives for the device, overwriting earlier
    // content, so each loop pass sees one file.
    void lockFile(const std::string& content) { std::ofstream(roots.lock + "/" + serialLockName(device)) << content; }
    std::string procLocksEntry(pid_t pid, const char* kind = "FLOCK") const {
        return procLocksEntry(device, pid, kind);
    }
    // Builds one /proc/locks line for the file at of: the type, ADVISORY WRITE, the pid, the
    // file's device as hex major:minor, then its inode. For example, a file on device 0:44 with
    // inode 7 gives 00:2c:7. The stat result is not checked; st starts zeroed.
    static std::string procLocksEntry(const std::string& of, pid_t pid, const char* kind = "FLOCK") {
        struct stat st {};
        ::stat(of.c_str(), &st);
        char line[200];
        std::snprintf(line, sizeof line, "%s ADVISORY  WRITE %d %02x:%02x:%llu 0 EOF\n", kind, pid, ::major(st.st_dev),
                      ::minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
        return line;
    }

    test::TempDir tmp{"doctor-access"};
    // The search roots passed to every call in these tests, all inside tmp.
    SystemRoots roots;
    std::string device;
};

// The descriptors lead to a real terminal, under its own name and through a link to it.
TEST_F(FakeProc, FindsLockFileFlockAndOpenDescriptorsButNotItself) {
    // A real terminal gives the descriptor links a true device to lead to. Closing the slave
    // leaves this process holding no descriptor of it.
    kelvaro::test::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    pty.closeSlave();
    const std::string tty = pty.slavePath();
    fs::create_symlink(tty, tmp.file("dev/by-id"));
    // 100 opens the terminal by its own name and owns the lock file. 200 opens it through the
    // by-id link and holds the flock. 300 has no descriptors and only a waiting entry (the ->
    // line) in /proc/locks. 400 is the caller and is left out. 500 has only /dev/null.
    process(100, "kelvaro-uego", {"/dev/null", tty});
    process(200, "minicom", {"/dev/null", tmp.file("dev/by-id")});
    process(300, "ModemManager");
    process(400, "uego-doctor", {tty});  // the asking process
    process(500, "bash", {"/dev/null"});
    // Lock-file content: a pid right-aligned in ten columns, then a newline.
    std::ofstream(roots.lock + "/" + serialLockName(tty)) << "       100\n";
    // Entry 3 names device 00:00 with inode 1, which is not the terminal, so pid 500 must not
    // appear.
    std::ofstream(roots.proc + "/locks") << "1: " << procLocksEntry(tty, 200) << "2: -> " << procLocksEntry(tty, 300)
                                         << "3: POSIX  ADVISORY  WRITE 500 00:00:1 0 EOF\n";

    // Searches by the link rather than the terminal's own path, and passes 400 as the asking
    // process so it is excluded.
    const HolderSearch found = findHolders(tmp.file("dev/by-id"), roots, 400);
    struct Expected {
        Holder::How how;
        pid_t pid;
        const char* command;
    };
    // The order is part of the result: the lock file first, then flock holders, then openers by
    // ascending pid. A process that both owns the lock file and has the device open, like 100,
    // appears once for each way.
    const std::vector<Expected> expected = {{Holder::LockFile, 100, "kelvaro-uego"},
                                            {Holder::FileLock, 200, "minicom"},
                                            {Holder::OpenFile, 100, "kelvaro-uego"},
                                            {Holder::OpenFile, 200, "minicom"}};
    ASSERT_EQ(found.holders.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found.holders[i].how, expected[i].how) << i;
        EXPECT_EQ(found.holders[i].pid, expected[i].pid) << i;
        EXPECT_EQ(found.holders[i].command, expected[i].command) << i;
    }
    // A lock-file holder also carries the path of the lock file it was read from.
    EXPECT_EQ(found.holders[0].lockFile, roots.lock + "/" + serialLockName(tty));
}

TEST_F(FakeProc, LockFilesThatHoldNobody) {
    struct LockCase {
        const char* content;
        Holder::How how;
        pid_t pid;
    };
    // Each content yields one holder with no live process behind it. A pid with no /proc entry
    // gives StaleLock and keeps the pid; text that is no pid gives UnreadableLock with pid 0; an
    // empty file gives WritingLock with pid 0. Self is 1, which has no entry here.
    for (const LockCase& c :
         {LockCase{"      5555\n", Holder::StaleLock, 5555},  // no such process
          LockCase{"not a pid\n", Holder::UnreadableLock, 0}, LockCase{"", Holder::WritingLock, 0}}) {
        lockFile(c.content);
        const HolderSearch found = findHolders(device, roots, 1);
        ASSERT_EQ(found.holders.size(), 1u) << c.content;
        EXPECT_EQ(found.holders[0].how, c.how) << c.content;
        EXPECT_EQ(found.holders[0].pid, c.pid) << c.content;
    }
}

TEST_F(FakeProc, NothingHoldsAFreeDevice) {
    // One process with only /dev/null open, no lock file and no /proc/locks file: nothing may be
    // reported.
    process(100, "bash", {"/dev/null"});
    EXPECT_TRUE(findHolders(device, roots, 1).holders.empty());
}

TEST_F(FakeProc, FindsModemManagerAndBrlttyOnly) {
    // Only the exact command names count, so modemmanager-ui and bash are passed over. Results
    // come in ascending pid order, so brltty (90) precedes ModemManager (812).
    process(812, "ModemManager");
    process(90, "brltty");
    process(91, "bash");
    process(92, "modemmanager-ui");
    const auto grabbers = findKnownGrabbers(roots);
    ASSERT_EQ(grabbers.size(), 2u);
    EXPECT_EQ(grabbers[0].pid, 90);
    EXPECT_EQ(grabbers[0].name, "brltty");
    EXPECT_EQ(grabbers[1].pid, 812);
    EXPECT_EQ(grabbers[1].name, "ModemManager");
    // Advice is looked up by the grabber's name, and each known one carries its own removal step.
    EXPECT_NE(grabberAdvice("brltty").find("apt remove brltty"), std::string::npos);
    EXPECT_NE(grabberAdvice("ModemManager").find("systemctl disable"), std::string::npos);
}

TEST_F(FakeProc, CheckDeviceTellsMissingPlaceholderAndNonDevice) {
    // Running as root keeps the access verdict from blocking, so the checks below differ only in
    // the file.
    const UserIdentity root{0, "root", {0}, {0}};
    // ttyUSB9 is never created, so only the existence flag is examined.
    EXPECT_FALSE(checkDevice(tmp.file("dev/ttyUSB9"), roots, root, 1).exists);

    const DeviceCheck file = checkDevice(device, roots, root, 1);
    EXPECT_TRUE(file.exists);
    EXPECT_FALSE(file.isCharDevice);

    // ttyS1 is a regular file whose sys entry reports type 0; the test expects that to mark the
    // port as having no UART.
    std::ofstream(tmp.file("dev/ttyS1"));
    fs::create_directories(roots.sys + "/class/tty/ttyS1");
    std::ofstream(roots.sys + "/class/tty/ttyS1/type") << "0\n";
    EXPECT_TRUE(checkDevice(tmp.file("dev/ttyS1"), roots, root, 1).noUart);

    kelvaro::test::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    // The real slave is a character device with no sys entry under the fake root, so noUart stays
    // false and root is Allowed.
    const DeviceCheck real = checkDevice(pty.slavePath(), roots, root, 1);
    EXPECT_TRUE(real.isCharDevice);
    EXPECT_FALSE(real.noUart);
    EXPECT_EQ(real.access.kind, AccessVerdict::Allowed);
}

TEST(DoctorAccess, FindsTheRealHoldersOfAPseudoTerminal) {
    // This process holds the slave open and locked: seen from "another" process (self = 1).
    kelvaro::test::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    // The test process flocks its own open slave. With self given as 1 it is not excluded, so it
    // must be found as flock holder and then as opener, in that order.
    ASSERT_EQ(::flock(pty.slaveFd(), LOCK_EX | LOCK_NB), 0);
    // Default roots read the machine's real /proc, where other processes may show up; that is why
    // only entries with this pid are compared.
    SystemRoots roots;
    roots.lock.clear();
    const HolderSearch found = findHolders(pty.slavePath(), roots, 1);
    std::vector<Holder::How> mine;
    for (const auto& h : found.holders)
        if (h.pid == ::getpid()) mine.push_back(h.how);
    EXPECT_EQ(mine, (std::vector<Holder::How>{Holder::FileLock, Holder::OpenFile}));
}

// Another devpts instance's terminal of our terminal's number is not ours; a process with ours
// open is found beside it.
TEST(DoctorAccess, ATerminalOfTheSameNumberInAnotherDevptsInstanceIsNoHolder) {
    kelvaro::test::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    pty.closeSlave();
    // Puts a terminal of the same number in another devpts instance, held by another process. This
    // needs a user namespace, and the test is skipped when that is refused.
    kelvaro::test::NamesakeTerminals namesake(pty.slavePath());
    if (namesake.refused()) GTEST_SKIP() << "no user namespace for this user (" << namesake.error() << ")";
    ASSERT_TRUE(namesake.ok()) << namesake.error();
    ASSERT_TRUE(namesake.holdsNamesakeOf(pty.slavePath()));
    SystemRoots roots;
    roots.lock.clear();
    // Self is this process and its slave is closed, so only the namesake could turn up, and it
    // must not.
    EXPECT_TRUE(findHolders(pty.slavePath(), roots, ::getpid()).holders.empty());

    // Another process opens the real terminal; it must be the single OpenFile holder.
    kelvaro::test::TerminalHolder holder(pty.slavePath());
    ASSERT_TRUE(holder.ok()) << holder.error();
    const HolderSearch found = findHolders(pty.slavePath(), roots, ::getpid());
    ASSERT_EQ(found.holders.size(), 1u);
    EXPECT_EQ(found.holders[0].how, Holder::OpenFile);
    EXPECT_EQ(found.holders[0].pid, holder.pid());
}

}  // namespace
}  // namespace kelvaro::doctor
