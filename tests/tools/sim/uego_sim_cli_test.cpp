// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The uego-sim executable: command line, the pseudo-terminal it offers, pacing, signals.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "child_process.h"
#include "fake_elements.h"
#include "form_create.h"
#include "pty_pair.h"
#include "frame_decoder.h"
#include "readout_value.h"
#include "sim_log.h"
#include "sim_scenario.h"
#include "temp_dir.h"

namespace kelvaro::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::capturingOutput;
using test::ChildExit;
using test::ChildProcess;
using test::commandLine;
using test::exitedWith;

// Path of the built executable, supplied as a macro at compile time.
const std::string kSim = UEGO_SIM_PATH;

// Opens the simulator's device like a serial program would: raw, non-blocking.
int openReader(const std::string& path) {
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal. O_NONBLOCK lets
    // drainWaiting stop when nothing is waiting.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    // Return codes are not checked; cfmakeraw turns off the line processing that would alter bytes
    // or hold them back.
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Reads whatever arrives for `duration`; returns the bytes.
std::vector<std::uint8_t> readFor(int fd, std::chrono::milliseconds duration) {
    std::vector<std::uint8_t> got;
    const auto end = Clock::now() + duration;
    std::uint8_t buffer[4096];
    // A poll that times out or fails just loops until the deadline. The timeout is at least 1 ms,
    // so the last fraction does not spin.
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// What is waiting right now, without waiting for more.
std::size_t drainWaiting(int fd) {
    // The loop relies on a non-blocking fd: read returns -1 once nothing is left.
    std::size_t total = 0;
    std::uint8_t buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
    return total;
}

// Binary mode keeps bytes unchanged; a missing file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SimResult {
    std::optional<ChildExit> exit;
    std::string out, err;
};

// Output is collected after the wait, so the tests see everything the run wrote.
SimResult runToEnd(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 10s) {
    ChildProcess sim(commandLine(kSim, args), capturingOutput());
    SimResult r;
    r.exit = sim.wait(timeout);
    r.out = sim.remainingStdout();
    r.err = sim.stderrText();
    return r;
}

// Each scenario name must appear indented by two spaces and followed by a space, as in a list of
// entries.
TEST(UegoSimCli, HelpDescribesEveryScenarioAndOption) {
    const SimResult r = runToEnd({"--help"});
    EXPECT_EQ(r.exit, exitedWith(0));
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (auto kind : kAllScenarios)
        EXPECT_NE(r.out.find("  " + std::string(scenarioName(kind)) + " "), std::string::npos) << scenarioName(kind);
    for (const char* option : {"--scenario", "--seed", "--duration", "--rate", "--device", "--link", "--log", "--stats",
                               "--help", "Examples:", "Exit status"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// Every case must exit with status 2, write nothing to stdout, and print one line prefixed
// "uego-sim: ".
TEST(UegoSimCli, BadArgumentsGiveOneLineOnStderrAndStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"extra"},
        {"--scenario", "nope"},
        {"--scenario"},
        {"--seed", "-1"},
        {"--seed", "12x"},
        {"--seed=18446744073709551616"},
        {"--duration", "0"},
        {"--duration", "abc"},
        {"--duration=-2"},
        {"--rate", "0"},
        {"--rate", "nan"},
        {"--rate", "inf"},
        {"--rate", "2000000"},
        {"--device="},
        {"--log", ""},
        {"--help=yes"},
        // An option word where a value belongs: the value was forgotten.
        {"--log", "--stats"},
        {"--device", "--log", "x.log"},
        {"--link", "-h"},
        {"--scenario", "--seed", "1"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        const SimResult r = runToEnd(args);
        EXPECT_EQ(r.exit, exitedWith(2)) << shown;
        EXPECT_TRUE(r.out.empty()) << shown << r.out;
        ASSERT_FALSE(r.err.empty()) << shown;
        // The first newline must be the last character, as in "uego-sim: x\n".
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << shown << r.err;
        EXPECT_EQ(r.err.rfind("uego-sim: ", 0), 0u) << r.err;
    }
}

// A regular file at the link path gives status 1 and keeps its content.
TEST(UegoSimCli, RefusesToReplaceAnythingButASymlinkWithItsLink) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string occupied = dir.file("occupied");
    std::ofstream(occupied) << "keep me";
    const SimResult r = runToEnd({"--link", occupied, "--duration", "5"});
    EXPECT_EQ(r.exit, exitedWith(1));
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(readFile(occupied), "keep me");
}

// Everything in a directory: a file's content, a symlink's target.
std::map<std::string, std::string> snapshot(const test::TempDir& dir) {
    // lstat inspects a symlink itself rather than its target, so a replaced link shows up as a
    // changed target.
    std::map<std::string, std::string> seen;
    for (const std::string& name : dir.entries()) {
        const std::string path = dir.file(name);
        char target[4096] = {};
        struct stat st {};
        lstat(path.c_str(), &st);
        // readlink does not add a terminator; the zeroed buffer and size - 1 keep one.
        if (S_ISLNK(st.st_mode) && readlink(path.c_str(), target, sizeof target - 1) > 0)
            seen[name] = std::string("-> ") + target;
        else if (S_ISDIR(st.st_mode)) seen[name] = "<dir>";
        else seen[name] = readFile(path);
    }
    return seen;
}

struct UntouchedCase {
    const char* what;
    std::vector<std::string> args;  // {dir} stands for the test's directory
    // 1 for an output that cannot be set up, 2 for a bad command line.
    int exitCode;
};
// Lets gtest print a case by its name.
void PrintTo(const UntouchedCase& c, std::ostream* os) {
    *os << c.what;
}

class UegoSimRefusal : public ::testing::TestWithParam<UntouchedCase> {};

// A refused run leaves every file as it was, whichever argument is the bad one and wherever it
// stands: nothing is emptied, overwritten, replaced or left behind.
TEST_P(UegoSimRefusal, LeavesExistingFilesUntouched) {
    const UntouchedCase& c = GetParam();
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("cap.bin")) << "captured bytes";
    std::ofstream(dir.file("old.log")) << "an old log";
    std::ofstream(dir.file("notes.txt")) << "the user's notes";
    // A user's symlink that points at an ordinary file, not at a terminal.
    ASSERT_EQ(symlink(dir.file("notes.txt").c_str(), dir.file("mylink").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("logs").c_str(), 0755), 0);
    const auto before = snapshot(dir);

    std::vector<std::string> args;
    for (std::string a : c.args) {
        // Only the first {dir} in an argument is replaced.
        if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.path());
        args.push_back(a);
    }
    // A bounded duration, so a run that starts anyway still ends.
    args.insert(args.end(), {"--duration", "5"});
    const SimResult r = runToEnd(args);

    EXPECT_EQ(r.exit, exitedWith(c.exitCode)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Names, contents and link targets must all match the state before the run.
    EXPECT_EQ(snapshot(dir), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    ArgumentOrders, UegoSimRefusal,
    ::testing::Values(
        UntouchedCase{"DeviceThenLogInMissingDirectory", {"--device", "{dir}/cap.bin", "--log", "{dir}/nodir/x.log"}, 1},
        UntouchedCase{"LogInMissingDirectoryThenDevice", {"--log", "{dir}/nodir/x.log", "--device", "{dir}/cap.bin"}, 1},
        UntouchedCase{"LogThenLinkInMissingDirectory", {"--log", "{dir}/old.log", "--link", "{dir}/nodir/l"}, 1},
        UntouchedCase{"LinkInMissingDirectoryThenLogAndDevice",
                      {"--link", "{dir}/nodir/l", "--log", "{dir}/old.log", "--device", "{dir}/cap.bin"}, 1},
        UntouchedCase{"LinkOverTheUsersOwnSymlink", {"--link", "{dir}/mylink"}, 1},
        UntouchedCase{"LogAndDeviceThenLinkOverTheUsersSymlink",
                      {"--log", "{dir}/old.log", "--device", "{dir}/cap.bin", "--link", "{dir}/mylink"}, 1},
        UntouchedCase{"LinkOverAFile", {"--device", "{dir}/cap.bin", "--link", "{dir}/notes.txt"}, 1},
        UntouchedCase{"LogIsADirectory", {"--device", "{dir}/cap.bin", "--log", "{dir}/logs"}, 1},
        UntouchedCase{"DeviceInMissingDirectory", {"--log", "{dir}/old.log", "--device", "{dir}/nodir/cap.bin"}, 1},
        UntouchedCase{"NewFilesOfARefusedRunAreNotLeft",
                      {"--device", "{dir}/new.bin", "--log", "{dir}/new.log", "--link", "{dir}/notes.txt"}, 1},
        UntouchedCase{"LogAndDeviceAreOneFile", {"--device", "{dir}/cap.bin", "--log", "{dir}/cap.bin"}, 2},
        UntouchedCase{"BadValueAfterTheOutputs", {"--device", "{dir}/cap.bin", "--log", "{dir}/old.log", "--rate", "0"}, 2},
        UntouchedCase{"OptionWordAsTheLogValue", {"--device", "{dir}/cap.bin", "--log", "--stats"}, 2}),
    [](const auto& info) { return std::string(info.param.what); });
// clang-format on

// The link of an earlier run points at a terminal device: that one is replaced.
TEST(UegoSimLink, ReplacesALinkToATerminalDevice) {
    // A link pointing at a live pty slave counts as one left by an earlier run and is replaced.
    test::TempDir dir;
    test::PtyPair earlier;
    ASSERT_TRUE(dir.ok() && earlier.ok());
    const std::string link = dir.file("uego");
    ASSERT_EQ(symlink(earlier.slavePath().c_str(), link.c_str()), 0);
    ChildProcess sim(commandLine(kSim, {"--scenario", "idle", "--link", link}), capturingOutput());
    // The first stdout line names the device.
    const std::string device = sim.readLine(5s);
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device << sim.stderrText();
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), device);
    ASSERT_TRUE(sim.signal(SIGTERM));
    EXPECT_EQ(sim.wait(5s), exitedWith(0));
}

// A log that cannot be written is an error, not a silent loss of the record.
TEST(UegoSimLog, WriteErrorIsReportedInOneLineWithStatusOne) {
    // Writes to /dev/full fail with ENOSPC.
    const SimResult r = runToEnd({"--scenario", "idle", "--log", "/dev/full", "--duration", "5"});
    EXPECT_EQ(r.exit, exitedWith(1)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("cannot write the log /dev/full"), std::string::npos) << r.err;
}

class UegoSimRun : public ::testing::Test {
protected:
    test::TempDir m_dir;
};

TEST_F(UegoSimRun, FirstLineIsTheDeviceAndAStopSignalEndsCleanlyRemovingTheLink) {
    // Both stop signals must end the run with status 0 and remove the link.
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string link = m_dir.file("uego");
        // Left by a killed run, its pseudo-terminal gone with it: replaced.
        ASSERT_EQ(symlink("/dev/pts/2147483647", link.c_str()), 0);
        ChildProcess sim(commandLine(kSim, {"--scenario", "idle", "--seed", "1", "--link", link}), capturingOutput());
        const std::string device = sim.readLine(5s);
        ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
        struct stat st {};
        // stat follows the path and must find a character device.
        ASSERT_EQ(stat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), device);

        // Opened through the link, to show that it resolves to a terminal.
        const int fd = openReader(link);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(isatty(fd));
        close(fd);

        ASSERT_TRUE(sim.signal(sig));
        EXPECT_EQ(sim.wait(5s), exitedWith(0)) << "signal " << sig << ": " << sim.stderrText();
        // lstat failing means the link itself is gone.
        EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind after signal " << sig;
        EXPECT_TRUE(sim.remainingStdout().empty());
    }
}

// Read the slave like the program does and count: 10 bit times per byte at the configured rate.
TEST_F(UegoSimRun, SendsAtTheLineRateWithinFivePercent) {
    // A low rate and a higher one, so pacing is measured and not taken from a fixed rate.
    for (double rate : {960.0, 2400.0}) {
        ChildProcess sim(commandLine(kSim, {"--scenario", "idle", "--seed", "2", "--rate", std::to_string(rate)}),
                         capturingOutput());
        const std::string device = sim.readLine(5s);
        const int fd = openReader(device);
        ASSERT_GE(fd, 0) << device;
        // Drops whatever was queued before timing starts.
        tcflush(fd, TCIFLUSH);
        const auto start = Clock::now();
        const auto bytes = readFor(fd, 3000ms);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        close(fd);
        // A 5% band; at 960 bytes/s that is 912 to 1008.
        const double measured = static_cast<double>(bytes.size()) / elapsed;
        // Stored in the test report for later comparison.
        RecordProperty("bytes_per_second_at_" + std::to_string(static_cast<int>(rate)), std::to_string(measured));
        EXPECT_NEAR(measured, rate, rate * 0.05) << bytes.size() << " bytes in " << elapsed << " s";

        // And they are frames: every 96-byte piece decodes to an idle reading.
        ReadoutState state = startState();
        test::FakeElements elements;
        test::CountingQueue queue;
        int pieces = 0;
        // 96 is a multiple of the 4-byte frame. Each piece is decoded as one chunk, and each chunk
        // purges the queue once, which the purge count checks.
        for (std::size_t at = 0; at + 96 <= bytes.size(); at += 96, ++pieces) {
            decodeChunk(state, std::span(bytes).subspan(at, 96), elements, queue, ".");
            EXPECT_NEAR(CalcUego(state), 14.7, 0.45) << "piece " << pieces;
        }
        EXPECT_EQ(queue.purges, pieces);
        EXPECT_GT(pieces, 20);

        sim.signal(SIGTERM);
        EXPECT_EQ(sim.wait(5s), exitedWith(0));
    }
}

// Nobody reading for a while must neither block the sender nor leave a flood of stale bytes,
// and readers may come and go.
TEST_F(UegoSimRun, KeepsSendingWithoutReadersAndLetsThemComeAndGo) {
    // Fast enough that the kernel's buffers would hand a late reader many kilobytes of old
    // frames if nothing were dropped, or fill up and block the sender.
    constexpr double kRate = 10000;
    // Nothing is kept for a reader while nobody reads; a tick or two of fresh bytes may be there.
    constexpr std::size_t kMostStale = 2048 + static_cast<std::size_t>(kRate * 0.1);
    // --stats makes the run report counts on stderr, checked at the end.
    ChildProcess sim(commandLine(kSim, {"--scenario", "idle", "--rate", "10000", "--stats"}), capturingOutput());
    const std::string device = sim.readLine(5s);
    ASSERT_FALSE(device.empty());
    // A stretch with no reader at all.
    std::this_thread::sleep_for(1500ms);

    for (int round = 0; round < 3; ++round) {
        const int fd = openReader(device);
        ASSERT_GE(fd, 0);
        // kMostStale is 2048 + 1000 = 3048 bytes.
        EXPECT_LE(drainWaiting(fd), kMostStale) << "round " << round;
        const auto fresh = readFor(fd, 300ms);
        // More than half the line rate over 300 ms, so over 1500 bytes.
        EXPECT_GT(fresh.size(), static_cast<std::size_t>(kRate * 0.3 * 0.5)) << "round " << round;
        close(fd);
        // The reader is away between rounds.
        std::this_thread::sleep_for(700ms);
    }

    ASSERT_TRUE(sim.signal(SIGTERM));
    EXPECT_EQ(sim.wait(5s), exitedWith(0));
    EXPECT_NE(sim.stderrText().find("valid frames"), std::string::npos);
}

// A serial device given by path is put into raw 9600 8N1 whatever state it was left in, so the
// bytes reach the wire unchanged, and gets its own settings back when the simulator ends: a
// terminal left raw without echo is no use to its user.
TEST_F(UegoSimRun, SetsAGivenTtyToRaw9600EightNOneAndRestoresItAtExit) {
    test::PtyPair adapter;
    ASSERT_TRUE(adapter.ok()) << adapter.error();
    ASSERT_TRUE(adapter.spoilLineSettings());
    termios before{};
    ASSERT_EQ(tcgetattr(adapter.slaveFd(), &before), 0);
    ChildProcess sim(
        commandLine(kSim, {"--device", adapter.slavePath(), "--scenario", "stray", "--seed", "4", "--duration", "1"}),
        capturingOutput());
    // The path is printed only once the device is configured, so the settings below can be read
    // right after it.
    ASSERT_EQ(sim.readLine(5s), adapter.slavePath()) << "the device is named once it is set up";

    termios t{};
    ASSERT_EQ(tcgetattr(adapter.slaveFd(), &t), 0);
    // 9600 baud in both directions, 8 data bits, no parity, one stop bit and no hardware flow
    // control. CLOCAL ignores modem lines, and input, output and local processing are off.
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    // --duration 1 lets the run end by itself.
    ASSERT_EQ(sim.wait(10s), exitedWith(0)) << sim.stderrText();
    termios after{};
    ASSERT_EQ(tcgetattr(adapter.slaveFd(), &after), 0);
    // Each flag set, the speed, VMIN and VTIME must be back as they were.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);

    // The same seed and duration regenerate the bytes that should have been sent.
    ByteSource source(ScenarioKind::Stray, 4);
    std::vector<std::uint8_t> expected;
    source.bytesUntil(1.0, expected);
    // The 64 spare bytes let an overshoot show up as more than expected.
    std::vector<std::uint8_t> wire(expected.size() + 64);
    // Non-blocking, so the loop stops once the master holds no more.
    fcntl(adapter.masterFd(), F_SETFL, O_NONBLOCK);
    std::size_t got = 0;
    ssize_t n;
    while ((n = read(adapter.masterFd(), wire.data() + got, wire.size() - got)) > 0) got += static_cast<std::size_t>(n);
    wire.resize(got);
    // At least 90% must arrive, never more than expected, and what arrived must be a prefix of the
    // expected bytes.
    ASSERT_GE(got, expected.size() * 9 / 10);
    ASSERT_LE(got, expected.size());
    EXPECT_TRUE(std::equal(wire.begin(), wire.end(), expected.begin()));
}

// Writing to a plain file shows exactly what goes on the wire: the generator's bytes for the
// seed, and a log line for every frame and stray run.
TEST_F(UegoSimRun, DeviceFileAndLogHoldExactlyTheGeneratorsStream) {
    const std::string capture = m_dir.file("capture.bin");
    const std::string logPath = m_dir.file("sent.log");
    const SimResult r =
        runToEnd({"--scenario", "mix", "--seed", "77", "--duration", "1.5", "--device", capture, "--log", logPath});
    ASSERT_EQ(r.exit, exitedWith(0)) << r.err;
    // stdout carries only the device path.
    EXPECT_EQ(r.out, capture + "\n");

    ByteSource source(ScenarioKind::Mix, 77);
    std::vector<std::uint8_t> expected;
    std::vector<SentItem> items;
    source.bytesUntil(1.5, expected, &items);
    const std::string file = readFile(capture);
    // The file may be short by time lost to stalls, but it must be a prefix of the generated
    // stream.
    ASSERT_GE(file.size(), expected.size() * 9 / 10) << "lost more than 10% of the time to stalls";
    ASSERT_LE(file.size(), expected.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), expected.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));

    std::istringstream log(readFile(logPath));
    std::string line;
    std::size_t n = 0;
    while (std::getline(log, line)) {
        // Blank lines and '#' lines are skipped; every other line is one item, in order.
        if (line.empty() || line[0] == '#') continue;
        ASSERT_LT(n, items.size());
        const SentItem& item = items[n++];
        EXPECT_EQ(line + "\n", logLine(item));
        std::istringstream fields(line);
        double time = 0;
        std::uint64_t offset = 0;
        std::string kind, hex, ratio, supply, status, where;
        // Whitespace-separated fields: time, offset, kind, hex, ratio, supply, status and
        // scenario/phase.
        fields >> time >> offset >> kind >> hex >> ratio >> supply >> status >> where;
        EXPECT_NEAR(time, item.seconds, 1e-5);
        EXPECT_EQ(offset, item.offset);
        EXPECT_EQ(kind, item.kind == SentItem::Kind::Frame ? "frame" : "stray");
        EXPECT_EQ(status, item.kind == SentItem::Kind::Stray ? "stray" : item.valid ? "valid" : "corrupt");
        if (item.kind == SentItem::Kind::Frame) {
            EXPECT_EQ(ratio, std::to_string(item.ratio()));
            EXPECT_EQ(supply, std::to_string(item.supply()));
        }
        char expectedHex[16];
        // All four bytes are formatted and then cut to size·3 − 1 characters, so a 2-byte stray
        // gives "xx:yy".
        std::snprintf(expectedHex, sizeof expectedHex, "%02x:%02x:%02x:%02x", item.bytes[0], item.bytes[1],
                      item.bytes[2], item.bytes[3]);
        EXPECT_EQ(hex, std::string(expectedHex).substr(0, item.size * 3 - 1));
        EXPECT_EQ(where, std::string(scenarioName(item.scenario)) + "/" + std::string(phaseName(item.phase)));
    }
    // Only items starting inside the written file must have a log line.
    std::size_t itemsInFile = 0;
    while (itemsInFile < items.size() && items[itemsInFile].offset < file.size()) ++itemsInFile;
    EXPECT_EQ(n, itemsInFile);
}

}  // namespace
}  // namespace kelvaro::sim
