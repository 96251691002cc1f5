// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The uego-doctor executable: its command line, the exit statuses, devices that cannot be
// opened, and listening to the simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "child_process.h"
#include "doctor_access.h"
#include "doctor_options.h"
#include "frame.h"
#include "hostile_lock_entries.h"
#include "lock_file_cases.h"
#include "namesake_terminals.h"
#include "pty_pair.h"
#include "serial_lock.h"
#include "sim_log.h"
#include "temp_dir.h"
#include "unwrapped_text.h"
#include "user_emulation.h"

namespace kelvaro::doctor {
namespace {

using namespace std::chrono_literals;
using test::capturingOutput;
using test::ChildExit;
using test::ChildProcess;
using test::commandLine;
using test::exitedWith;
using test::PtyPair;
using test::TempDir;

// Paths of the built executables, given as compile definitions; each run below starts one of them
// as a child.
const std::string kDoctor = UEGO_DOCTOR_PATH;
const std::string kSim = UEGO_SIM_PATH;

// --- options, in-process -----------------------------------------------------------------------

struct OptionCase {
    // Arguments as the program receives them after its own name, paired with the options they must
    // produce.
    std::vector<std::string_view> args;
    std::optional<TComPortNumber> com;
    std::string device;
    double seconds;
    std::string lockDirectory;
};

// Defaults when not given are 3 seconds and /var/lock. The Com item takes a digit or Com/COM in
// any case, and a bare COMn is accepted as an argument. A device is given as a path, positionally
// or with --device.
TEST(DoctorOptions, GoodCommandLines) {
    for (const OptionCase& c : std::vector<OptionCase>{
             {{}, std::nullopt, "", 3.0, "/var/lock"},
             {{"--com", "3"}, pnCOM3, "", 3.0, "/var/lock"},
             {{"--com=Com2"}, pnCOM2, "", 3.0, "/var/lock"},
             {{"--com", "com1"}, pnCOM1, "", 3.0, "/var/lock"},
             {{"COM4"}, pnCOM4, "", 3.0, "/var/lock"},
             {{"/dev/ttyUSB1", "--seconds", "0.5"}, std::nullopt, "/dev/ttyUSB1", 0.5, "/var/lock"},
             {{"--device=/dev/serial/by-id/x", "--seconds=600"}, std::nullopt, "/dev/serial/by-id/x", 600, "/var/lock"},
             {{"--lock-dir", "/run/lock", "--com", "4"}, pnCOM4, "", 3.0, "/run/lock"},
         }) {
        const ParsedDoctorOptions p = parseDoctorOptions(c.args);
        ASSERT_EQ(p.error, "") << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(p.options.com, c.com);
        EXPECT_EQ(p.options.device, c.device);
        EXPECT_DOUBLE_EQ(p.options.seconds, c.seconds);
        EXPECT_EQ(p.options.lockDirectory, c.lockDirectory);
        // listens() is true exactly when a Com item or a device was chosen; with neither, the
        // doctor only lists.
        EXPECT_EQ(p.options.listens(), c.com.has_value() || !c.device.empty());
    }
}

// The rejections cover several kinds of input. These include Com items outside 1 to 4 and seconds
// not above 0 or above 600. Also rejected are seconds with a unit or that are not a number, and a
// missing option value. So are an empty --device=, unknown flags, a Com item together with a
// device, a name without a path, and --help with a value.
TEST(DoctorOptions, BadCommandLinesGiveOneLine) {
    // clang-format off
    for (const std::vector<std::string_view>& args : std::vector<std::vector<std::string_view>>{
             {"--com", "5"}, {"--com", "Com0"}, {"--com"}, {"--seconds", "0"}, {"--seconds", "-1"},
             {"--seconds", "601"}, {"--seconds", "3s"}, {"--seconds", "nan"}, {"--device"}, {"--device="},
             {"--bogus"}, {"-x"}, {"--com", "1", "--device", "/dev/ttyS0"}, {"ttyUSB0"}, {"--help=yes"},
             {"--lock-dir"}}) {
        const ParsedDoctorOptions p = parseDoctorOptions(args);
        EXPECT_FALSE(p.error.empty()) << args[0];
        // Whatever the argument, the message must fit on one line.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
    // clang-format on
}

// --- the executable ----------------------------------------------------------------------------

struct DoctorRun {
    std::optional<ChildExit> exit;  // none: it did not end within the watchdog's minute
    std::string out, err;
    // Peak resident size of the child in kB, compared between runs to catch memory growth.
    long maxRssKb = 0;
};

// Runs the doctor with stdout and stderr captured and waits at most 60 s. The EXPECT on started
// lets the caller continue and fail on the exit instead.
DoctorRun runDoctor(const std::vector<std::string>& args) {
    ChildProcess doctor(commandLine(kDoctor, args), capturingOutput());
    EXPECT_TRUE(doctor.started());
    DoctorRun r;
    r.exit = doctor.wait(60s);
    r.out = doctor.remainingStdout();
    r.err = doctor.stderrText();
    r.maxRssKb = doctor.maxRssKb();
    return r;
}

// Looks for part in the text after test::unwrapped, so expected phrases are matched against that
// form, not the raw output.
bool has(const std::string& text, const std::string& part) {
    return test::unwrapped(text).find(part) != std::string::npos;
}

TEST(DoctorExecutable, BadArgumentsExitTwoWithOneLineOnStderr) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--com", "7"}, {"--seconds"}, {"--frobnicate"}}) {
        const DoctorRun r = runDoctor(args);
        // Bad arguments mean status 2, nothing on stdout, and a stderr that starts with the
        // program's name.
        EXPECT_EQ(r.exit, exitedWith(2)) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("uego-doctor: ", 0), 0u) << r.err;
        // The first newline must be the last character, so stderr is exactly one finished line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

TEST(DoctorExecutable, HelpExplainsCountsAndExitStatus) {
    const DoctorRun r = runDoctor({"--help"});
    EXPECT_EQ(r.exit, exitedWith(0));
    // The help must name each option, the counts the report gives, the default lock directory, the
    // group to join and the exit-status table, including status 3.
    for (const char* part : {"--com N", "--device PATH", "--seconds N", "checksum failures", "stray bytes", "/var/lock",
                             "dialout", "Exit status", "3  the device could not be opened"})
        EXPECT_TRUE(has(r.out, part)) << part;
}

TEST(DoctorExecutable, MissingDeviceExitsThree) {
    TempDir tmp("doctor-cli");
    // The device path points into an empty temporary directory, so it does not exist; status 3 and
    // the missing-adapter advice follow.
    const DoctorRun r = runDoctor({"--device", tmp.file("ttyUSB0"), "--lock-dir", tmp.path()});
    EXPECT_EQ(r.exit, exitedWith(3)) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot open " + tmp.file("ttyUSB0") + ": no such device.")) << r.out;
    EXPECT_TRUE(has(r.out, "No USB serial adapter")) << r.out;
}

// This test process plays the other program; the doctor runs as a child and so sees it as such.
TEST(DoctorExecutable, DeviceHeldThroughALockFileNamesTheHolder) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    TempDir locks("doctor-locks");
    // Writes a lock file naming this test process, padded to ten columns. The slave also stays
    // open here, so the report names the process both by the lock file and as opener.
    std::ofstream(locks.file(serialLockName(pty.slavePath())))
        << std::string(10 - std::to_string(::getpid()).size(), ' ') << ::getpid() << "\n";
    const DoctorRun r = runDoctor({"--device", pty.slavePath(), "--lock-dir", locks.path()});
    EXPECT_EQ(r.exit, exitedWith(3)) << r.out;
    EXPECT_TRUE(has(r.out, "held by another program")) << r.out;
    EXPECT_TRUE(has(r.out, "Held by PID " + std::to_string(::getpid()))) << r.out;
    EXPECT_TRUE(has(r.out, "its lock file " + locks.file(serialLockName(pty.slavePath())))) << r.out;
    EXPECT_TRUE(has(r.out, "has the device open")) << r.out;
    // The doctor leaves the other program's lock alone.
    EXPECT_EQ(locks.entries(), std::vector<std::string>{serialLockName(pty.slavePath())});
}

TEST(DoctorExecutable, DeviceHeldThroughFlockNamesTheHolder) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    // This process flocks its open slave. The doctor must name it, and must leave no lock file of
    // its own in the otherwise empty directory.
    ASSERT_EQ(::flock(pty.slaveFd(), LOCK_EX | LOCK_NB), 0);
    TempDir locks("doctor-locks");
    const DoctorRun r = runDoctor({"--device", pty.slavePath(), "--lock-dir", locks.path()});
    EXPECT_EQ(r.exit, exitedWith(3)) << r.out;
    EXPECT_TRUE(has(r.out, "Held by PID " + std::to_string(::getpid()))) << r.out;
    EXPECT_TRUE(has(r.out, "holds a lock on the device")) << r.out;
    EXPECT_TRUE(locks.entries().empty()) << "the doctor's own lock file was left behind";
}

TEST(DoctorExecutable, SilentDeviceExitsOne) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    // With the slave closed nobody writes to the terminal, so half a second of listening hears
    // nothing and gives status 1.
    pty.closeSlave();
    TempDir locks("doctor-locks");
    const DoctorRun r = runDoctor({"--device", pty.slavePath(), "--seconds", "0.5", "--lock-dir", locks.path()});
    EXPECT_EQ(r.exit, exitedWith(1)) << r.out;
    EXPECT_TRUE(has(r.out, "Received 0 bytes")) << r.out;
    EXPECT_TRUE(has(r.out, "Nothing arrived")) << r.out;
}

// A terminal of the device's number in another devpts instance neither holds it nor keeps the
// doctor from listening; a process with the device itself open does.
TEST(DoctorExecutable, ATerminalOfTheSameNumberInAnotherDevptsInstanceHoldsNothing) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    pty.closeSlave();
    // A namesake terminal is held elsewhere. The first run must listen as if the device were free,
    // and neither run may name the namesake's pid.
    test::NamesakeTerminals namesake(pty.slavePath());
    if (namesake.refused()) GTEST_SKIP() << "no user namespace for this user (" << namesake.error() << ")";
    ASSERT_TRUE(namesake.ok()) << namesake.error();
    ASSERT_TRUE(namesake.holdsNamesakeOf(pty.slavePath()));
    TempDir locks("doctor-locks");
    const DoctorRun free = runDoctor({"--device", pty.slavePath(), "--seconds", "0.5", "--lock-dir", locks.path()});
    EXPECT_EQ(free.exit, exitedWith(1)) << free.out;
    EXPECT_TRUE(has(free.out, "Received 0 bytes")) << free.out;
    EXPECT_FALSE(has(free.out, "PID " + std::to_string(namesake.pid()))) << free.out;

    // Now a process opens the real device, so the doctor must refuse with status 3 and name that
    // process.
    test::TerminalHolder holder(pty.slavePath());
    ASSERT_TRUE(holder.ok()) << holder.error();
    const DoctorRun held = runDoctor({"--device", pty.slavePath(), "--lock-dir", locks.path()});
    EXPECT_EQ(held.exit, exitedWith(3)) << held.out;
    EXPECT_TRUE(has(held.out, "Held by PID " + std::to_string(holder.pid()))) << held.out;
    EXPECT_FALSE(has(held.out, "PID " + std::to_string(namesake.pid()))) << held.out;
}

// --- what other users leave: lock paths, process names, odd paths --------------------------------

class DoctorMeetsHostileLockPath : public ::testing::TestWithParam<test::HostileLockEntry> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok()) << pty.error();
        ASSERT_TRUE(locks.ok() && scratch.ok());
        ASSERT_EQ(::chmod(locks.path().c_str(), 01777), 0) << "sticky and writable by all, as /var/lock";
        pty.closeSlave();
    }
    // Where the doctor looks for the device's lock file; the hostile entry is made here.
    std::string lockPath() const { return locks.file(serialLockName(pty.slavePath())); }

    PtyPair pty;
    TempDir locks{"doctor-locks"};
    TempDir scratch{"doctor-scratch"};
};

// The report and the open follow one rule: what blocks the open is what the report names.
TEST_P(DoctorMeetsHostileLockPath, AnswersAtOnceAndSaysWhatIsThere) {
    const test::HostileLockEntry& e = GetParam();
    // A run before the entry exists must give the normal status 1; it also sets the memory
    // baseline for the check below.
    const DoctorRun baseline = runDoctor({"--device", pty.slavePath(), "--seconds", "0.2", "--lock-dir", locks.path()});
    ASSERT_EQ(baseline.exit, exitedWith(1)) << baseline.out;
    // Some entries can only be made as root, so the test skips after the baseline has run.
    if (!test::canMakeHostileLockEntry(e)) GTEST_SKIP() << test::kHostileLockEntryNeedsRoot;
    ASSERT_TRUE(test::makeHostileLockEntry(e, lockPath(), scratch.path())) << std::strerror(errno);

    const DoctorRun r = runDoctor({"--device", pty.slavePath(), "--seconds", "0.2", "--lock-dir", locks.path()});

    ASSERT_TRUE(r.exit.has_value()) << "the doctor never answered";
    // 32 * 1024 kB is 32 MiB above the baseline; going past it fails the test.
    EXPECT_LT(r.maxRssKb, baseline.maxRssKb + 32 * 1024) << "memory grew";
    // An entry marked refused must stop the open with status 3 and a report describing what stands
    // in the lock file's place. The other entries must not keep the doctor from listening.
    if (e.refused) {
        EXPECT_EQ(r.exit, exitedWith(3)) << r.out;
        EXPECT_TRUE(has(r.out, "Cannot open " + pty.slavePath() + ": the lock file " + lockPath() + " is " + e.what +
                                   ", no lock file to trust."))
            << r.out;
        // The test made it, so it is the test's user's, root or not (and a link's own, not its target's).
        EXPECT_TRUE(has(r.out, "In place of the lock file " + lockPath() + " there is " + e.what + ", owned by " +
                                   userName(::geteuid())))
            << r.out;
        EXPECT_FALSE(has(r.out, "no fault")) << r.out;
        struct stat st {};
        // The doctor must leave what it found in place; lstat is used so that a link itself counts
        // as present.
        EXPECT_EQ(::lstat(lockPath().c_str(), &st), 0) << "left where it is";
    } else {
        EXPECT_EQ(r.exit, exitedWith(1)) << "opened and listened: " << r.out;
        EXPECT_TRUE(has(r.out, "Received 0 bytes")) << r.out;
    }

    // Listing the Com items reads the lock directory too.
    const DoctorRun listing = runDoctor({"--lock-dir", locks.path()});
    // The listing must still end with status 0, whatever the entry is.
    EXPECT_EQ(listing.exit, exitedWith(0)) << listing.out;
}

// One instance per entry from test::hostileLockEntries, each named by its name field.
INSTANTIATE_TEST_SUITE_P(Entries, DoctorMeetsHostileLockPath, ::testing::ValuesIn(test::hostileLockEntries()),
                         [](const auto& info) { return std::string(info.param.name); });

// Root's stale lock in the sticky directory, seen by a user who may not remove it: the doctor
// says so, leaves it, and listens under the device's own exclusive locks, as the open does.
TEST(DoctorExecutable, StaleLockThatMayNotBeRemovedIsLeftAndTheDeviceListenedTo) {
    // setpriv runs the doctor under another user id.
    const std::string setpriv = "/usr/bin/setpriv";  // util-linux
    // Runs only as root, since the stale lock must be root's and the doctor must run as another
    // user.
    if (::geteuid() != 0 || ::access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    PtyPair pty;
    TempDir locks("doctor-locks");
    ASSERT_TRUE(pty.ok() && locks.ok());
    pty.closeSlave();
    ASSERT_EQ(::chmod(locks.path().c_str(), 01777), 0);
    // The device is open to all, so only the lock file could stand in the unprivileged doctor's
    // way.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    const std::string lock = locks.file(serialLockName(pty.slavePath()));
    // A lock naming a pid no process has, so it is stale. Root writes it into the sticky
    // directory, where uid 65534 may not remove it.
    std::ofstream(lock) << test::lockLine(test::pidNoProcessHas());
    // uid and gid 65534, with every supplementary group dropped.
    ChildProcess doctor(commandLine(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", kDoctor, "--device",
                                              pty.slavePath(), "--seconds", "0.2", "--lock-dir", locks.path()}),
                        capturingOutput());
    const std::optional<ChildExit> ended = doctor.wait(60s);
    const std::string out = doctor.remainingStdout();
    // 126 and 127 are the statuses when the command cannot be run or found. With those, or no
    // output at all, the setup failed rather than the doctor, so the test skips.
    if (ended == exitedWith(127) || ended == exitedWith(126) || out.empty())
        GTEST_SKIP() << "cannot run the doctor as nobody";
    // Status 1 shows it opened the device and listened, although the lock could not be replaced.
    EXPECT_EQ(ended, exitedWith(1)) << "opened and listened: " << out;
    EXPECT_TRUE(has(out, "Received 0 bytes")) << out;
    EXPECT_EQ(locks.entries(), std::vector<std::string>{serialLockName(pty.slavePath())}) << "root's file stays";
    // The listing explains it.
    ChildProcess listing(
        commandLine(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", kDoctor, "--lock-dir", locks.path()}),
        capturingOutput());
    // The listing, run as the same user, must succeed with status 0.
    EXPECT_EQ(listing.wait(60s), exitedWith(0));
}

// Every kind of lock file the serial programs leave: a live one keeps the doctor from opening the
// device (it names the holder), a stale one is replaced and the device listened to. The live
// holder is this test process, which keeps no descriptor of the device.
class DoctorMeetsLockFile : public ::testing::TestWithParam<test::LockFileCase> {};

TEST_P(DoctorMeetsLockFile, ListensOnlyWhenItIsStale) {
    const test::LockFileCase& c = GetParam();
    // Cases live by the holder's executable are skipped under user-mode emulation, with the test's
    // own message.
    if (test::liveByTheHoldersExecutable(c) && test::underUserModeEmulation())
        GTEST_SKIP() << test::kOthersExecutableUnderEmulation;
    PtyPair pty;
    TempDir locks("doctor-locks");
    ASSERT_TRUE(pty.ok() && locks.ok());
    pty.closeSlave();
    const std::string lock = locks.file(serialLockName(pty.slavePath()));
    // Writes the lock file in the case's format, naming this test process as holder.
    ASSERT_TRUE(test::writeLockFileCase(c, lock, ::getpid()));
    // For cases that ask for it, the lock file is also flocked through a separate read-only
    // descriptor.
    const int flocked = c.flockIt ? ::open(lock.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.flockIt) {
        ASSERT_EQ(::flock(flocked, LOCK_EX | LOCK_NB), 0);
    }

    const DoctorRun r = runDoctor({"--device", pty.slavePath(), "--seconds", "0.2", "--lock-dir", locks.path()});

    // Closed once the doctor has ended, which releases that flock.
    if (flocked >= 0) ::close(flocked);
    // A live lock must give status 3, no listening, and the lock file left alone. A stale one must
    // be listened through: the file is replaced and then removed, so the directory ends empty.
    if (c.live) {
        EXPECT_EQ(r.exit, exitedWith(3)) << r.out;
        EXPECT_TRUE(has(r.out, "Cannot open " + pty.slavePath())) << r.out;
        EXPECT_FALSE(has(r.out, "Listening")) << r.out;
        EXPECT_EQ(locks.entries(), std::vector<std::string>{serialLockName(pty.slavePath())});
    } else {
        EXPECT_EQ(r.exit, exitedWith(1)) << "opened and listened: " << r.out;
        EXPECT_TRUE(has(r.out, "Received 0 bytes")) << r.out;
        EXPECT_TRUE(locks.entries().empty()) << "replaced, then released";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DoctorMeetsLockFile, ::testing::ValuesIn(test::lockFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that took no lock (minicom -o) has the device open, by its own name or through a
// by-id link: the doctor names it and how, and neither opens nor reads the device.
class DoctorMeetsOpenWithoutLock : public ::testing::TestWithParam<bool> {};

TEST_P(DoctorMeetsOpenWithoutLock, NamesTheHolderAndDoesNotRead) {
    PtyPair pty;
    TempDir locks("doctor-locks"), byId("doctor-by-id");
    ASSERT_TRUE(pty.ok() && locks.ok() && byId.ok());
    const std::string link = byId.file("usb-FTDI_FT232R-if00-port0");
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
    pty.closeSlave();
    // The holder opens either the link or the terminal's own name, as the parameter chooses; the
    // doctor is given the same path.
    const std::string opened = GetParam() ? link : pty.slavePath();
    // ready carries the holder's one-byte result of opening; report tells it the doctor has
    // finished.
    int ready[2], report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(report), 0);
    // The child sets its name with PR_SET_NAME, which is what /proc/<pid>/comm shows. That is the
    // name the report must give.
    ChildProcess holder([&] {
        ::prctl(PR_SET_NAME, "minicom", 0, 0, 0);
        const int fd = ::open(opened.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        // '1' only if the open succeeded and the terminal was switched to raw mode.
        const char ok =
            fd >= 0 && ::tcgetattr(fd, &t) == 0 && (::cfmakeraw(&t), ::tcsetattr(fd, TCSANOW, &t)) == 0 ? '1' : '0';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
        char go = 0;
        n = ::read(report[0], &go, 1);  // the doctor has run: what is left for us?
        ::usleep(100 * 1000);
        char bytes[16];
        // A nonblocking read of what is left. The child's status is the byte count, or 100 on
        // error, so status 4 shows the four bytes written below reached it whole.
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        return got < 0 ? 100 : static_cast<int>(got);
    });
    ::close(ready[1]);
    char ok = 0;
    // Waits for the holder before writing anything; a failed open arrives as '0'.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');
    // Four bytes written on the master; they wait in the terminal for the holder.
    ASSERT_TRUE(pty.write({0x22, 147, 200, 130}));

    const DoctorRun r = runDoctor({"--device", GetParam() ? link : pty.slavePath(), "--lock-dir", locks.path()});
    // The holder is let read only after the doctor has ended.
    ASSERT_EQ(::write(report[1], "g", 1), 1);
    EXPECT_EQ(holder.wait(20s), exitedWith(4)) << "the frame waits for its reader, untouched";

    // The report must name the holder's pid and its comm name and must not listen. With no lock
    // taken, the lock directory stays empty.
    EXPECT_EQ(r.exit, exitedWith(3)) << r.out;
    EXPECT_TRUE(has(r.out, "held by another program (PID " + std::to_string(holder.pid()) + " has it open)")) << r.out;
    EXPECT_TRUE(has(r.out, "Held by PID " + std::to_string(holder.pid()) + " (minicom): has the device open")) << r.out;
    EXPECT_FALSE(has(r.out, "Listening")) << r.out;
    EXPECT_TRUE(locks.entries().empty());
}

// true gives the ThroughALink case, false ItsOwnName.
INSTANTIATE_TEST_SUITE_P(Names, DoctorMeetsOpenWithoutLock, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughALink" : "ItsOwnName"; });

// A process may give itself any name, escape sequences included; the report must not hand
// them to the user's terminal.
TEST(DoctorExecutable, HolderNamedWithEscapeCodesIsPrintedEscaped) {
    PtyPair pty;
    TempDir locks("doctor-locks");
    ASSERT_TRUE(pty.ok() && locks.ok());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string device = pty.slavePath();
    // The holder names itself with a string containing control characters. It then opens and
    // flocks the device, reports on ready, and waits in pause until it is killed.
    ChildProcess holder([&] {
        ::prctl(PR_SET_NAME, "\x1b]0;pwned\a\x1b[2J", 0, 0, 0);
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(holder.started());
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');

    const DoctorRun r = runDoctor({"--device", pty.slavePath(), "--lock-dir", locks.path()});
    // Killed once the doctor has answered; the wait must then report SIGKILL.
    ASSERT_TRUE(holder.signal(SIGKILL));
    EXPECT_EQ(holder.wait(20s), test::endedBySignal(SIGKILL));

    EXPECT_EQ(r.exit, exitedWith(3)) << r.out;
    // No ESC or BEL byte may reach the output; the expected line shows them as \x1b and \x07
    // written out as text.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    EXPECT_EQ(r.out.find('\a'), std::string::npos);
    EXPECT_TRUE(
        has(r.out, "Held by PID " + std::to_string(holder.pid()) + " (\\x1b]0;pwned\\x07\\x1b[2J): holds a lock"))
        << r.out;
}

// Only a serial terminal has holders worth naming: every shell has /dev/null open.
TEST(DoctorExecutable, NoHoldersAreSearchedForWhatIsNoTerminal) {
    TempDir locks("doctor-locks");
    // /dev/null is a character device but not a terminal. It must give status 3 with no holder
    // search, so no Held by lines appear.
    const DoctorRun r = runDoctor({"--device", "/dev/null", "--lock-dir", locks.path()});
    EXPECT_EQ(r.exit, exitedWith(3)) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot open /dev/null: not a serial terminal.")) << r.out;
    EXPECT_TRUE(has(r.out, "no terminal")) << r.out;
    EXPECT_FALSE(has(r.out, "has the device open")) << r.out;
    EXPECT_FALSE(has(r.out, "Held by")) << r.out;
}

// Why a path leads to no device: a loop, a path too long and a missing device are three things.
TEST(DoctorExecutable, TellsALoopATooLongPathAndAMissingDeviceApart) {
    TempDir tmp("doctor-paths");
    ASSERT_TRUE(tmp.ok());
    const std::string loop = tmp.file("ttyUSB0");
    // ttyUSB0 and other point at each other, so resolving either leads round without end.
    ASSERT_EQ(::symlink(tmp.file("other").c_str(), loop.c_str()), 0);
    ASSERT_EQ(::symlink(loop.c_str(), tmp.file("other").c_str()), 0);
    std::string tooLong = tmp.path();
    // Appends components until the path is at least 5000 characters long.
    while (tooLong.size() < 5000)
        tooLong += "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    struct Case {
        std::string path;
        std::string reason;
        std::string explanation;
    };
    for (const Case& c :
         {Case{loop, "the path leads round a loop of symbolic links", "leads round a loop of symbolic links"},
          Case{tooLong, "the path is too long", "characters long, more than the system takes"},
          Case{tmp.file("ttyACM0"), "no such device", "There is no " + tmp.file("ttyACM0")}}) {
        const DoctorRun r = runDoctor({"--device", c.path, "--lock-dir", tmp.path()});
        EXPECT_EQ(r.exit, exitedWith(3)) << r.out;
        EXPECT_TRUE(has(r.out, ": " + c.reason + ".")) << r.out;
        EXPECT_TRUE(has(r.out, c.explanation)) << r.out;
        // Only the missing device may use the There is no wording.
        if (c.path != tmp.file("ttyACM0")) {
            EXPECT_FALSE(has(r.out, "There is no")) << r.out;
        }
    }
}

// A termination signal cuts a long listen short: the doctor answers at once with what it heard.
TEST(DoctorExecutable, TerminationSignalEndsAListenPromptlyWithItsReport) {
    // Each signal is tried in turn with a fresh terminal and lock directory.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        PtyPair pty;
        TempDir locks("doctor-locks");
        ASSERT_TRUE(pty.ok() && locks.ok());
        pty.closeSlave();
        ChildProcess doctor(
            commandLine(kDoctor, {"--device", pty.slavePath(), "--seconds", "600", "--lock-dir", locks.path()}),
            capturingOutput());
        std::string line;
        // Reads stdout lines until one starts with Listening for. An empty line means nothing came
        // within 20 s or the output ended, and fails the test.
        while ((line = doctor.readLine(20s)).rfind("Listening for", 0) != 0)
            ASSERT_FALSE(line.empty()) << "never started listening";
        ASSERT_TRUE(doctor.signal(sig));
        // Signalled during a 600 s listen, the doctor must end within 20 s with status 1 and its
        // report, removing its lock file.
        EXPECT_EQ(doctor.wait(20s), exitedWith(1)) << "signal " << sig << ": nothing was heard, so status 1";
        EXPECT_TRUE(has(doctor.remainingStdout(), "Received 0 bytes")) << "signal " << sig;
        EXPECT_TRUE(locks.entries().empty()) << "its lock file was left behind";
    }
}

// --- listening to the simulator ----------------------------------------------------------------

struct Report {
    // Counts taken from the report; perSecond stays -1 when the Good frames line is missing.
    std::uint64_t good = 0, failures = 0, stray = 0;
    double perSecond = -1;
    std::vector<int> lastFrame;  // the four bytes
    // The value text printed for each reading name.
    std::map<std::string, std::string> shown;
};

// Each field comes from a regex search over the whole output, and a field whose line is absent
// keeps its default. lastFrame gets four bytes read as hex pairs.
Report parseReport(const std::string& out) {
    Report r;
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Good frames +(\d+) +\(([0-9.]+) per second\))"))) {
        r.good = std::stoull(m[1]);
        r.perSecond = std::stod(m[2]);
    }
    if (std::regex_search(out, m, std::regex(R"(Checksum failures +(\d+))"))) r.failures = std::stoull(m[1]);
    if (std::regex_search(out, m, std::regex(R"(Stray bytes +(\d+))"))) r.stray = std::stoull(m[1]);
    if (std::regex_search(out, m, std::regex(R"(Last good frame: (\w\w) (\w\w) (\w\w) (\w\w))")))
        for (int i = 1; i <= 4; ++i) r.lastFrame.push_back(std::stoi(m[i], nullptr, 16));
    for (const char* name : {"Petrol", "Alcohol", "Propane (LPG)", "Lambda", "Supply Volts"}) {
        // Puts a backslash before each parenthesis ($& is the matched character), so Propane (LPG)
        // matches literally.
        const std::string pattern = std::regex_replace(name, std::regex(R"([()])"), R"(\$&)");
        // A reading's line starts with a newline and two spaces; its value is the run of non-space
        // characters up to the line's end.
        if (std::regex_search(out, m, std::regex("\n  " + pattern + " +(\\S+)\n"))) r.shown[name] = m[1];
    }
    return r;
}

struct LoggedFrames {
    // Distinct byte sequences of frames logged as valid; corrupt counts every frame logged as
    // invalid.
    std::set<std::vector<int>> valid;
    std::uint64_t corrupt = 0;
};

// The frames of the simulator's log.
LoggedFrames readLog(const std::string& path) {
    LoggedFrames frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto item = sim::parseLogLine(line);
        // Lines that do not parse, or are not frames, are skipped.
        if (!item || item->kind != sim::SentItem::Kind::Frame) continue;
        if (!item->valid) {
            ++frames.corrupt;
            continue;
        }
        frames.valid.insert(std::vector<int>(item->bytes.begin(), item->bytes.end()));
    }
    return frames;
}

// The window's texts by plain integer rounding: value x 10 (or x 100) = numerator / denominator.
std::string rounded(long numerator, long denominator, int decimals) {
    // Rounds numerator / denominator to the nearest integer, halves up, for non-negative inputs,
    // as (2n + d) / (2d). For example, 6400 / 51 gives (12800 + 51) / 102 = 125, shown as 12,5.
    // With two decimals, 5 / 1 gives 5, shown as 0,05 after the zero pad.
    const long n = (2 * numerator + denominator) / (2 * denominator);
    const long scale = decimals == 1 ? 10 : 100;
    std::string fraction = std::to_string(n % scale);
    if (decimals == 2 && fraction.size() < 2) fraction = "0" + fraction;
    return std::to_string(n / scale) + "," + fraction;
}

class DoctorOnSimulator : public ::testing::Test {
protected:
    // Starts the simulator; returns its device.
    std::string startSim(const std::string& scenario) {
        // Fixed seed 11 and a 60 s run, with every item sent written to log. The first line it
        // prints is taken as its device path.
        sim = std::make_unique<ChildProcess>(
            commandLine(kSim, {"--scenario", scenario, "--seed", "11", "--duration", "60", "--log", log}),
            capturingOutput());
        EXPECT_TRUE(sim->started());
        return sim->readLine(10s);
    }
    DoctorRun listen(const std::string& device, const std::string& seconds) {
        // After listening, the simulator is stopped with SIGTERM and must exit with status 0.
        const DoctorRun r = runDoctor({"--device", device, "--seconds", seconds, "--lock-dir", tmp.path()});
        sim->signal(SIGTERM);
        EXPECT_EQ(sim->wait(10s), exitedWith(0));
        return r;
    }
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        // The comma of the shown texts proves they follow the user's decimal separator.
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    }
    // Puts back a neutral locale for the tests that follow in this process.
    void TearDown() override { ::setenv("LC_ALL", "C.UTF-8", 1); }

    TempDir tmp{"doctor-sim"};
    // Set from tmp, which is declared, and so initialised, before it.
    std::string log = tmp.file("sent.log");
    std::unique_ptr<ChildProcess> sim;
};

TEST_F(DoctorOnSimulator, FullRateStreamGivesAbout240FramesAndTheLastReadingSent) {
    const std::string device = startSim("idle");
    ASSERT_FALSE(device.empty());
    // Two seconds on the idle scenario; status 0 means good frames were heard.
    const DoctorRun r = listen(device, "2");
    ASSERT_EQ(r.exit, exitedWith(0)) << r.out << r.err;
    Report report = parseReport(r.out);
    // 960 bytes/s over 4; below only if the machine stalls the simulator, never above.
    EXPECT_GT(report.perSecond, 100.0) << r.out;
    EXPECT_LE(report.perSecond, 240.0) << r.out;
    std::smatch bytes;
    // The byte rate from the Received line must not exceed the line's rate, kLineBytesPerSecond.
    ASSERT_TRUE(std::regex_search(r.out, bytes, std::regex(R"(Received \d+ bytes \((\d+) per second; )"))) << r.out;
    EXPECT_LE(std::stoi(bytes[1]), kLineBytesPerSecond) << r.out;
    EXPECT_EQ(report.failures, 0u) << r.out;
    EXPECT_LE(report.stray, 3u) << r.out;  // listening may start inside a frame

    const LoggedFrames sent = readLog(log);
    ASSERT_EQ(report.lastFrame.size(), 4u) << r.out;
    // The last good frame must be one the simulator logged as valid.
    EXPECT_TRUE(sent.valid.count(report.lastFrame)) << "the last good frame was never sent\n" << r.out;
    // Byte 1 feeds the four ratio readings and byte 2 the supply, per the expected values below.
    // For example, ratio 147 gives Petrol 14,7, Alcohol 6,4, Propane 15,5 and Lambda 1,00.
    const long ratio = report.lastFrame[1];
    const long supply = report.lastFrame[2];
    EXPECT_EQ(report.shown["Petrol"], rounded(ratio, 1, 1)) << r.out;
    EXPECT_EQ(report.shown["Alcohol"], rounded(ratio * 64, 147, 1)) << r.out;
    EXPECT_EQ(report.shown["Propane (LPG)"], rounded(ratio * 155, 147, 1)) << r.out;
    EXPECT_EQ(report.shown["Lambda"], rounded(ratio * 100, 147, 2)) << r.out;
    EXPECT_EQ(report.shown["Supply Volts"], rounded(supply * 32, 51, 1)) << r.out;
}

TEST_F(DoctorOnSimulator, CorruptBurstsAreCountedAsChecksumFailures) {
    const std::string device = startSim("corrupt");
    ASSERT_FALSE(device.empty());
    // Every 3 s cycle ends in a second of damaged frames.
    const DoctorRun r = listen(device, "3.5");
    ASSERT_EQ(r.exit, exitedWith(0)) << r.out << r.err;
    Report report = parseReport(r.out);
    const LoggedFrames sent = readLog(log);
    // At least one failure must be seen, and never more than the simulator logged as corrupt over
    // its whole run.
    EXPECT_GE(report.failures, 1u) << r.out;
    EXPECT_LE(report.failures, sent.corrupt) << r.out;
    EXPECT_LE(report.stray, 3u) << r.out;
    // The report also gives the damaged share as a percentage.
    EXPECT_TRUE(has(r.out, "% of the frames were damaged")) << r.out;
}

}  // namespace
}  // namespace kelvaro::doctor
