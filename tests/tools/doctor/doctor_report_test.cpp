// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// What uego-doctor says: the reading as the window would show it, the verdict on what listening
// found, and why a device cannot be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctor_report.h"
#include "frame.h"
#include "unwrapped_text.h"

namespace kelvaro::doctor {
namespace {

using kelvaro::test::unwrapped;

// One row per ratio byte. The rows agree with petrol = ratio / 10 and lambda = ratio / 147; for
// example, 200 gives 20.0 and 1.36. Alcohol and propane scale in step with petrol.
struct ReadingCase {
    std::uint8_t ratio;
    const char* petrol;
    const char* alcohol;
    const char* propane;
    const char* lambda;
};

class ShownReadings : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ShownReadings, MatchTheWindowForEveryFuelAndLambda) {
    const ReadingCase& c = GetParam();
    // The second makeFrame argument is the supply byte, fixed at 200 here; "." is the decimal
    // separator.
    const ShownReading shown = shownReading(makeFrame(c.ratio, 200), ".");
    EXPECT_EQ(shown.petrol, c.petrol);
    EXPECT_EQ(shown.alcohol, c.alcohol);
    EXPECT_EQ(shown.propane, c.propane);
    EXPECT_EQ(shown.lambda, c.lambda);
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, ShownReadings,
    ::testing::Values(ReadingCase{0, "0.0", "0.0", "0.0", "0.00"}, ReadingCase{1, "0.1", "0.0", "0.1", "0.01"},
                      ReadingCase{10, "1.0", "0.4", "1.1", "0.07"}, ReadingCase{14, "1.4", "0.6", "1.5", "0.10"},
                      ReadingCase{100, "10.0", "4.4", "10.5", "0.68"}, ReadingCase{147, "14.7", "6.4", "15.5", "1.00"},
                      ReadingCase{200, "20.0", "8.7", "21.1", "1.36"}, ReadingCase{248, "24.8", "10.8", "26.1", "1.69"},
                      ReadingCase{254, "25.4", "11.1", "26.8", "1.73"},
                      ReadingCase{255, "25.5", "11.1", "26.9", "1.73"}));

TEST(DoctorReading, SupplyFromTheSupplyByteOrNotAvailableDuringWarmUp) {
    // The expected volts agree with byte × 16 / 255 to one decimal. For example, 200 gives 12.549,
    // shown as 12.5, and 255 gives 16.0.
    for (const auto& [supply, text] : std::vector<std::pair<std::uint8_t, std::string>>{
             {0, "0.0"}, {1, "0.1"}, {51, "3.2"}, {128, "8.0"}, {147, "9.2"}, {200, "12.5"}, {255, "16.0"}}) {
        const ShownReading shown = shownReading(makeFrame(147, supply), ".");
        EXPECT_EQ(shown.supply, text) << int(supply);
        EXPECT_FALSE(shown.warmUpNotice);
    }
    // The warm-up ratio turns the supply into n/a, with a trailing space in the expected text, and
    // sets the notice even though the supply byte is 200.
    const ShownReading warm = shownReading(makeFrame(kWarmUpRatio, 200), ".");
    EXPECT_EQ(warm.supply, "n/a ");
    EXPECT_TRUE(warm.warmUpNotice);
}

TEST(DoctorReading, UsesTheGivenDecimalSeparator) {
    // The separator reaches petrol, lambda and supply alike.
    const ShownReading shown = shownReading(makeFrame(147, 200), ",");
    EXPECT_EQ(shown.petrol, "14,7");
    EXPECT_EQ(shown.lambda, "1,00");
    EXPECT_EQ(shown.supply, "12,5");
}

// --- listening verdicts --------------------------------------------------------------------------

StreamCounts counts(std::uint64_t bytes, std::uint64_t good, std::uint64_t failures, std::uint64_t stray,
                    double pause = 0.0, std::optional<Frame> last = makeFrame(147, 221)) {
    StreamCounts c;
    c.bytes = bytes;
    c.goodFrames = good;
    c.checksumFailures = failures;
    c.strayBytes = stray;
    c.longestPauseSeconds = pause;
    // A last frame is attached only when some frame was good. The default frame has ratio 147 and
    // supply byte 221, which shows as Supply Volts 13.9 (221 × 16 / 255 ≈ 13.87).
    c.lastGoodFrame = good ? last : std::nullopt;
    return c;
}

// says and saysNot hold phrases that must and must not appear in the unwrapped report; the case
// name also names the generated test.
struct VerdictCase {
    const char* name;
    StreamCounts counts;
    std::optional<TComPortNumber> com;
    int exitStatus;
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
};

class ListenVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ListenVerdicts, SayWhatTheCountsMean) {
    const VerdictCase& c = GetParam();
    ListenOutcome o;
    o.path = "/dev/ttyUSB0";
    o.com = c.com;
    // Every case listens for 3 s, which sets the rates. In full_rate, 2880 bytes make 960 per
    // second and 720 frames make 240.0, at four bytes a frame. In too_slow, 180 bytes make 60 per
    // second, which is 6 bytes per 100 ms poll.
    o.seconds = 3.0;
    o.counts = c.counts;
    // The cases keep bytes and frames consistent. In the mid-frame start, 719 frames × 4 + 3
    // strays = 2879 bytes. In damaged_frames, 120 failures out of 600 + 120 frames gives 16.7 %
    // damaged.
    const std::string text = unwrapped(listenReport(o, "."));
    for (const auto& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << "missing: " << s << "\n" << text;
    for (const auto& s : c.saysNot) EXPECT_EQ(text.find(s), std::string::npos) << "unwanted: " << s << "\n" << text;
    // The exit status is judged from the counts alone; each case with no good frame expects
    // kExitNoFrames.
    EXPECT_EQ(listenExitStatus(c.counts), c.exitStatus);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Doctor, ListenVerdicts,
    ::testing::Values(
        VerdictCase{"silent", counts(0, 0, 0, 0, 3.0), pnCOM3, kExitNoFrames,
                    {"Received 0 bytes", "Nothing arrived"}, {"Last good frame", "good frames."}},
        VerdictCase{"garbled", counts(2880, 0, 3, 2868), pnCOM3, kExitNoFrames,
                    {"no good frame", "9600 bit/s"}, {"Last good frame", "Petrol"}},
        VerdictCase{"full_rate", counts(2880, 720, 0, 0), pnCOM3, kExitGoodFrames,
                    {"Good frames           720   (240.0 per second)", "960 per second",
                     "Petrol           14.7", "Lambda           1.00", "Supply Volts     13.9",
                     "22 93 dd 6d", "choose Com3 under Setup"},
                    {"damaged", "Stray bytes came", "quiet", "warm-up notice", "opens only"}},
        VerdictCase{"no_com_item", counts(2880, 720, 0, 0), std::nullopt, kExitGoodFrames,
                    {"Listened to /dev/ttyUSB0 for", "opens only the devices of its Com items"},
                    {"under Setup"}},
        VerdictCase{"start_in_mid_frame_is_no_fault", counts(2879, 719, 0, 3), pnCOM1, kExitGoodFrames,
                    {"Stray bytes             3"}, {"Stray bytes came"}},
        VerdictCase{"strays_between_frames", counts(2880, 700, 0, 80), pnCOM1, kExitGoodFrames,
                    {"Stray bytes came"}, {}},
        VerdictCase{"damaged_frames", counts(2880, 600, 120, 0), pnCOM1, kExitGoodFrames,
                    {"Checksum failures     120", "16.7 % of the frames were damaged", "cable"}, {}},
        VerdictCase{"one_damaged_frame_in_many", counts(28800, 7199, 1, 0), pnCOM1, kExitGoodFrames,
                    {"harmless"}, {"cable"}},
        // 60 bytes/s give 6 bytes per 100 ms poll: the window finds no frame in such reads.
        VerdictCase{"too_slow_for_the_window", counts(180, 45, 0, 0), pnCOM1, kExitGoodFrames,
                    {"only 60 bytes per second", "7 bytes or more"}, {}},
        VerdictCase{"pauses", counts(1920, 480, 0, 0, 2.0), pnCOM1, kExitGoodFrames,
                    {"quiet for up to 2.0 s", "Uego Online"}, {}},
        VerdictCase{"warming_up", counts(2880, 720, 0, 0, 0, makeFrame(kWarmUpRatio, 221)), pnCOM1,
                    kExitGoodFrames, {"warming up", "PLEASE WAIT WARMUP", "Supply Volts     n/a"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The first read brings what was on its way before listening began: 964 bytes in 1.003 s are no
// 961 per second.
TEST(DoctorListenReport, FiguresStayWithinWhatTheLineCarries) {
    // firstReadBytes is what the first read returned. The seconds fields time the first bytes, the
    // read before them and the last bytes, and listened becomes o.seconds.
    struct RateCase {
        std::uint64_t bytes, good, firstReadBytes;
        double firstBytes, readBefore, lastBytes, listened;
        std::string says;
    };
    // The expected 960 fits with the first read left out: (964 − 13) / (1.0 − 0.010) ≈ 960.6. In
    // the second case, (4000 − 20) / 1.99 = 2000, above 960, so the report says the sender is
    // faster.
    for (const RateCase& c :
         {RateCase{964, 241, 13, 0.010, 0.0, 1.0, 1.003,
                   "Received 964 bytes (960 per second; a 9600 bit/s line carries at most 960).\n"
                   "  Good frames           241   (240.0 per second)"},
          RateCase{4000, 1000, 20, 0.010, 0.0, 2.0, 2.003,
                   "Received 4000 bytes (2000 per second, more than the 960 a 9600 bit/s line carries: the sender "
                   "runs faster than 9600 bit/s).\n"
                   "  Good frames          1000   (500.0 per second)"}}) {
        ListenOutcome o;
        o.path = "/dev/ttyUSB0";
        o.seconds = c.listened;
        o.counts = counts(c.bytes, c.good, 0, 0);
        o.counts.firstReadBytes = c.firstReadBytes;
        o.counts.firstBytesSeconds = c.firstBytes;
        o.counts.readBeforeFirstBytesSeconds = c.readBefore;
        o.counts.lastBytesSeconds = c.lastBytes;
        const std::string text = listenReport(o, ".");
        // The byte line and the good-frames line must both match, including the newline and the
        // column spacing.
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

TEST(DoctorListenReport, TellsOfADeviceThatWentAway) {
    ListenOutcome o;
    o.path = "/dev/ttyUSB0";
    o.seconds = 1.2;
    o.counts = counts(400, 100, 0, 0);
    // The time reported is o.seconds, 1.2 s, together with the unplugged notice.
    o.deviceLost = true;
    const std::string text = listenReport(o, ".");
    EXPECT_NE(text.find("for 1.2 s"), std::string::npos) << text;
    EXPECT_NE(text.find("unplugged"), std::string::npos) << text;
}

// --- cannot open -------------------------------------------------------------------------------

DeviceCheck presentCheck() {
    // The baseline for a device that opens: present, a character device and access allowed, with
    // nothing else set.
    DeviceCheck check;
    check.exists = true;
    check.isCharDevice = true;
    check.access.kind = AccessVerdict::Allowed;
    return check;
}

TEST(DoctorOpenFailure, MissingDeviceNamesWhatIsThereInstead) {
    OpenFailure f;
    f.path = "/dev/ttyUSB0";
    f.com = pnCOM3;
    f.reason = "no such device";
    SerialDevice s0;
    s0.path = "/dev/ttyS0";
    s0.com = pnCOM1;
    SerialDevice acm;
    acm.path = "/dev/ttyACM0";
    acm.com = pnCOM4;
    // Only ttyS0 and ttyACM0 are listed. The report says there is no USB serial adapter and names
    // both devices with their Com items.
    f.listing.devices = {s0, acm};
    f.grabbers = {{812, "brltty"}};
    const std::string text = unwrapped(openFailureReport(f));
    // The opening names the Com item, then the path in parentheses, then the reason.
    EXPECT_EQ(text.rfind("Cannot open Com3 (/dev/ttyUSB0): no such device.", 0), 0u) << text;
    EXPECT_NE(text.find("No USB serial adapter"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/ttyS0 (Com1), /dev/ttyACM0 (Com4)"), std::string::npos) << text;
    EXPECT_NE(text.find("brltty is running (PID 812)"), std::string::npos) << text;
}

TEST(DoctorOpenFailure, HolderIsNamedOnceWithEverythingItHolds) {
    OpenFailure f;
    f.path = "/dev/ttyUSB0";
    f.reason = "held by another program (PID 4242)";
    f.check = presentCheck();
    // Three entries share PID 4242. The expected text merges them into one sentence, in the order
    // given.
    f.check.holders.holders = {
        {Holder::LockFile, 4242, "kelvaro-uego", "/var/lock/LCK..ttyUSB0"},
        {Holder::FileLock, 4242, "kelvaro-uego", {}},
        {Holder::OpenFile, 4242, "kelvaro-uego", {}},
        {Holder::OpenFile, 777, "minicom", {}},
    };
    const std::string text = unwrapped(openFailureReport(f));
    EXPECT_NE(text.find("Held by PID 4242 (kelvaro-uego): its lock file /var/lock/LCK..ttyUSB0; holds a "
                        "lock on the device; has the device open."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Held by PID 777 (minicom): has the device open."), std::string::npos) << text;
    // A second search starting just after the first match proves that PID 4242 is named only once.
    EXPECT_EQ(text.find("Held by PID 4242", text.find("Held by PID 4242") + 1), std::string::npos) << text;
}

TEST(DoctorOpenFailure, PermissionProblemGivesTheFix) {
    OpenFailure f;
    f.path = "/dev/ttyUSB0";
    f.reason = "permission denied (not in the dialout group?)";
    f.check = presentCheck();
    f.check.access = {AccessVerdict::NeedsGroup, "may be opened by members of the group dialout",
                      "sudo adduser bob dialout"};
    const std::string text = unwrapped(openFailureReport(f));
    EXPECT_NE(text.find("members of the group dialout"), std::string::npos) << text;
    EXPECT_NE(text.find("Fix: sudo adduser bob dialout"), std::string::npos) << text;
}

TEST(DoctorDeviceStatus, StaleLockAloneLeavesTheDeviceReady) {
    DeviceCheck check = presentCheck();
    // A stale lock alone leaves the device ready and adds one detail that names it as stale; an
    // unreadable lock makes the device not ready.
    check.holders.holders = {{Holder::StaleLock, 99999, {}, "/var/lock/LCK..ttyS0"}};
    const DeviceStatus s = deviceStatus("/dev/ttyS0", check);
    EXPECT_TRUE(s.ready);
    ASSERT_EQ(s.details.size(), 1u);
    EXPECT_NE(s.details[0].find("stale"), std::string::npos);

    check.holders.holders = {{Holder::UnreadableLock, 0, {}, "/var/lock/LCK..ttyS0"}};
    EXPECT_FALSE(deviceStatus("/dev/ttyS0", check).ready);
}

TEST(DoctorDeviceStatus, OneSummaryPerKindOfTrouble) {
    // A default DeviceCheck leaves exists unset, so it reads as not present.
    DeviceCheck missing;
    DeviceCheck noUart = presentCheck();
    noUart.noUart = true;
    DeviceCheck refused = presentCheck();
    refused.access.kind = AccessVerdict::NeedsGroup;
    DeviceCheck relogin = presentCheck();
    relogin.access.kind = AccessVerdict::NeedsRelogin;
    DeviceCheck held = presentCheck();
    held.holders.holders = {{Holder::OpenFile, 5, "ModemManager", {}}};
    for (const auto& [check, summary] :
         std::vector<std::pair<DeviceCheck, std::string>>{{missing, "not present"},
                                                          {noUart, "no UART behind it"},
                                                          {refused, "you may not open it"},
                                                          {relogin, "not for this login session yet"},
                                                          {held, "held by another program"},
                                                          {presentCheck(), "ready"}}) {
        const DeviceStatus s = deviceStatus("/dev/ttyS1", check);
        // The summary must start with the phrase, and ready holds only for the plain presentCheck.
        EXPECT_EQ(s.summary.rfind(summary, 0), 0u) << s.summary;
        EXPECT_EQ(s.ready, summary == "ready");
    }
}

// Names from /proc are other users' choice: nothing in them may act on the user's terminal.
TEST(DoctorEscapedName, KeepsTextAndEscapesWhatATerminalWouldObey) {
    // Control bytes, DEL, a C1 control (whether UTF-8 encoded or a lone byte), and cut or overlong
    // sequences become \x with two lowercase hex digits per byte. A backslash is doubled so that
    // it cannot pass for an escape, and well-formed UTF-8 text is kept as it is.
    struct Case {
        std::string raw;
        std::string shown;
    };
    // clang-format off
    for (const Case& c : std::vector<Case>{
             {"minicom", "minicom"},
             {"kworker/0:1-ev", "kworker/0:1-ev"},
             {"\x1b[2J\x1b]0;x\a", "\\x1b[2J\\x1b]0;x\\x07"},
             {"tab\tnl\ncr\r", "tab\\x09nl\\x0acr\\x0d"},
             {"del\x7f", "del\\x7f"},
             {"back\\slash", "back\\\\slash"},
             {"caf\xc3\xa9", "caf\xc3\xa9"},                   // UTF-8 passes
             {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},
             {"csi\xc2\x9b" "31m", "csi\\xc2\\x9b" "31m"},     // a C1 control in UTF-8
             {"raw\x9b", "raw\\x9b"},                           // and as a lone byte
             {"cut\xe2\x82", "cut\\xe2\\x82"},                 // a sequence cut at 15 bytes
             {"over\xc0\xaf", "over\\xc0\\xaf"},               // an overlong form
         }) {
        EXPECT_EQ(escapedName(c.raw), c.shown);
    }
    // clang-format on
}

}  // namespace
}  // namespace kelvaro::doctor
