// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// uego-doctor's sorting of the received stream into good frames, checksum failures and stray
// bytes: fixed byte patterns, every way of cutting them into reads, and the simulator's streams
// against the record of what it sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "doctor_stream.h"
#include "frame.h"
#include "sim_scenario.h"

namespace kelvaro::doctor {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes frame(std::uint8_t ratio, std::uint8_t supply) {
    const Frame f = makeFrame(ratio, supply);
    return {f.begin(), f.end()};
}

Bytes damaged(std::uint8_t ratio, std::uint8_t supply) {
    Bytes f = frame(ratio, supply);
    f[1] ^= 0x10;
    return f;
}

struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t good, failures, stray;
    std::size_t pending;  // after finish
    std::optional<Frame> last;
};

// Sum check of the partition: every received byte is sorted once or still pending.
void expectPartition(const FrameScanner& s) {
    const StreamCounts& c = s.counts();
    EXPECT_EQ(4 * c.goodFrames + 4 * c.checksumFailures + c.strayBytes + s.pendingBytes(), c.bytes);
}

class FixedStreams : public ::testing::TestWithParam<Case> {};

TEST_P(FixedStreams, SameCountsForEveryCutIntoTwoOrThreeReads) {
    const Case& c = GetParam();
    const std::size_t n = c.bytes.size();
    // Every split point pair, including empty reads, and one read per byte.
    std::vector<std::vector<std::size_t>> cuts;
    for (std::size_t a = 0; a <= n; ++a)
        for (std::size_t b = a; b <= n; ++b) cuts.push_back({a, b});
    std::vector<std::size_t> everyByte(n + 1);
    std::iota(everyByte.begin(), everyByte.end(), 0);
    cuts.push_back(everyByte);
    for (const auto& cut : cuts) {
        FrameScanner scanner;
        std::size_t from = 0;
        double t = 0;
        for (std::size_t to : cut) {
            scanner.feed({c.bytes.data() + from, to - from}, t += 0.01);
            from = to;
        }
        scanner.feed({c.bytes.data() + from, n - from}, t += 0.01);
        scanner.finish(t);
        const StreamCounts& got = scanner.counts();
        SCOPED_TRACE("cut at " + std::to_string(cut.front()) + "," + std::to_string(cut.back()));
        EXPECT_EQ(got.goodFrames, c.good);
        EXPECT_EQ(got.checksumFailures, c.failures);
        EXPECT_EQ(got.strayBytes, c.stray);
        EXPECT_EQ(scanner.pendingBytes(), c.pending);
        EXPECT_EQ(got.lastGoodFrame, c.last);
        EXPECT_EQ(got.bytes, n);
        expectPartition(scanner);
        if (HasFailure()) return;
    }
}

const Frame k147 = makeFrame(147, 200);
const Frame k150 = makeFrame(150, 210);

INSTANTIATE_TEST_SUITE_P(
    Doctor, FixedStreams,
    ::testing::Values(
        Case{"nothing", {}, 0, 0, 0, 0, std::nullopt}, Case{"one_frame", frame(147, 200), 1, 0, 0, 0, k147},
        Case{"two_frames_last_wins", cat({frame(147, 200), frame(150, 210)}), 2, 0, 0, 0, k150},
        Case{"tail_of_a_frame_then_frames", cat({{200, 130}, frame(147, 200), frame(150, 210)}), 2, 0, 2, 0, k150},
        // A 0x22 in front of a good frame is a stray byte, not a damaged frame.
        Case{"stray_sync_before_frame", cat({{0x22}, frame(147, 200)}), 1, 0, 1, 0, k147},
        Case{"three_strays_with_syncs", cat({frame(150, 210), {0x22, 7, 0x22}, frame(147, 200)}), 2, 0, 3, 0, k147},
        // A damaged frame: all four bytes go to the failure, the good frame after it stands.
        Case{"damaged_then_good", cat({damaged(150, 210), frame(147, 200)}), 1, 1, 0, 0, k147},
        Case{"good_then_damaged", cat({frame(147, 200), damaged(150, 210)}), 1, 1, 0, 0, k147},
        // Syncs inside a failed group belong to it and start nothing.
        Case{"failed_group_of_syncs", cat({{0x22, 0x22, 0x22, 0x22}, frame(150, 210)}), 1, 1, 0, 0, k150},
        Case{"only_damaged", cat({damaged(147, 200), damaged(150, 210)}), 0, 2, 0, 0, std::nullopt},
        Case{"garbage", {1, 2, 3, 4, 5, 250}, 0, 0, 6, 0, std::nullopt},
        // Listening ended inside a frame: its start stays pending, uncounted.
        Case{"cut_off_at_the_end", cat({frame(147, 200), {0x22, 150, 210}}), 1, 0, 0, 3, k147},
        Case{"lone_sync_at_the_end", cat({frame(147, 200), {0x22}}), 1, 0, 0, 1, k147},
        Case{"warm_up_frame", frame(254, 200), 1, 0, 0, 0, makeFrame(254, 200)},
        // A data byte 0x22 (supply 34) inside good frames does not start a frame of its own.
        Case{"sync_value_as_data", cat({frame(40, 0x22), frame(40, 0x22)}), 2, 0, 0, 0, makeFrame(40, 0x22)}),
    [](const auto& info) { return std::string(info.param.name); });

// The fuzz corpus, each input whole and cut into reads at chosen points: one cut anywhere, reads of
// every length from 1 to 8 bytes, and reads of the lengths the input's own bytes name.
StreamCounts scanned(const Bytes& bytes, const std::vector<std::size_t>& cuts, std::size_t& pending) {
    FrameScanner scanner;
    std::size_t from = 0;
    double t = 0;
    for (std::size_t to : cuts) {
        scanner.feed({bytes.data() + from, to - from}, t += 0.01);
        from = to;
    }
    scanner.feed({bytes.data() + from, bytes.size() - from}, t += 0.01);
    scanner.finish(t);
    const StreamCounts& c = scanner.counts();
    EXPECT_EQ(4 * c.goodFrames + 4 * c.checksumFailures + c.strayBytes + scanner.pendingBytes(), c.bytes);
    EXPECT_EQ(c.bytes, bytes.size());
    pending = scanner.pendingBytes();
    return c;
}

std::vector<std::size_t> everyNth(std::size_t size, std::size_t stride) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = stride; at < size; at += stride) cuts.push_back(at);
    return cuts;
}

TEST(DoctorStream, FuzzCorpusCountsDoNotDependOnTheCuts) {
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(KELVARO_FUZZ_CORPUS_DIR))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    ASSERT_FALSE(inputs.empty()) << KELVARO_FUZZ_CORPUS_DIR;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        std::ifstream in(input, std::ios::binary);
        const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(bytes.empty());

        std::vector<std::vector<std::size_t>> cutsList;
        for (std::size_t at = 0; at <= bytes.size(); ++at) cutsList.push_back({at});
        for (std::size_t stride = 1; stride <= 8; ++stride) cutsList.push_back(everyNth(bytes.size(), stride));
        std::vector<std::size_t> byContent;
        for (std::size_t at = 0; at < bytes.size(); at += 1 + bytes[at] % 100) byContent.push_back(at);
        cutsList.push_back(byContent);

        std::size_t wholePending = 0;
        const StreamCounts whole = scanned(bytes, {}, wholePending);
        for (const auto& cuts : cutsList) {
            std::size_t pending = 0;
            const StreamCounts got = scanned(bytes, cuts, pending);
            SCOPED_TRACE(cuts.size() == 1 ? "one cut at " + std::to_string(cuts.front())
                                          : std::to_string(cuts.size()) + " cuts");
            EXPECT_EQ(got.goodFrames, whole.goodFrames);
            EXPECT_EQ(got.checksumFailures, whole.checksumFailures);
            EXPECT_EQ(got.strayBytes, whole.strayBytes);
            EXPECT_EQ(got.warmUpFrames, whole.warmUpFrames);
            EXPECT_EQ(got.lastGoodFrame, whole.lastGoodFrame);
            EXPECT_EQ(pending, wholePending);
            if (HasFailure()) return;
        }
    }
}

TEST(DoctorStream, CountsWarmUpFramesAmongGoodOnes) {
    FrameScanner scanner;
    const Bytes bytes = cat({frame(254, 200), frame(147, 200), frame(254, 201), damaged(254, 200)});
    scanner.feed(bytes, 0.1);
    scanner.finish(0.2);
    EXPECT_EQ(scanner.counts().goodFrames, 3u);
    EXPECT_EQ(scanner.counts().warmUpFrames, 2u);
}

TEST(DoctorStream, LongestPauseCountsTheStartAndTheEnd) {
    const Bytes f = frame(147, 200);
    struct PauseCase {
        std::vector<double> readTimes;
        double end;
        double longest;
    };
    for (const PauseCase& c : {PauseCase{{}, 3.0, 3.0},               // nothing at all
                               PauseCase{{0.4, 0.5, 0.6}, 0.7, 0.4},  // late first byte
                               PauseCase{{0.1, 0.2, 2.7}, 3.0, 2.5},  // a gap in the middle
                               PauseCase{{0.1, 0.2}, 3.0, 2.8}}) {    // quiet at the end
        FrameScanner scanner;
        for (double t : c.readTimes) scanner.feed(f, t);
        scanner.feed({}, c.end - 0.01);  // empty reads are no data
        scanner.finish(c.end);
        EXPECT_NEAR(scanner.counts().longestPauseSeconds, c.longest, 1e-9);
    }
}

// --- the rate ----------------------------------------------------------------------------------

// A sender at a steady rate whose bytes reach the port in deliveries (an adapter's latency timer,
// a UART's FIFO, the simulator's ticks), each with what the line carried since the one before,
// read as the doctor reads: every readEvery seconds, and once more at the end.
struct Delivered {
    double bytesPerSecond;
    double deliverEvery, deliveryPhase;  // deliveries at phase + k * every, before listening too
    double readEvery, readPhase;
    double listenSeconds;
};

StreamCounts listenTo(const Delivered& d) {
    // The sender started a while before listening did.
    const auto sentBy = [&](double t) { return static_cast<std::uint64_t>(std::floor((t + 10.0) * d.bytesPerSecond)); };
    const auto lastDeliveryBy = [&](double t) {
        return d.deliveryPhase + std::floor((t - d.deliveryPhase) / d.deliverEvery) * d.deliverEvery;
    };
    // Listening starts with the port emptied: what came before it is gone, not what is on its way.
    std::uint64_t taken = sentBy(lastDeliveryBy(0.0));
    const Bytes f = frame(147, 200);
    FrameScanner scanner;
    std::vector<double> reads;
    for (double t = d.readPhase; t < d.listenSeconds; t += d.readEvery) reads.push_back(t);
    reads.push_back(d.listenSeconds);
    for (double t : reads) {
        const std::uint64_t arrived = sentBy(lastDeliveryBy(t));
        Bytes chunk;
        for (; taken < arrived; ++taken) chunk.push_back(f[taken % 4]);
        scanner.feed(chunk, t);
    }
    scanner.finish(d.listenSeconds);
    return scanner.counts();
}

// Bytes/listening time counted what was on its way before listening began, and showed 961 and
// more beside "a 9600 bit/s line carries at most 960".
TEST(DoctorStream, ByteRateOfASenderAtTheLineRateIsNeverAboveIt) {
    double highestPlainRate = 0;
    int cases = 0;
    for (const double deliverEvery : {0.0042, 0.010, 0.016}) {  // a UART's FIFO, the simulator, an FTDI adapter
        for (const double readEvery : {0.010, 0.01006}) {
            for (const double listen : {0.3, 1.0, 3.0}) {
                for (int phase = 0; phase < 10; ++phase) {
                    const Delivered d{kLineBytesPerSecond,
                                      deliverEvery,
                                      deliverEvery * phase / 10.0,
                                      readEvery,
                                      readEvery * ((phase * 7) % 10) / 10.0,
                                      listen};
                    const StreamCounts c = listenTo(d);
                    const ByteRate rate = byteRate(c, listen);
                    ++cases;
                    highestPlainRate = std::max(highestPlainRate, static_cast<double>(c.bytes) / listen);
                    EXPECT_FALSE(rate.aboveTheLine)
                        << deliverEvery << " " << readEvery << " " << listen << " " << phase;
                    EXPECT_LE(rate.bytesPerSecond, kLineBytesPerSecond)
                        << deliverEvery << " " << readEvery << " " << listen << " " << phase;
                    EXPECT_GE(rate.bytesPerSecond, 0.9 * kLineBytesPerSecond)
                        << deliverEvery << " " << readEvery << " " << listen << " " << phase;
                }
            }
        }
    }
    EXPECT_EQ(cases, 180);
    EXPECT_GT(highestPlainRate, kLineBytesPerSecond + 0.5) << "the cases show the fault";
}

TEST(DoctorStream, ByteRateOfAFasterSenderSaysSo) {
    for (const double bytesPerSecond : {1200.0, 5000.0}) {
        const ByteRate rate = byteRate(listenTo({bytesPerSecond, 0.010, 0.003, 0.010, 0.005, 2.0}), 2.0);
        EXPECT_TRUE(rate.aboveTheLine) << bytesPerSecond;
        EXPECT_NEAR(rate.bytesPerSecond, bytesPerSecond, 0.02 * bytesPerSecond);
    }
}

TEST(DoctorStream, ByteRateOfASlowSenderIsItsOwn) {
    const ByteRate rate = byteRate(listenTo({60.0, 0.010, 0.0, 0.010, 0.005, 3.0}), 3.0);
    EXPECT_FALSE(rate.aboveTheLine);
    EXPECT_NEAR(rate.bytesPerSecond, 60.0, 2.0);
}

// The simulator records what it sent; its streams have no look-alike frames, so the counts are
// exact: good frames are its valid frames, failures its corrupt ones, stray bytes its stray runs.
class SimulatorStreams : public ::testing::TestWithParam<sim::ScenarioKind> {};

TEST_P(SimulatorStreams, CountsMatchTheRecordOfWhatWasSent) {
    sim::ByteSource source(GetParam(), 20240611);
    Bytes bytes;
    std::vector<sim::SentItem> sent;
    source.bytesUntil(40.0, bytes, &sent);
    // End the stream after its last whole frame: what follows is cut off, and pending by design.
    while (!sent.empty() &&
           (sent.back().kind != sim::SentItem::Kind::Frame || sent.back().offset + sent.back().size > bytes.size()))
        sent.pop_back();
    ASSERT_FALSE(sent.empty());
    bytes.resize(sent.back().offset + sent.back().size);
    std::uint64_t valid = 0, corrupt = 0, stray = 0, warmUp = 0;
    std::optional<Frame> lastValid;
    for (const auto& item : sent) {
        if (item.kind == sim::SentItem::Kind::Stray) {
            stray += item.size;
        } else if (item.valid) {
            ++valid;
            warmUp += item.ratio() == kWarmUpRatio;
            lastValid = item.bytes;
        } else {
            ++corrupt;
        }
    }

    FrameScanner scanner;
    sim::Rng cuts(7);
    std::size_t at = 0;
    double t = 0;
    while (at < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, static_cast<std::size_t>(cuts.between(0, 40)));
        scanner.feed({bytes.data() + at, n}, t += 0.01);
        at += n;
    }
    scanner.finish(t);
    const StreamCounts& c = scanner.counts();
    EXPECT_EQ(c.goodFrames, valid);
    EXPECT_EQ(c.checksumFailures, corrupt);
    EXPECT_EQ(c.strayBytes, stray);
    EXPECT_EQ(c.warmUpFrames, warmUp);
    EXPECT_EQ(c.lastGoodFrame, lastValid);
    EXPECT_EQ(scanner.pendingBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Doctor, SimulatorStreams, ::testing::ValuesIn(sim::kAllScenarios),
                         [](const auto& info) { return std::string(sim::scenarioName(info.param)); });

}  // namespace
}  // namespace kelvaro::doctor
