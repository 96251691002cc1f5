// The uego-doctor executable: its command line, the exit statuses, devices that cannot be
// opened, and listening to the simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/file.h>
#include <unistd.h>

#include "doctor_options.h"
#include "pty_pair.h"
#include "serial_lock.h"
#include "temp_dir.h"
#include "uego_sim_process.h"
#include "unwrapped_text.h"

namespace kelvaro::doctor {
namespace {

using namespace std::chrono_literals;
using testing::PtyPair;
using testing::TempDir;
using testing::UegoSimProcess;

// Paths to the two executables come from build-time macros; runDoctor starts kDoctor and startSim
// starts kSim as child processes.
const std::string kDoctor = UEGO_DOCTOR_PATH;
const std::string kSim = UEGO_SIM_PATH;

// --- options, in-process -----------------------------------------------------------------------

struct OptionCase {
    // The arguments exactly as parseDoctorOptions receives them: the first element is already an
    // option, as in {"--com", "3"}, with no program name in front.
    std::vector<std::string_view> args;
    std::optional<TComPortNumber> com;
    std::string device;
    double seconds;
    std::string lockDirectory;
};

// An empty command line parses to no COM port, no device, 3 seconds and /var/lock. A COM number is
// taken in either "--com 3" or "--com=Com2" form, in any letter case, or bare as "COM4". A bare
// /dev path becomes the device.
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
        // ASSERT stops at the first failing case; the first argument is streamed out to show which
        // case it was.
        ASSERT_EQ(p.error, "") << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(p.options.com, c.com);
        EXPECT_EQ(p.options.device, c.device);
        EXPECT_DOUBLE_EQ(p.options.seconds, c.seconds);
        EXPECT_EQ(p.options.lockDirectory, c.lockDirectory);
        // listens() must be true exactly when a COM port or a device was given, so the empty
        // command line is valid but does not listen.
        EXPECT_EQ(p.options.listens(), c.com.has_value() || !c.device.empty());
    }
}

// Rejected are COM numbers outside 1 to 4, options missing their value, seconds of 0, below 0,
// above 600, with a unit or nan, both --com and --device, a bare name that is not a path, and a
// value given to --help.
TEST(DoctorOptions, BadCommandLinesGiveOneLine) {
    for (const std::vector<std::string_view>& args : std::vector<std::vector<std::string_view>>{
             {"--com", "5"}, {"--com", "Com0"}, {"--com"}, {"--seconds", "0"}, {"--seconds", "-1"},
             {"--seconds", "601"}, {"--seconds", "3s"}, {"--seconds", "nan"}, {"--device"}, {"--device="},
             {"--bogus"}, {"-x"}, {"--com", "1", "--device", "/dev/ttyS0"}, {"ttyUSB0"}, {"--help=yes"},
             {"--lock-dir"}}) {
        const ParsedDoctorOptions p = parseDoctorOptions(args);
        EXPECT_FALSE(p.error.empty()) << args[0];
        // Each error must be a single line, with no newline anywhere in it.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
}

// --- the executable ----------------------------------------------------------------------------

struct DoctorRun {
    std::optional<int> exitCode;
    std::string out, err;
};

// Runs the doctor as a child, waits up to 60 s for its exit status, then collects what is left on
// stdout and all of stderr.
DoctorRun runDoctor(const std::vector<std::string>& args) {
    UegoSimProcess doctor(kDoctor, args);
    EXPECT_TRUE(doctor.started());
    DoctorRun r;
    r.exitCode = doctor.wait(60s);
    r.out = doctor.remainingStdout();
    r.err = doctor.stderrText();
    return r;
}

bool has(const std::string& text, const std::string& part) {
    return testing::unwrapped(text).find(part) != std::string::npos;
}

// Bad arguments must give exit status 2 and an empty stdout.
TEST(DoctorExecutable, BadArgumentsExitTwoWithOneLineOnStderr) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--com", "7"}, {"--seconds"}, {"--frobnicate"}}) {
        const DoctorRun r = runDoctor(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.out, "");
        // rfind with position 0 looks only at the start, so it returns 0 exactly when stderr
        // begins with "uego-doctor: ".
        EXPECT_EQ(r.err.rfind("uego-doctor: ", 0), 0u) << r.err;
        // The first newline has to be the last character, so stderr is exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// --help exits 0 and must name the options, the counts, the lock directory, the dialout group and
// the exit status table, including status 3.
TEST(DoctorExecutable, HelpExplainsCountsAndExitStatus) {
    const DoctorRun r = runDoctor({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* part : {"--com N", "--device PATH", "--seconds N", "checksum failures", "stray bytes",
                             "/var/lock", "dialout", "Exit status", "3  the device could not be opened"})
        EXPECT_TRUE(has(r.out, part)) << part;
}

TEST(DoctorExecutable, MissingDeviceExitsThree) {
    TempDir tmp("doctor-cli");
    // The path names a file never created in a fresh temporary directory, so opening it must fail.
    // The lock directory is the temporary one, so the system's /var/lock is not used.
    const DoctorRun r = runDoctor({"--device", tmp.file("ttyUSB0"), "--lock-dir", tmp.path()});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot open " + tmp.file("ttyUSB0") + ": no such device.")) << r.out;
    EXPECT_TRUE(has(r.out, "No USB serial adapter")) << r.out;
}

// This test process plays the other program; the doctor runs as a child and so sees it as such.
TEST(DoctorExecutable, DeviceHeldThroughALockFileNamesTheHolder) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    TempDir locks("doctor-locks");
    // Writes the lock file under the name serialLockName gives for this pty, holding this
    // process's PID right-aligned in ten characters plus a newline. PID 4321, for example, is
    // written as six spaces, "4321" and "\n".
    std::ofstream(locks.file(serialLockName(pty.slavePath()))) << std::string(10 - std::to_string(::getpid()).size(), ' ')
                                                               << ::getpid() << "\n";
    const DoctorRun r = runDoctor({"--device", pty.slavePath(), "--lock-dir", locks.path()});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(has(r.out, "held by another program")) << r.out;
    EXPECT_TRUE(has(r.out, "Held by PID " + std::to_string(::getpid()))) << r.out;
    EXPECT_TRUE(has(r.out, "its lock file " + locks.file(serialLockName(pty.slavePath())))) << r.out;
    EXPECT_TRUE(has(r.out, "has the device open")) << r.out;
    // The doctor leaves the other program's lock alone.
    EXPECT_EQ(locks.entries(), std::vector<std::string>{serialLockName(pty.slavePath())});
}

// Here no lock file exists; this process takes an exclusive flock on the pty itself. The doctor
// must still name this PID as the holder.
TEST(DoctorExecutable, DeviceHeldThroughFlockNamesTheHolder) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    // LOCK_NB makes the call fail at once rather than block if the lock cannot be had.
    ASSERT_EQ(::flock(pty.slaveFd(), LOCK_EX | LOCK_NB), 0);
    TempDir locks("doctor-locks");
    const DoctorRun r = runDoctor({"--device", pty.slavePath(), "--lock-dir", locks.path()});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(has(r.out, "Held by PID " + std::to_string(::getpid()))) << r.out;
    EXPECT_TRUE(has(r.out, "holds a lock on the device")) << r.out;
    // The lock directory must end up empty, so any lock file the doctor made for itself has to be
    // removed when opening fails.
    EXPECT_TRUE(locks.entries().empty()) << "the doctor's own lock file was left behind";
}

// Nothing writes to the pty's other end, so in 0.5 s no byte arrives and the doctor must exit with
// status 1.
TEST(DoctorExecutable, SilentDeviceExitsOne) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    TempDir locks("doctor-locks");
    const DoctorRun r = runDoctor({"--device", pty.slavePath(), "--seconds", "0.5", "--lock-dir", locks.path()});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Received 0 bytes")) << r.out;
    EXPECT_TRUE(has(r.out, "Nothing arrived")) << r.out;
}

// --- listening to the simulator ----------------------------------------------------------------

struct Report {
    std::uint64_t good = 0, failures = 0, stray = 0;
    // Stays at -1 when the "Good frames" line is not found, so the range checks on it fail.
    double perSecond = -1;
    std::vector<int> lastFrame;  // the four bytes
    // Maps each value's name to the text shown for it, for example "Petrol" to "14,7".
    std::map<std::string, std::string> shown;
};

// Each figure has its own regex search; a line that is not found leaves its field at the default.
// The last good frame's four hex tokens are turned into ints.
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
        // Escapes the parentheses of "Propane (LPG)" so they match literally; $& puts the matched
        // character back after the backslash.
        const std::string pattern = std::regex_replace(name, std::regex(R"([()])"), R"(\$&)");
        // The name must follow a newline and two spaces, and the value is the run of non-space
        // characters before the next newline.
        if (std::regex_search(out, m, std::regex("\n  " + pattern + " +(\\S+)\n"))) r.shown[name] = m[1];
    }
    return r;
}

struct LoggedFrames {
    // A set, so the tests can check whether a reported frame was ever sent.
    std::set<std::vector<int>> valid;
    std::uint64_t corrupt = 0;
};

// The simulator's log: "TIME OFFSET frame aa:bb:cc:dd RATIO SUPPLY valid|corrupt SCENARIO/PHASE".
LoggedFrames readLog(const std::string& path) {
    LoggedFrames frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string time, offset, kind, bytes, ratio, supply, status;
        // Skips blank lines, '#' header lines and lines with fewer than seven fields. Stray lines
        // also have seven fields and are dropped by the kind check below.
        if (line.empty() || line[0] == '#' || !(fields >> time >> offset >> kind >> bytes >> ratio >> supply >> status))
            continue;
        if (kind != "frame") continue;
        if (status == "corrupt") ++frames.corrupt;
        if (status != "valid") continue;
        std::vector<int> b;
        // Reads the colon-separated hex bytes, two characters every three. For "22:93:dc:6e" that
        // is i = 0, 3, 6, 9; the i + 1 bound keeps both characters of each byte inside the string.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 3) b.push_back(std::stoi(bytes.substr(i, 2), nullptr, 16));
        frames.valid.insert(b);
    }
    return frames;
}

// The window's texts by plain integer rounding: value x 10 (or x 100) = numerator / denominator.
std::string rounded(long numerator, long denominator, int decimals) {
    const long n = (2 * numerator + denominator) / (2 * denominator);
    const long scale = decimals == 1 ? 10 : 100;
    std::string fraction = std::to_string(n % scale);
    // Pads the hundredths, so 105 shows as "1,05" and not "1,5".
    if (decimals == 2 && fraction.size() < 2) fraction = "0" + fraction;
    return std::to_string(n / scale) + "," + fraction;
}

class DoctorOnSimulator : public ::testing::Test {
protected:
    // Starts the simulator; returns its device.
    std::string startSim(const std::string& scenario) {
        // Seed 11 and a 60 s duration outlast any listen here. The simulator's first output line
        // is read as its device, waiting up to 10 s.
        sim = std::make_unique<UegoSimProcess>(
            kSim, std::vector<std::string>{"--scenario", scenario, "--seed", "11", "--duration", "60", "--log", log});
        EXPECT_TRUE(sim->started());
        return sim->readLine(10s);
    }
    // Stops the simulator after the doctor finishes and requires it to exit with status 0 on
    // SIGTERM within 10 s.
    DoctorRun listen(const std::string& device, const std::string& seconds) {
        const DoctorRun r = runDoctor({"--device", device, "--seconds", seconds, "--lock-dir", tmp.path()});
        sim->kill(SIGTERM);
        EXPECT_EQ(sim->wait(10s), 0);
        return r;
    }
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        // The comma of the shown texts proves they follow the user's decimal separator.
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    }
    void TearDown() override { ::setenv("LC_ALL", "C.UTF-8", 1); }

    // tmp is declared before log, and members are initialised in declaration order, so tmp exists
    // when log is built from tmp.file.
    TempDir tmp{"doctor-sim"};
    std::string log = tmp.file("sent.log");
    std::unique_ptr<UegoSimProcess> sim;
};

TEST_F(DoctorOnSimulator, FullRateStreamGivesAbout240FramesAndTheLastReadingSent) {
    const std::string device = startSim("idle");
    ASSERT_FALSE(device.empty());
    const DoctorRun r = listen(device, "2");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Report report = parseReport(r.out);
    // 960 bytes/s over 4; below only if the machine stalls the simulator.
    EXPECT_GT(report.perSecond, 100.0) << r.out;
    // 960 bytes per second in four-byte frames gives 240 frames per second, so the upper bound is
    // 250.
    EXPECT_LT(report.perSecond, 250.0) << r.out;
    EXPECT_EQ(report.failures, 0u) << r.out;
    EXPECT_LE(report.stray, 3u) << r.out;  // listening may start inside a frame

    const LoggedFrames sent = readLog(log);
    ASSERT_EQ(report.lastFrame.size(), 4u) << r.out;
    EXPECT_TRUE(sent.valid.count(report.lastFrame)) << "the last good frame was never sent\n" << r.out;
    // Byte 1 of a frame is the ratio and byte 2 the supply, as in the log line "22:93:dc:6e 147
    // 220".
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
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Report report = parseReport(r.out);
    const LoggedFrames sent = readLog(log);
    EXPECT_GE(report.failures, 1u) << r.out;
    // The log covers the simulator's whole run, not just the listening time, so its corrupt count
    // is only an upper bound.
    EXPECT_LE(report.failures, sent.corrupt) << r.out;
    EXPECT_LE(report.stray, 3u) << r.out;
    EXPECT_TRUE(has(r.out, "% of the frames were damaged")) << r.out;
}

}  // namespace
}  // namespace kelvaro::doctor
