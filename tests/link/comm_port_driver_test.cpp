// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The serial component over real pseudo-terminals: the master plays the controller.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "child_process.h"
#include "comm_port_driver.h"
#include "fake_elements.h"
#include "fake_tty_class.h"
#include "hostile_lock_entries.h"
#include "port_menu.h"
#include "port_settings.h"
#include "lock_file_cases.h"
#include "pty_pair.h"
#include "serial_lock.h"
#include "temp_dir.h"
#include "user_emulation.h"

namespace kelvaro {
namespace {

using test::capturingOutput;
using test::ChildExit;
using test::commandLine;
using test::exitedWith;
using test::PtyPair;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Each entry of /proc/self/fd is one open descriptor, and the iterator's own descriptor is listed
// on every call, so only the difference between two counts is meaningful.
int openFdCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string,
// because nothing is streamed from the unopened buffer.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a nested Qt event loop for a fixed time so the driver's poll timer can fire. The tests use
// it where they watch for events that must not come.
void runEventLoop(milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds, or for the generous deadline; whether it came.
bool runEventLoopUntil(const std::function<bool()>& done, milliseconds deadline = milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Each round checks done() first, then runs a loop of at most 10 ms. A result that is already
    // there is reported without waiting, and the deadline can be overrun by at most one round.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QEventLoop loop;
        QTimer::singleShot(milliseconds(10), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Whether call() returns before a deadline far beyond any scheduling delay: a call that blocks
// on the device never would. It then runs on, detached; the test has failed by then.
bool returnsInTime(std::function<void()> call, milliseconds deadline = milliseconds(10000)) {
    // The promise is shared with the detached thread, so it stays alive when this function returns
    // after a timeout; the thread can still call set_value safely later.
    auto returned = std::make_shared<std::promise<void>>();
    std::future<void> done = returned->get_future();
    std::thread([call = std::move(call), returned] {
        call();
        returned->set_value();
    }).detach();
    return done.wait_for(deadline) == std::future_status::ready;
}

// Byte i is start + i, wrapped modulo 256 by the cast. For example, sequence(250, 3) gives 3
// through 252, and sequence(256) gives each byte value once, 0 through 255.
Bytes sequence(std::size_t count, int start = 0) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
    return bytes;
}

// This exit code is kept apart from the errno values the open returns, so the parent can tell a
// failed privilege drop from a failed open.
constexpr int kCannotDropPrivileges = 255;

// In a child: becomes nobody, or says it cannot.
int becomeNobody() {
    // The supplementary groups and the gid must go while the process is still root. After setuid
    // the process could no longer change them, so the order of the three calls matters.
    return ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ? kCannotDropPrivileges : 0;
}

// errno of an open of path by an unprivileged user, 0 when it opened. As root the open runs in
// a child that has become nobody.
int openAsOtherUser(const std::string& path) {
    // An unprivileged test user already is the other user, so it tries the open directly and
    // closes the descriptor at once.
    if (::geteuid() != 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    // As root the open runs in a child, and the child's exit code carries errno back to the
    // parent.
    test::ChildOptions options;
    options.inChild = becomeNobody;
    test::ChildProcess child(
        [&] {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            return fd >= 0 ? 0 : errno;
        },
        options);
    const std::optional<ChildExit> ended = child.wait(std::chrono::seconds(20));
    // -1 stands for a child that did not end within 20 seconds or was killed by a signal.
    // kCannotDropPrivileges comes through as a plain exit code.
    return ended && ended->signal == 0 ? ended->code : -1;
}

// The other program of the exclusive-use tests (lock_probe), with a pipe on stdin and stdout;
// as nobody when asked (root only).
class Probe {
public:
    // The arguments are the mode ("hold", "try" or "activate"), the device and the lock directory,
    // where "-" means none. stdin and stdout are piped so the test can read the probe's report and
    // later tell it to let go.
    Probe(const std::string& mode, const std::string& device, const std::string& lockDir, bool asNobody = false)
        : m_child({LOCK_PROBE_PATH, mode, device, lockDir}, options(asNobody)) {}

    pid_t pid() const { return m_child.pid(); }

    // An empty line, from a timeout or closed output, becomes "<no line>", so a failed expectation
    // prints something readable.
    std::string readLine(milliseconds timeout = milliseconds(10000)) {
        const std::string line = m_child.readLine(timeout);
        return line.empty() ? "<no line>" : line;
    }

    // Closes its stdin (a holder lets go) and returns how it ended.
    std::optional<ChildExit> finish() {
        m_child.closeStdin();
        return m_child.wait(std::chrono::seconds(20));
    }

private:
    static test::ChildOptions options(bool asNobody) {
        test::ChildOptions options;
        options.pipeStdin = true;
        options.stdoutTo = test::ChildOptions::Output::Pipe;
        if (asNobody) options.inChild = becomeNobody;
        return options;
    }

    test::ChildProcess m_child;
};

// data is the pointer the driver handed over, kept to check that every chunk comes from one
// buffer. bytes is a copy, because that buffer is overwritten by the next read.
struct Chunk {
    const TCommPortDriver* sender;
    const std::uint8_t* data;
    Bytes bytes;
};

class DriverOnPty : public ::testing::Test {
protected:
    // Com1 maps to the pseudo-terminal's slave and Com2 to a path that does not exist; the last
    // two entries are empty. Tests switch to Com2 to see a failed open.
    void SetUp() override {
        ASSERT_TRUE(pty.ok()) << pty.error();
        ASSERT_TRUE(locks.ok());
        driver = makeDriver({pty.slavePath(), "/dev/kelvaro-missing", "", ""});
    }

    // As the window sets it up: Com1, 100-byte buffer, 100 ms poll.
    std::unique_ptr<TCommPortDriver> makeDriver(PortMap map, const std::string& lockDir) {
        auto d = std::make_unique<TCommPortDriver>(std::move(map));
        d->setComPort(pnCOM1);
        d->setComPortInBufSize(kComPortInBufSize);
        d->setComPortPollingDelay(kComPortPollingDelayMs);
        d->setLockDirectory(lockDir);
        // The handler copies the bytes at once: the driver reuses the memory behind data for the
        // next read.
        d->OnReceiveData = [this](TCommPortDriver* sender, const std::uint8_t* data, std::int32_t size) {
            chunks.push_back({sender, data, Bytes(data, data + size)});
        };
        return d;
    }
    // Uses the fixture's temporary lock directory, so no test touches the system one.
    std::unique_ptr<TCommPortDriver> makeDriver(PortMap map) { return makeDriver(std::move(map), locks.path()); }

    // Waits until the slave reports all bytes pending. Without this wait, a following poll could
    // run before the pseudo-terminal had passed every byte along, and read fewer.
    void openAndSend(const Bytes& bytes) {
        ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
        ASSERT_TRUE(pty.write(bytes));
        ASSERT_TRUE(pty.waitPending(static_cast<int>(bytes.size())));
    }

    std::vector<std::size_t> chunkSizes() const {
        std::vector<std::size_t> sizes;
        for (const Chunk& c : chunks) sizes.push_back(c.bytes.size());
        return sizes;
    }
    Bytes received() const {
        Bytes all;
        for (const Chunk& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        return all;
    }
    // The expected lock path is serialLockName of the slave path, placed inside the temporary lock
    // directory.
    std::string lockFile() const { return locks.file(serialLockName(pty.slavePath())); }

    // Members are destroyed in reverse order, so the driver goes first. It closes the device and
    // removes its lock before the pseudo-terminal and the lock directory disappear.
    PtyPair pty;
    TempDir locks{"kelvaro-locks"};
    std::vector<Chunk> chunks;
    std::unique_ptr<TCommPortDriver> driver;
};

// The slave starts far from raw 9600 8N1 (CR/LF mapping, XON/XOFF, signal characters, 7 bits,
// parity marking), so any setting the component misses shows up as a changed or missing byte.
TEST_F(DriverOnPty, EveryByteValuePassesUnchangedAndInOrder) {
    ASSERT_TRUE(pty.spoilLineSettings());
    const Bytes all = sequence(256);
    openAndSend(all);

    // With the 100-byte buffer, 256 bytes take three polls: 100, 100 and 56.
    for (int i = 0; i < 3; ++i) driver->poll();

    EXPECT_EQ(received(), all);
    EXPECT_EQ(chunkSizes(), (std::vector<std::size_t>{100, 100, 56}));
    for (const Chunk& c : chunks) {
        EXPECT_EQ(c.sender, driver.get());
        EXPECT_EQ(c.data, chunks.front().data) << "every chunk starts the one receive buffer";
    }
}

TEST_F(DriverOnPty, LineSettingsReadBackFromTheDevice) {
    ASSERT_TRUE(pty.spoilLineSettings());
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();

    // Reads the attributes through the test's own descriptor on the slave. It sees the same
    // terminal settings the driver applied to its descriptor.
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Each row pairs a flag field with one bit that raw mode must clear, so a failure names the
    // flag that stayed set.
    const struct {
        const char* name;
        tcflag_t flags;
        tcflag_t mask;
    } cleared[] = {
        {"PARENB", t.c_cflag, PARENB}, {"CSTOPB", t.c_cflag, CSTOPB}, {"CRTSCTS", t.c_cflag, CRTSCTS},
        {"IXON", t.c_iflag, IXON},     {"IXOFF", t.c_iflag, IXOFF},   {"ICRNL", t.c_iflag, ICRNL},
        {"INLCR", t.c_iflag, INLCR},   {"IGNCR", t.c_iflag, IGNCR},   {"ISTRIP", t.c_iflag, ISTRIP},
        {"INPCK", t.c_iflag, INPCK},   {"PARMRK", t.c_iflag, PARMRK}, {"OPOST", t.c_oflag, OPOST},
        {"ICANON", t.c_lflag, ICANON}, {"ISIG", t.c_lflag, ISIG},     {"ECHO", t.c_lflag, ECHO},
        {"IEXTEN", t.c_lflag, IEXTEN},
    };
    for (const auto& flag : cleared) EXPECT_EQ(flag.flags & flag.mask, 0u) << flag.name << " still set";
    // With O_NONBLOCK: a read returns what waits, and EAGAIN when nothing does.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(DriverOnPty, OnePollDeliversAtMostTheBufferSize) {
    // The 250 bytes run from 3 to 252. The first poll takes 3 through 102 and leaves 150 in the
    // slave's input queue.
    const Bytes waiting = sequence(250, 3);
    openAndSend(waiting);

    driver->poll();
    ASSERT_EQ(chunkSizes(), std::vector<std::size_t>{100});
    EXPECT_EQ(chunks[0].bytes, Bytes(waiting.begin(), waiting.begin() + 100));
    EXPECT_EQ(pty.pendingOnSlave(), 150) << "the rest waits for later polls";

    // The second and third polls read 100 and 50. The fourth finds nothing and adds no chunk, so
    // exactly three sizes remain.
    for (int i = 0; i < 3; ++i) driver->poll();
    EXPECT_EQ(chunkSizes(), (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(received(), waiting);
}

TEST_F(DriverOnPty, NoEventWhenNothingArrived) {
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    // Each poll runs on its own thread through returnsInTime. A read that waited on an empty queue
    // would never return and fail the check, not hang the test.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(returnsInTime([this] { driver->poll(); })) << "the poll blocked";
    EXPECT_TRUE(chunks.empty());
}

TEST_F(DriverOnPty, PurgeDropsWhatWaitsSoTheNextChunkHoldsOnlyNewBytes) {
    openAndSend(sequence(60, 100));
    // The purge flushes the 60 pending bytes from the terminal's input queue, which the poll never
    // saw.
    driver->PurgeReceive();
    EXPECT_EQ(pty.pendingOnSlave(), 0);

    const Bytes fresh = {0x22, 147, 200, 130, 0x22, 147, 200};
    ASSERT_TRUE(pty.write(fresh));
    ASSERT_TRUE(pty.waitPending(7));
    // One poll must return exactly the seven new bytes, none of the 60 purged ones.
    driver->poll();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].bytes, fresh);
}

// As the decoder does it: purge from inside the receive event, before the poll returns.
TEST_F(DriverOnPty, PurgeInsideTheReceiveEventDropsWhatTheReadLeft) {
    // Replaces the fixture's handler after construction. This one purges while the driver is still
    // inside the first delivery.
    driver->OnReceiveData = [this](TCommPortDriver* sender, const std::uint8_t* data, std::int32_t size) {
        chunks.push_back({sender, data, Bytes(data, data + size)});
        sender->PurgeReceive();
    };
    openAndSend(sequence(250));

    // The first poll reads 100 of the 250 bytes, and the purge inside the event drops the other
    // 150. The second poll therefore finds nothing and raises no event.
    driver->poll();
    driver->poll();
    EXPECT_EQ(chunkSizes(), std::vector<std::size_t>{100});
    EXPECT_EQ(pty.pendingOnSlave(), 0);
}

TEST_F(DriverOnPty, OpenDiscardsWhatArrivedBefore) {
    // The slave is set raw before the driver exists, so the 20 bytes sit as ordinary pending input
    // when the open comes.
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(pty.slaveFd(), TCSANOW, &raw), 0);
    ASSERT_TRUE(pty.write(sequence(20)));
    ASSERT_TRUE(pty.waitPending(20));

    // OpenPort flushes input that arrived before it, so none of the 20 bytes reaches a chunk.
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    EXPECT_EQ(pty.pendingOnSlave(), 0);
    driver->poll();
    EXPECT_TRUE(chunks.empty());
}

TEST_F(DriverOnPty, OpenWhileOpenKeepsThePortAndItsBytes) {
    openAndSend(sequence(10));
    // Counted after the first open, so the second open is measured against a port that is already
    // held.
    const int fds = openFdCount();

    // Opening again returns true without a new descriptor and without the purge that a first open
    // does.
    EXPECT_TRUE(driver->OpenPort());
    EXPECT_EQ(openFdCount(), fds) << "no second descriptor";
    EXPECT_EQ(pty.pendingOnSlave(), 10) << "no purge";
    driver->poll();
    EXPECT_EQ(received(), sequence(10));
}

TEST_F(DriverOnPty, SettingsWrittenWhileOpenAreIgnored) {
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    // Both writes come while the port is open. The checks below show that neither the port nor the
    // buffer size changed.
    driver->setComPort(pnCOM2);
    driver->setComPortInBufSize(10);
    EXPECT_EQ(driver->ComPort(), pnCOM1);
    EXPECT_EQ(driver->devicePath(), pty.slavePath());
    EXPECT_EQ(driver->ComPortInBufSize(), 100);
    // 150 bytes and one poll give a single 100-byte chunk, proving the buffer is still 100 and not
    // 10.
    ASSERT_TRUE(pty.write(sequence(150)));
    ASSERT_TRUE(pty.waitPending(150));
    driver->poll();
    EXPECT_EQ(chunkSizes(), std::vector<std::size_t>{100});

    // Closed, the same writes take effect.
    driver->ClosePort();
    // Once closed, the buffer shrinks to 10 and Com2 maps to the missing path. Com1 is then chosen
    // again so the next open reaches the pseudo-terminal.
    driver->setComPortInBufSize(10);
    driver->setComPort(pnCOM2);
    EXPECT_EQ(driver->ComPort(), pnCOM2);
    EXPECT_EQ(driver->devicePath(), "/dev/kelvaro-missing");
    driver->setComPort(pnCOM1);
    chunks.clear();
    openAndSend(sequence(25));
    driver->poll();
    // 25 bytes are pending, and one poll with the 10-byte buffer delivers 10.
    EXPECT_EQ(chunkSizes(), std::vector<std::size_t>{10});
}

TEST_F(DriverOnPty, PollTimerDeliversChunksExactlyWhileOpen) {
    const Bytes frame = {0x22, 147, 200, 130, 0x22, 147, 200};
    openAndSend(frame);
    // Only the driver's own timer polls here. No test code calls poll() in this test.
    ASSERT_TRUE(runEventLoopUntil([this] { return !chunks.empty(); })) << "the timer never polled";
    // Polls that find nothing raise no event: the next chunk is the next write, whole.
    runEventLoop(milliseconds(3 * kComPortPollingDelayMs));
    ASSERT_TRUE(pty.write({1, 2, 3, 4, 5}));
    ASSERT_TRUE(runEventLoopUntil([this] { return chunks.size() >= 2; }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].bytes, frame);
    EXPECT_EQ(chunks[1].bytes, (Bytes{1, 2, 3, 4, 5}));

    // Closing stops the timer, so the three bytes written next must stay unread in the slave's
    // queue.
    driver->ClosePort();
    ASSERT_TRUE(pty.write({6, 7, 8}));
    ASSERT_TRUE(pty.waitPending(3));
    // Absence can only be watched for a while: a slow machine makes this weaker, never flaky.
    runEventLoop(milliseconds(3 * kComPortPollingDelayMs));
    EXPECT_EQ(chunks.size(), 2u) << "no polls while closed";
    EXPECT_EQ(pty.pendingOnSlave(), 3) << "nobody read the bytes";
}

TEST_F(DriverOnPty, LockFileCarriesOurPidWhileOpen) {
    ASSERT_TRUE(locks.entries().empty());
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    EXPECT_EQ(driver->lockFilePath(), lockFile());
    // Only the first 11 characters are compared with the line lockLine builds for this process's
    // pid.
    EXPECT_EQ(slurp(lockFile()).substr(0, 11), test::lockLine(::getpid()));
    EXPECT_EQ(locks.entries().size(), 1u);

    driver->ClosePort();
    EXPECT_TRUE(driver->lockFilePath().empty());
    EXPECT_TRUE(locks.entries().empty());
}

TEST_F(DriverOnPty, LockOfALiveProcessRefusesTheOpen) {
    // The parent of the test process is alive, so a lock naming it must count as held by another
    // program.
    const std::string theirs = test::lockLine(::getppid());
    std::ofstream(lockFile()) << theirs;
    // The refused open must leave no descriptor behind, whether for the device or for the lock
    // file.
    const int fds = openFdCount();

    EXPECT_FALSE(driver->OpenPort());
    EXPECT_FALSE(driver->connected());
    EXPECT_EQ(driver->lastError(), "held by another program (PID " + std::to_string(::getppid()) + ")");
    EXPECT_EQ(slurp(lockFile()), theirs) << "their lock stays";
    EXPECT_EQ(openFdCount(), fds);
}

TEST_F(DriverOnPty, StaleLockIsTakenOver) {
    // pidNoProcessHas names no running process, so the lock is stale. The driver replaces it with
    // a lock naming this process.
    std::ofstream(lockFile()) << test::lockLine(test::pidNoProcessHas());
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    EXPECT_EQ(slurp(lockFile()).substr(0, 11), test::lockLine(::getpid()));
}

TEST_F(DriverOnPty, UnwritableLockDirectoryStillOpens) {
    // The lock directory does not exist, so no lock file can be made. The open still goes ahead
    // without one, and lockFilePath stays empty.
    driver->setLockDirectory(locks.file("missing"));
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    EXPECT_TRUE(driver->lockFilePath().empty());
    EXPECT_TRUE(locks.entries().empty());
}

TEST_F(DriverOnPty, OtherUsersAreShutOutOnlyWhileOpen) {
    // Mode 0666 means file permissions never refuse the other user. Any refusal seen later comes
    // from the driver's exclusive hold.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    const int before = openAsOtherUser(pty.slavePath());
    if (before == kCannotDropPrivileges) GTEST_SKIP() << "no unprivileged user to try with";
    ASSERT_EQ(before, 0);

    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    // EBUSY is the kernel's answer to a non-root open of a terminal in exclusive mode. That is why
    // openAsOtherUser drops root before trying.
    EXPECT_EQ(openAsOtherUser(pty.slavePath()), EBUSY);

    driver->ClosePort();
    EXPECT_EQ(openAsOtherUser(pty.slavePath()), 0) << "exclusive mode ends with the port";
}

TEST_F(DriverOnPty, AnotherUserLearnsWhyTheOpenFailed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    // Mode 0600 on a root-owned slave makes the open fail for nobody with a permission error. The
    // probe reports it with the dialout hint.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0600), 0);
    {
        // The lock directory "-" means no lock file, so only device permissions and the exclusive
        // hold decide the outcome.
        Probe refused("try", pty.slavePath(), "-", true);
        const std::string line = refused.readLine();
        // 127: nobody cannot reach the probe, as when the tree sits in a private directory.
        if (const auto ended = refused.finish(); ended == exitedWith(kCannotDropPrivileges) || ended == exitedWith(127))
            GTEST_SKIP() << "cannot run the probe as nobody";
        EXPECT_EQ(line, "failed: permission denied (not in the dialout group?)");
    }
    // The device is made openable by anyone, so the second probe is stopped only by the driver's
    // hold.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    Probe held("try", pty.slavePath(), "-", true);
    EXPECT_EQ(held.readLine(), "failed: held by another program");
    // Exit code 3 is the probe's code for a refused open, as in the other exclusive-use tests.
    EXPECT_EQ(held.finish(), exitedWith(3));
}

// With a lock directory the lock file refuses the second open, without one the flock on the
// device does; root passes TIOCEXCL, so neither may lean on it.
class HeldDevice : public DriverOnPty, public ::testing::WithParamInterface<bool> {
protected:
    bool withLockFile() const { return GetParam(); }
    // An empty lock directory means the driver writes no lock file and relies on flock alone.
    std::string lockDir() const { return withLockFile() ? locks.path() : std::string(); }
    // Another process is named by its lock file, or found with the device open; a second open
    // in this process meets our flock.
    std::string heldBy(pid_t pid) const {
        if (withLockFile()) return "held by another program (PID " + std::to_string(pid) + ")";
        // Inside this process no other holder can be found; only the flock refuses, so the message
        // carries no pid.
        return pid == ::getpid() ? std::string("held by another program")
                                 : "held by another program (PID " + std::to_string(pid) + " has it open)";
    }
};

TEST_P(HeldDevice, SecondComponentInThisProcessCannotOpen) {
    driver->setLockDirectory(lockDir());
    // The second driver has only Com1 mapped, and Com1 is the port makeDriver selects.
    auto second = makeDriver({pty.slavePath(), "", "", ""}, lockDir());
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    const int fds = openFdCount();

    EXPECT_FALSE(second->OpenPort());
    EXPECT_FALSE(second->connected());
    EXPECT_EQ(second->lastError(), heldBy(::getpid()));
    // The refused second open must leave the descriptor count as it was.
    EXPECT_EQ(openFdCount(), fds);

    // The holder is undisturbed.
    ASSERT_TRUE(pty.write({9, 8, 7}));
    ASSERT_TRUE(pty.waitPending(3));
    driver->poll();
    EXPECT_EQ(received(), (Bytes{9, 8, 7}));

    driver->ClosePort();
    // After the first driver closes, the second opens, and a successful open clears the earlier
    // error text.
    EXPECT_TRUE(second->OpenPort()) << second->lastError();
    EXPECT_TRUE(second->lastError().empty());
}

TEST_P(HeldDevice, AnotherProcessHoldingItRefusesOurOpen) {
    driver->setLockDirectory(lockDir());
    // The fixture's own descriptor on the slave is closed, so the probe is the only other process
    // holding the device.
    pty.closeSlave();
    Probe holder("hold", pty.slavePath(), withLockFile() ? locks.path() : "-");
    ASSERT_GT(holder.pid(), 0);
    // "open" means the probe holds the device, and its lock file when a lock directory was given.
    ASSERT_EQ(holder.readLine(), "open");

    EXPECT_FALSE(driver->OpenPort());
    EXPECT_EQ(driver->lastError(), heldBy(holder.pid()));

    // Closing the probe's stdin makes it let go and exit 0, which frees the device for the open
    // that follows.
    EXPECT_EQ(holder.finish(), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "the holder removed its lock";
    EXPECT_TRUE(driver->OpenPort()) << driver->lastError();
}

TEST_P(HeldDevice, OurHoldRefusesAnotherProcess) {
    driver->setLockDirectory(lockDir());
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    // Closed after our open, so the process found holding the device is this one, through the
    // driver.
    pty.closeSlave();

    Probe other("try", pty.slavePath(), withLockFile() ? locks.path() : "-");
    ASSERT_GT(other.pid(), 0);
    // This is built directly rather than with heldBy, because from the probe's side this process
    // is another one and is named by pid.
    const std::string ours = withLockFile()
                                 ? "held by another program (PID " + std::to_string(::getpid()) + ")"
                                 : "held by another program (PID " + std::to_string(::getpid()) + " has it open)";
    EXPECT_EQ(other.readLine(), "failed: " + ours);
    EXPECT_EQ(other.finish(), exitedWith(3));
}

// Runs each held-device test twice: with a lock file and with flock only.
INSTANTIATE_TEST_SUITE_P(LockFileOrFlock, HeldDevice, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LockFile" : "FlockOnly"; });

// what names the case, path is a device path or a placeholder, and reason is the expected
// lastError text.
struct OpenFailure {
    const char* what;
    std::string path;
    std::string reason;
};
// Lets gtest print the case by its name rather than as raw bytes.
void PrintTo(const OpenFailure& c, std::ostream* os) {
    *os << c.what;
}

class OpenFails : public DriverOnPty, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFails, CleanlyAndThePortStaysUsable) {
    const OpenFailure& c = GetParam();
    TempDir scratch;
    ASSERT_TRUE(scratch.ok());
    std::string path = c.path;
    // The placeholders become a regular file and a directory inside scratch, since those must
    // exist when the test runs.
    if (path == "<file>") {
        path = scratch.file("ttyUSB0");
        std::ofstream(path) << "not a tty";
    } else if (path == "<dir>") {
        path = scratch.path();
    }
    // Com1 is the failing path and Com2 the pseudo-terminal. Switching to Com2 later proves the
    // same driver still opens.
    driver = makeDriver({path, pty.slavePath(), "", ""});
    const int fds = openFdCount();

    EXPECT_FALSE(driver->OpenPort());
    EXPECT_FALSE(driver->connected());
    EXPECT_EQ(driver->lastError(), c.reason);
    EXPECT_EQ(openFdCount(), fds);
    EXPECT_TRUE(locks.entries().empty()) << "lock released";
    // On a port that failed to open, poll and PurgeReceive do nothing and raise no event.
    driver->poll();
    driver->PurgeReceive();
    EXPECT_TRUE(chunks.empty());

    driver->setComPort(pnCOM2);
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    EXPECT_TRUE(driver->lastError().empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, OpenFails,
                         ::testing::Values(OpenFailure{"Missing", "/dev/kelvaro-missing", "no such device"},
                                           OpenFailure{"MissingDirectory", "/dev/kelvaro-missing/ttyUSB0",
                                                       "no such device"},
                                           OpenFailure{"EmptyName", "", "no such device"},
                                           OpenFailure{"DevNull", "/dev/null", "not a serial terminal"},
                                           OpenFailure{"RegularFile", "<file>", "not a serial terminal"},
                                           OpenFailure{"Directory", "<dir>", "not a serial terminal"}),
                         [](const auto& info) { return std::string(info.param.what); });

// The window's first open (OpenCommsClick in the probe) meets what another user left at the
// lock path. The probe runs as a child, so an open that blocks shows as one that never answers.
struct Activation {
    std::string status;  // the status line
    std::string result;  // "open" or "failed: <reason>"
    std::string beeps;   // "beeps: N"
    // Empty when the probe did not end within 20 seconds; the test then reports the open as never
    // answering.
    std::optional<ChildExit> exit;
    // The probe's peak resident memory, compared with a baseline run to catch a lock entry read
    // without bound.
    long maxRssKb = 0;
};

Activation activate(const std::string& device, const std::string& lockDir, const std::vector<std::string>& runAs = {}) {
    // With runAs, its first element becomes the program that is run, and the probe and its
    // arguments follow. Without runAs, the probe itself is the program.
    std::vector<std::string> args = runAs;
    for (const std::string& a : {std::string(LOCK_PROBE_PATH), std::string("activate"), device, lockDir})
        args.push_back(a);
    const std::string program = args.front();
    args.erase(args.begin());
    test::ChildProcess probe(commandLine(program, args), capturingOutput());
    Activation a;
    // Each of the three lines is awaited for up to 20 seconds, so a blocked open shows up as
    // missing lines and a missing exit.
    a.status = probe.readLine(std::chrono::seconds(20));
    a.result = probe.readLine(std::chrono::seconds(20));
    a.beeps = probe.readLine(std::chrono::seconds(20));
    a.exit = probe.wait(std::chrono::seconds(20));
    a.maxRssKb = probe.maxRssKb();
    return a;
}

// Far more than a lock file could ever take, far less than reading a huge file or /dev/zero.
constexpr long kMemoryGrowthKb = 32 * 1024;

class HostileLockPath : public DriverOnPty, public ::testing::WithParamInterface<test::HostileLockEntry> {
protected:
    void SetUp() override {
        DriverOnPty::SetUp();
        ASSERT_TRUE(scratch.ok());
        ASSERT_EQ(::chmod(locks.path().c_str(), 01777), 0) << "sticky and writable by all, as /var/lock";
        // The fixture's slave descriptor is closed so that only the probe holds the device during
        // activation.
        pty.closeSlave();
    }
    TempDir scratch;
};

TEST_P(HostileLockPath, WindowsOpenAnswersAtOnceAndLeavesItAlone) {
    const test::HostileLockEntry& e = GetParam();
    // A run with an empty lock directory first proves that the setup opens. It also records the
    // probe's normal peak memory for the comparison below.
    const Activation baseline = activate(pty.slavePath(), locks.path());
    ASSERT_EQ(baseline.status, "Com1 Port Open") << baseline.result;
    ASSERT_TRUE(locks.entries().empty());
    if (!test::canMakeHostileLockEntry(e)) GTEST_SKIP() << test::kHostileLockEntryNeedsRoot;
    ASSERT_TRUE(test::makeHostileLockEntry(e, lockFile(), scratch.path())) << std::strerror(errno);
    // lstat records the entry itself, not what a link points to. The inode and mode checks can
    // then show the entry was neither replaced nor changed.
    struct stat before {};
    ASSERT_EQ(::lstat(lockFile().c_str(), &before), 0);

    const Activation a = activate(pty.slavePath(), locks.path());

    ASSERT_TRUE(a.exit.has_value()) << "the open never answered: " << a.status;
    EXPECT_LT(a.maxRssKb, baseline.maxRssKb + kMemoryGrowthKb) << "memory grew";
    // A refused entry must fail with the item's text and stay in place. The others are treated as
    // stale locks: taken over, then released when the probe exits.
    if (e.refused) {
        EXPECT_EQ(a.status, "Error: could not open Com1");
        EXPECT_EQ(a.result, "failed: the lock file " + lockFile() + " is " + e.what + ", no lock file to trust");
        EXPECT_EQ(a.exit, exitedWith(3));
        struct stat after {};
        ASSERT_EQ(::lstat(lockFile().c_str(), &after), 0) << "not ours to remove";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    } else {
        EXPECT_EQ(a.status, "Com1 Port Open") << a.result;
        EXPECT_EQ(a.exit, exitedWith(0));
        EXPECT_TRUE(locks.entries().empty()) << "the stale lock was replaced, then released";
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileLockPath, ::testing::ValuesIn(test::hostileLockEntries()),
                         [](const auto& info) { return std::string(info.param.name); });

// A stale lock that this user may not remove (root's, in the sticky directory) stays, and the
// device opens under its own exclusive locks (flock, TIOCEXCL) alone.
TEST_F(DriverOnPty, StaleLockOfAnotherUserThatMayNotBeRemovedIsLeftAndTheDeviceOpens) {
    const std::string setpriv = "/usr/bin/setpriv";  // util-linux
    if (::geteuid() != 0 || ::access(setpriv.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to play another user";
    ASSERT_EQ(::chmod(locks.path().c_str(), 01777), 0);
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    pty.closeSlave();
    // Written by root in the sticky directory, this stale lock cannot be removed by nobody, since
    // the sticky bit lets only the owner delete it.
    const std::string stale = test::lockLine(test::pidNoProcessHas());
    std::ofstream(lockFile()) << stale;
    const Activation a =
        activate(pty.slavePath(), locks.path(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    // These outcomes mean the probe never ran as nobody, so the test is skipped rather than
    // failed.
    if (a.exit == exitedWith(127) || a.exit == exitedWith(126) || (a.exit == exitedWith(1) && a.status.empty()))
        GTEST_SKIP() << "cannot run the probe as nobody: " << a.status << " " << a.result;
    EXPECT_EQ(a.status, "Com1 Port Open") << a.result;
    EXPECT_EQ(a.beeps, "beeps: 0");
    EXPECT_EQ(a.exit, exitedWith(0));
    EXPECT_EQ(slurp(lockFile()), stale) << "not ours to remove";
}

// Every kind of lock file that the serial programs leave, against the window's first open in
// another process: a live one fails it (the item's failure text, one beep), a stale one is taken
// over. The live holder is this test process, which keeps no descriptor of the device.
class LockFileBefore : public DriverOnPty, public ::testing::WithParamInterface<test::LockFileCase> {};

TEST_P(LockFileBefore, TheWindowsOpenFailsOnlyWhenItIsLive) {
    const test::LockFileCase& c = GetParam();
    if (test::liveByTheHoldersExecutable(c) && test::underUserModeEmulation())
        GTEST_SKIP() << test::kOthersExecutableUnderEmulation;
    pty.closeSlave();
    ASSERT_TRUE(test::writeLockFileCase(c, lockFile(), ::getpid()));
    const std::string before = slurp(lockFile());
    // Some cases also hold a flock on the lock file, as a live holder would. The descriptor stays
    // open until the probe has answered.
    const int flocked = c.flockIt ? ::open(lockFile().c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.flockIt) {
        ASSERT_EQ(::flock(flocked, LOCK_EX | LOCK_NB), 0);
    }

    const Activation a = activate(pty.slavePath(), locks.path());

    // Closing the descriptor drops the flock, so a live case's file is compared only after the
    // probe has finished.
    if (flocked >= 0) ::close(flocked);
    if (c.live) {
        EXPECT_EQ(a.status, "Error: could not open Com1") << a.result;
        EXPECT_EQ(a.beeps, "beeps: 1");
        EXPECT_EQ(a.exit, exitedWith(3));
        EXPECT_EQ(slurp(lockFile()), before) << "a live lock stays";
    } else {
        EXPECT_EQ(a.status, "Com1 Port Open") << a.result;
        EXPECT_EQ(a.beeps, "beeps: 0");
        EXPECT_EQ(a.exit, exitedWith(0));
        EXPECT_TRUE(locks.entries().empty()) << "the stale lock was replaced, then released";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, LockFileBefore, ::testing::ValuesIn(test::lockFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that takes no lock at all (minicom -o) has the device open, under its own name or
// through a link to it: the window's open fails all the same.
class OpenWithoutLock : public DriverOnPty, public ::testing::WithParamInterface<bool> {};

TEST_P(OpenWithoutLock, ByAnotherProcessFailsTheWindowsOpen) {
    const bool throughLink = GetParam();
    TempDir byId;
    ASSERT_TRUE(byId.ok());
    // A by-id style name linking to the slave, so the holder can open the device under a name
    // other than its own.
    const std::string link = byId.file("usb-FTDI_FT232R-if00-port0");
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
    pty.closeSlave();
    // The child writes one byte once it has tried the open, so the probe is not started before the
    // device is held.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string opened = throughLink ? link : pty.slavePath();
    test::ChildProcess holder([&] {
        const int fd = ::open(opened.c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 ? '1' : '0';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        return 0;
    });
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');

    const Activation a = activate(pty.slavePath(), locks.path());
    EXPECT_EQ(a.status, "Error: could not open Com1");
    EXPECT_EQ(a.beeps, "beeps: 1");
    // With no lock file to read, the holder is found through its open descriptor on the device,
    // even when opened through the link.
    EXPECT_EQ(a.result, "failed: held by another program (PID " + std::to_string(holder.pid()) + " has it open)");
    EXPECT_TRUE(locks.entries().empty()) << "its lock released";
    EXPECT_FALSE(driver->OpenPort()) << "nor does an open in this process share it";

    // Killing the holder frees the device, and a fresh activation must then open.
    ASSERT_TRUE(holder.signal(SIGKILL));
    EXPECT_EQ(holder.wait(std::chrono::seconds(20)), test::endedBySignal(SIGKILL));
    const Activation after = activate(pty.slavePath(), locks.path());
    EXPECT_EQ(after.status, "Com1 Port Open") << after.result;
}

INSTANTIATE_TEST_SUITE_P(Names, OpenWithoutLock, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughALink" : "ItsOwnName"; });

// The adapter is pulled while open and plugged in again (a new pty behind the same name).
TEST_F(DriverOnPty, UnpluggedAdapterRaisesNoEventAndAReplugOpensAfresh) {
    TempDir devices;
    ASSERT_TRUE(devices.ok());
    // The alias stands for the stable device name. Replugging points it at a new pseudo-terminal
    // while the driver keeps the same path.
    const std::string alias = devices.file("ttyUSB0");
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), alias.c_str()), 0);
    driver = makeDriver({alias, "", "", ""});

    openAndSend({0x22, 147, 200, 130, 1, 2, 3});
    ASSERT_TRUE(runEventLoopUntil([this] { return !chunks.empty(); })) << "the timer never polled";
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(locks.entries().size(), 1u);
    const int fdsOpen = openFdCount();

    ASSERT_TRUE(pty.write({4, 5, 6}));
    // The three bytes written just before the unplug must not reach a chunk.
    pty.unplug();
    ASSERT_TRUE(runEventLoopUntil([this] { return driver->deviceLost(); })) << "the unplug went unseen";
    EXPECT_EQ(chunks.size(), 1u) << "no event after the unplug";
    EXPECT_TRUE(driver->connected()) << "still open for the window: texts and PortOpen stand";
    EXPECT_TRUE(driver->deviceLost());
    EXPECT_EQ(openFdCount(), fdsOpen - 3) << "the master, the dead descriptor and the lock file's are closed";
    EXPECT_TRUE(locks.entries().empty()) << "and its lock released";
    // A lost device still counts as open, so OpenPort returns true without trying the device
    // again.
    EXPECT_TRUE(driver->OpenPort()) << "still counts as open";

    PtyPair replugged;
    ASSERT_TRUE(replugged.ok());
    ASSERT_EQ(::unlink(alias.c_str()), 0);
    ASSERT_EQ(::symlink(replugged.slavePath().c_str(), alias.c_str()), 0);
    // ClosePort is needed first. Otherwise, as shown above, OpenPort would report the port open
    // without reopening the alias.
    driver->ClosePort();
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    EXPECT_FALSE(driver->deviceLost());
    ASSERT_TRUE(replugged.write({0x22, 150, 200, 127, 7, 7, 7}));
    ASSERT_TRUE(replugged.waitPending(7));
    driver->poll();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].bytes, (Bytes{0x22, 150, 200, 127, 7, 7, 7}));
    driver.reset();  // before the replugged pty goes
}

TEST_F(DriverOnPty, DestructionClosesTheDeviceAndRemovesTheLock) {
    const int fdsBefore = openFdCount();
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError();
    EXPECT_EQ(openFdCount(), fdsBefore + 2) << "the device, and the lock file under our flock";
    EXPECT_EQ(locks.entries().size(), 1u);

    driver.reset();
    EXPECT_EQ(openFdCount(), fdsBefore);
    EXPECT_TRUE(locks.entries().empty());
}

// Com3 and Com4 over a made-up tty class whose device nodes lead to pseudo-terminals: the
// component looks the item up at every open, and a node that went away is a failed open.
class DriverOnUsbTree : public ::testing::Test {
protected:
    // Both pseudo-terminal pairs must be usable before their slaves are linked into the fake
    // device directory.
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        ASSERT_TRUE(near.ok() && far.ok());
        std::filesystem::create_directory(devDir());
        // Plugged in far socket first, so the kernel numbers them against the socket order.
        plug("ttyUSB0", "1-4:1.0", far);
        plug("ttyUSB1", "1-1:1.0", near);
        // The driver is built over the fake tty class and device directory, so the port map comes
        // from there and is looked up again at each open.
        driver = std::make_unique<TCommPortDriver>(PortSource(sys.classDir(), devDir()));
        driver->setComPortInBufSize(100);
        driver->setLockDirectory(locks.path());
        driver->OnReceiveData = [this](TCommPortDriver*, const std::uint8_t* data, std::int32_t size) {
            received.insert(received.end(), data, data + size);
        };
    }
    // Closes the device and removes its lock while the pseudo-terminals and temporary directories
    // still exist.
    void TearDown() override { driver.reset(); }

    std::string devDir() const { return tmp.file("dev"); }
    // Registers the adapter under its USB socket in the fake sysfs class, and makes its device
    // node a link to the slave.
    void plug(const std::string& name, const std::string& socket, const PtyPair& pty) {
        sys.usbSerial(name, socket, "ftdi_sio", 0);
        ASSERT_EQ(::symlink(pty.slavePath().c_str(), (devDir() + "/" + name).c_str()), 0);
    }
    // Opens `number` through the menu logic and returns what one poll read from it.
    Bytes choose(TComPortNumber number, PtyPair& pty, std::uint8_t marker) {
        // Goes through the menu logic, which updates state, the status caption and the beep count.
        comPortClick(number, state, elements, *driver);
        if (!state.PortOpen) return {};
        // Cleared only after a successful open, so the one poll below returns just the marker
        // byte.
        received.clear();
        EXPECT_TRUE(pty.write({marker}));
        EXPECT_TRUE(pty.waitPending(1));
        driver->poll();
        return received;
    }

    // Declaration order matters: sys is built inside tmp's directory, so tmp must be constructed
    // first.
    TempDir tmp{"usb-tree"};
    TempDir locks{"usb-locks"};
    test::FakeTtyClass sys{tmp.file("sys")};
    PtyPair near, far;
    ReadoutState state;
    test::FakeElements elements;
    Bytes received;
    std::unique_ptr<TCommPortDriver> driver;
};

TEST_F(DriverOnUsbTree, ComThreeAndFourFollowTheSocketsNotThePlugOrder) {
    // ttyUSB0 sits in socket 1-4 and so becomes Com4. ttyUSB1 in socket 1-1 becomes Com3, even
    // though it was plugged in second.
    EXPECT_EQ(choose(pnCOM4, far, 44), Bytes{44}) << driver->lastError();
    EXPECT_EQ(driver->devicePath(), devDir() + "/ttyUSB0");
    EXPECT_EQ(elements.caption(Element::StatusBar1), "Com4 Port Open");
    EXPECT_EQ(choose(pnCOM3, near, 33), Bytes{33}) << driver->lastError();
    EXPECT_EQ(driver->devicePath(), devDir() + "/ttyUSB1");
    EXPECT_EQ(elements.beeps, 0);
}

TEST_F(DriverOnUsbTree, AnAdapterPluggedInLaterIsFoundAtTheNextOpen) {
    // With ttyUSB1's class entry gone, only the far adapter is listed. It becomes Com3, and Com4
    // has no device.
    std::filesystem::remove_all(sys.classDir() + "/ttyUSB1");  // unplugged before start
    EXPECT_EQ(choose(pnCOM3, far, 1), Bytes{1});
    comPortClick(pnCOM4, state, elements, *driver);
    EXPECT_EQ(elements.caption(Element::StatusBar1), "Error: could not open Com4");
    EXPECT_EQ(elements.beeps, 1);
    EXPECT_EQ(driver->lastError(), "no such device");

    // Recreates the class entry for ttyUSB1 in socket 1-1. The next lookup places it first, which
    // moves the far adapter to Com4.
    ASSERT_EQ(::symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB1/tty/ttyUSB1",
                        (sys.classDir() + "/ttyUSB1").c_str()),
              0);  // plugged in again
    EXPECT_EQ(choose(pnCOM4, far, 4), Bytes{4}) << "the first adapter moved on to Com4";
    EXPECT_EQ(choose(pnCOM3, near, 3), Bytes{3});
    // Only the one failed open beeped, and the later opens add none.
    EXPECT_EQ(elements.beeps, 1);
}

TEST_F(DriverOnUsbTree, ADeviceGoneBetweenListingAndOpenIsAFailedOpen) {
    // The sysfs entry stays but the device node is gone, so the lookup succeeds and the open
    // fails.
    ASSERT_EQ(::unlink((devDir() + "/ttyUSB1").c_str()), 0);  // listed in sysfs, node gone
    comPortClick(pnCOM3, state, elements, *driver);
    EXPECT_FALSE(state.PortOpen);
    EXPECT_FALSE(driver->connected());
    EXPECT_EQ(driver->lastError(), "no such device");
    EXPECT_EQ(elements.caption(Element::StatusBar1), "Error: could not open Com3");
    EXPECT_EQ(elements.beeps, 1);
    EXPECT_TRUE(locks.entries().empty()) << "no lock left behind";
    // The failed Com3 open leaves Com4 usable through the same driver.
    EXPECT_EQ(choose(pnCOM4, far, 9), Bytes{9}) << "the other item still opens";
}

TEST_F(DriverOnUsbTree, ComOneOpensTheBuiltInPortAndLeavesTheAdaptersAlone) {
    PtyPair builtIn;
    ASSERT_TRUE(builtIn.ok());
    // A ttyS0 node in the fake device directory serves as the built-in port that Com1 opens.
    ASSERT_EQ(::symlink(builtIn.slavePath().c_str(), (devDir() + "/ttyS0").c_str()), 0);
    driver->setComPort(pnCOM1);
    OpenCommsClick(state, elements, *driver);
    ASSERT_TRUE(state.PortOpen) << driver->lastError();
    EXPECT_EQ(driver->devicePath(), devDir() + "/ttyS0");
    // Only the built-in port's lock exists, so neither adapter was locked.
    EXPECT_EQ(locks.entries(), std::vector<std::string>{serialLockName(builtIn.slavePath())});
    // Opening sets the line raw; the adapters' terminals keep the kernel's cooked default.
    for (const PtyPair* adapter : {&near, &far}) {
        termios t{};
        ASSERT_EQ(::tcgetattr(adapter->slaveFd(), &t), 0);
        EXPECT_NE(t.c_lflag & ICANON, 0u) << adapter->slavePath() << " was opened";
    }
    // Closes the built-in port before its pseudo-terminal is destroyed at the end of the test.
    driver.reset();
}

TEST(TCommPortDriver, StartsClosedWithTheComponentDefaults) {
    // A driver built without a port map falls back to the defaults checked below.
    TCommPortDriver driver;
    EXPECT_FALSE(driver.connected());
    EXPECT_EQ(driver.ComPort(), pnCOM2);
    EXPECT_EQ(driver.devicePath(), "/dev/ttyS1");
    EXPECT_EQ(driver.ComPortInBufSize(), 2048);
    EXPECT_EQ(driver.ComPortPollingDelay(), 50);
    EXPECT_EQ(driver.lockDirectory(), "/var/lock");
    EXPECT_TRUE(driver.lastError().empty());
}

}  // namespace
}  // namespace kelvaro
