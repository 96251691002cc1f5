// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The simulator's byte stream, checked as a reader sees it: cut into chunks the way a 100 ms
// poll of the port would and handed to the real frame decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_elements.h"
#include "form_create.h"
#include "frame.h"
#include "frame_decoder.h"
#include "readout_value.h"
#include "sim_scenario.h"

namespace kelvaro::sim {
namespace {

using test::FakeElements;

// Test-side model of the simulator's output. It holds the bytes one ByteSource produced, the item
// record that describes them, and each byte's arrival time on the line. PolledPort reads these to
// decide what a poll can see, and the tests use them to say what the decoder should have shown.
struct Stream {
    // Bytes per line-second. generate() uses it to space byte arrivals, and the tests use 1.0 /
    // rate as a one-byte-time tolerance.
    double rate = kLineBytesPerSecond;
    std::vector<std::uint8_t> bytes;
    std::vector<SentItem> items;
    std::vector<double> arrival;  // line time at which byte i has been received

    // The item whose bytes include stream position `offset`.
    const SentItem* itemAt(std::uint64_t offset) const {
        // With the comparator o < i.offset, upper_bound returns the first item that starts after
        // `offset`. This relies on items being sorted by offset, which the tiling test checks.
        // Example: items at 0 (size 4) and 4 (size 2); offset 5 gives end(), stepping back gives
        // the item at 4, and 5 < 6 returns it.
        auto it = std::upper_bound(items.begin(), items.end(), offset,
                                   [](std::uint64_t o, const SentItem& i) { return o < i.offset; });
        // A position before the first item's start belongs to no item.
        if (it == items.begin()) return nullptr;
        --it;
        // A position at or past the end of the preceding item, such as offset 6 in the example
        // above, gives nullptr.
        return offset < it->offset + it->size ? &*it : nullptr;
    }
};

// Produces the whole span in a single bytesUntil call. Arrival times are then derived from the
// items, so they follow the generator's own send times and not a wall clock.
Stream generate(ScenarioKind kind, std::uint64_t seed, double seconds, double rate = kLineBytesPerSecond) {
    Stream s;
    s.rate = rate;
    ByteSource source(kind, seed, rate);
    source.bytesUntil(seconds, s.bytes, &s.items);
    // Every index exists with 0.0 before the items fill in their bytes' times.
    s.arrival.assign(s.bytes.size(), 0.0);
    // Byte k of an item is fully received k+1 byte times after the item starts. At 960 bytes/s, an
    // item sent at 1.0 s has its first byte in at about 1.00104 s and its fourth at about 1.00417
    // s. The bound skips any bytes of an item that lie beyond what was generated.
    for (const auto& item : s.items)
        for (std::size_t k = 0; k < item.size && item.offset + k < s.bytes.size(); ++k)
            s.arrival[item.offset + k] = item.seconds + static_cast<double>(k + 1) / rate;
    return s;
}

// One poll's read, together with what the decoder and the display showed once it was decoded.
struct Chunk {
    double time = 0;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::optional<std::uint64_t> syncOffset;  // the 0x22 the decoder takes, if the chunk is long enough
    bool wholeFrame = false;                  // three bytes follow that sync inside the chunk
    // Captured before decoding, so a chunk the decoder rejects can be checked for leaving RxFrame
    // at this frame.
    Frame lastGoodBefore{};
    ReadoutState state;  // after the chunk
    // Caption of Label7 after the chunk, compared as text by several scenario tests.
    std::string label7;
    bool label9 = false;
};

// A serial port polled every 100 ms: each poll reads at most 100 of the bytes that have arrived,
// and a purge drops everything that has arrived and was not read.
class PolledPort : public ReceiveQueue {
public:
    // Keeps a reference, so the Stream must outlive the port.
    explicit PolledPort(const Stream& stream) : m_stream(stream) {}

    // Bytes that arrive after a purge are still read by later polls; only those already arrived
    // are dropped.
    void PurgeReceive() override { m_head = m_arrived; }

    // Polls at firstPoll + 0.1·n until `until` and decodes each chunk into one ReadoutState that
    // carries over from poll to poll, just as a running reader would.
    std::vector<Chunk> run(double firstPoll, double until) {
        std::vector<Chunk> chunks;
        // The state starts as for an opened port before any chunk is decoded.
        ReadoutState state = startState();
        state.PortOpen = true;
        FakeElements elements;
        for (int n = 0;; ++n) {
            // The time is computed from n rather than summed, so a long run does not drift through
            // rounding.
            const double t = firstPoll + 0.1 * n;
            if (t >= until) break;
            while (m_arrived < m_stream.bytes.size() && m_stream.arrival[m_arrived] <= t) ++m_arrived;
            // A poll with nothing new yields no chunk, so gaps in chunk times mark quiet stretches
            // on the line, which the silence test checks.
            if (m_head == m_arrived) continue;
            Chunk c;
            c.time = t;
            c.offset = m_head;
            // At most 100 bytes per poll; the rest waits for the next poll unless the decoder
            // purges.
            c.size = std::min<std::size_t>(100, m_arrived - m_head);
            const std::span<const std::uint8_t> bytes(m_stream.bytes.data() + m_head, c.size);
            // The head advances before decodeChunk runs. A purge during decoding then sets it to
            // m_arrived; advancing afterwards would push it past the arrived bytes.
            m_head += c.size;
            // Mirrors the sync the decoder takes: only in chunks of at least 7 bytes, and only the
            // first 0x22 among the first six. Example: a 0x22 at k = 3 in a 7-byte chunk has 3 + 3
            // < 7, so it is a whole frame; at k = 5 it is not.
            if (c.size >= 7) {
                for (std::size_t k = 0; k < 6; ++k) {
                    if (bytes[k] == kSyncByte) {
                        c.syncOffset = c.offset + k;
                        c.wholeFrame = k + 3 < c.size;
                        break;
                    }
                }
            }
            // Recorded before the decode changes the state.
            c.lastGoodBefore = state.LastGoodFrame;
            decodeChunk(state, bytes, elements, *this, ".");
            c.state = state;
            c.label7 = elements.caption(Element::Label7);
            c.label9 = elements.isVisible(Element::Label9);
            chunks.push_back(c);
        }
        return chunks;
    }

private:
    const Stream& m_stream;
    std::size_t m_head = 0;
    std::size_t m_arrived = 0;
};

// The frame the decoder read for a chunk, when the sync it took is the start of a sent frame.
const SentItem* frameUsed(const Stream& s, const Chunk& c) {
    // Without three bytes after the sync, no frame was read from it.
    if (!c.syncOffset || !c.wholeFrame) return nullptr;
    const SentItem* item = s.itemAt(*c.syncOffset);
    // The sync must be the frame's first byte. A 0x22 inside a frame or inside a stray run gives
    // nullptr.
    return item && item->kind == SentItem::Kind::Frame && item->offset == *c.syncOffset ? item : nullptr;
}

double shownAfr(const Chunk& c) {
    return CalcUego(c.state);
}

// Byte 255 maps to about 16.0 V, so one step is about 0.063 V.
double volts(std::uint8_t supply) {
    return supply * 0.0627450976;
}

// Mix runs one full cycle plus 5 s, so it wraps back into its first segment. Every other scenario
// runs for 40 s.
double seconds(ScenarioKind kind) {
    return kind == ScenarioKind::Mix ? mixCycleSeconds() + 5.0 : 40.0;
}

// ---------------------------------------------------------------------------------------------
// What holds for every scenario.

class EveryScenario : public ::testing::TestWithParam<ScenarioKind> {};

// One instance per scenario, each named by scenarioName.
INSTANTIATE_TEST_SUITE_P(Scenarios, EveryScenario, ::testing::ValuesIn(kAllScenarios),
                         [](const auto& info) { return std::string(scenarioName(info.param)); });

// Checked for three seeds, so the properties do not hold for one lucky seed only.
TEST_P(EveryScenario, RecordTilesTheStreamAndMarksExactlyTheFramesThatCheckOut) {
    for (std::uint64_t seed : {1u, 2u, 977u}) {
        const Stream s = generate(GetParam(), seed, seconds(GetParam()));
        ASSERT_FALSE(s.items.empty());
        std::uint64_t next = 0;
        double lastTime = -1;
        for (const auto& item : s.items) {
            // Each item starts exactly where the previous one ended, with no gap and no overlap.
            ASSERT_EQ(item.offset, next) << "seed " << seed;
            // Send times strictly increase.
            ASSERT_GT(item.seconds, lastTime);
            lastTime = item.seconds;
            next += item.size;
            for (std::size_t k = 0; k < item.size && item.offset + k < s.bytes.size(); ++k)
                ASSERT_EQ(s.bytes[item.offset + k], item.bytes[k]);
            // Stray runs are 1 to 3 bytes and never count as valid.
            if (item.kind == SentItem::Kind::Stray) {
                EXPECT_FALSE(item.valid);
                EXPECT_GE(item.size, 1);
                EXPECT_LE(item.size, 3);
                continue;
            }
            // Frames are always 4 bytes led by the sync byte, and they are valid exactly when the
            // checksum matches.
            ASSERT_EQ(item.size, 4);
            EXPECT_EQ(item.bytes[0], kSyncByte);
            const bool checksumOk = item.bytes[3] == frameChecksum(item.bytes[0], item.bytes[1], item.bytes[2]);
            EXPECT_EQ(item.valid, checksumOk) << "seed " << seed << " at " << item.seconds;
            // Warm-up phases always carry kWarmUpRatio, and valid frames elsewhere are strictly
            // below it. A decoded kWarmUpRatio therefore marks warm-up.
            const bool warmUpPhase = item.phase == Phase::Sparse || item.phase == Phase::Heating;
            if (item.valid && !warmUpPhase) {
                EXPECT_LT(item.ratio(), kWarmUpRatio) << item.seconds;
            }
            if (warmUpPhase) {
                EXPECT_EQ(item.ratio(), kWarmUpRatio);
            }
        }
        // GE and not EQ, because the last item may reach past the generated bytes.
        EXPECT_GE(next, s.bytes.size());
    }
}

// The guarantee a soak test leans on: no look-alike frame anywhere, so whatever a decoder accepts
// from contiguous bytes was sent as a valid frame.
TEST_P(EveryScenario, NoWindowPassesTheChecksumUnlessItIsAValidFrame) {
    // Tries every 0x22 position with the four-byte sum rule this test applies. For example, 0x22,
    // 0x10, 0x20 sum to 82, so only a fourth byte of 173 reaches 255 mod 256.
    for (std::uint64_t seed : {1u, 2u, 977u, 31337u}) {
        const Stream s = generate(GetParam(), seed, seconds(GetParam()));
        std::set<std::uint64_t> validStarts;
        for (const auto& item : s.items)
            if (item.valid) validStarts.insert(item.offset);
        // p + 3 keeps the four-byte window inside the stream.
        for (std::size_t p = 0; p + 3 < s.bytes.size(); ++p) {
            if (s.bytes[p] != kSyncByte) continue;
            const unsigned sum = s.bytes[p] + s.bytes[p + 1] + s.bytes[p + 2] + s.bytes[p + 3];
            if (sum % 256 == 255) {
                ASSERT_TRUE(validStarts.count(p)) << "seed " << seed << " offset " << p;
            }
        }
    }
}

// Three poll phases place chunk boundaries at different offsets in the same stream.
TEST_P(EveryScenario, DecoderShowsOnlyValidFramesAndFallsBackOnEverythingElse) {
    const Stream s = generate(GetParam(), 5, seconds(GetParam()));
    int decoded = 0;
    for (double firstPoll : {0.013, 0.05, 0.0871}) {
        PolledPort port(s);
        for (const Chunk& c : port.run(firstPoll, seconds(GetParam()))) {
            ASSERT_LE(c.size, 100u);
            if (!c.syncOffset || !c.wholeFrame) continue;
            ++decoded;
            const SentItem* used = frameUsed(s, c);
            // A valid frame taken at its start must appear verbatim. Anything else the decoder
            // read must leave RxFrame at the last good frame: a corrupt frame, a stray 0x22, or a
            // 0x22 inside a frame.
            if (used && used->valid) {
                ASSERT_EQ(c.state.RxFrame, used->bytes) << "chunk at " << c.time;
            } else {
                ASSERT_EQ(c.state.RxFrame, c.lastGoodBefore) << "chunk at " << c.time;
            }
        }
    }
    // Counted over all three runs, so that the per-chunk checks above actually ran often.
    EXPECT_GT(decoded, 100);
}

TEST_P(EveryScenario, SameSeedGivesTheSameStreamHoweverTimeIsSliced) {
    // Capped at 60 s to keep the test short.
    const double span = std::min(seconds(GetParam()), 60.0);
    const Stream whole = generate(GetParam(), 42, span);

    ByteSource sliced(GetParam(), 42);
    std::vector<std::uint8_t> bytes;
    std::vector<SentItem> items;
    // Seeded apart from the source, this gives slices between 0.1 ms and about 250 ms.
    Rng steps(7);
    for (double t = 0; t < span;) {
        t = std::min(span, t + 0.0001 + steps.uniform() * 0.25);
        sliced.bytesUntil(t, bytes, &items);
        sliced.bytesUntil(t - 0.5, bytes, &items);  // a late call adds nothing
    }
    // The concatenated slices must equal the single-call output byte for byte.
    ASSERT_EQ(bytes, whole.bytes);
    ASSERT_EQ(items.size(), whole.items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].offset, whole.items[i].offset);
        EXPECT_EQ(items[i].bytes, whole.items[i].bytes);
        EXPECT_EQ(items[i].valid, whole.items[i].valid);
        EXPECT_EQ(items[i].phase, whole.items[i].phase);
    }
}

TEST_P(EveryScenario, DifferentSeedsGiveDifferentStreams) {
    const Stream a = generate(GetParam(), 1, 10.0);
    const Stream b = generate(GetParam(), 2, 10.0);
    EXPECT_NE(a.bytes, b.bytes);
}

TEST_P(EveryScenario, NamesRoundTrip) {
    EXPECT_EQ(scenarioFromName(scenarioName(GetParam())), GetParam());
    EXPECT_FALSE(scenarioSummary(GetParam()).empty());
}

// ---------------------------------------------------------------------------------------------
// What each scenario is for.

TEST(WarmupScenario, LoneFramesThenWarmUpFramesThenReadingsSettlingOnStoichiometric) {
    // Fourteen lone frames must come first, each at a multiple of kSparsePeriod to within one byte
    // time.
    const Stream s = generate(ScenarioKind::Warmup, 3, 30.0);
    std::vector<double> lone;
    for (const auto& item : s.items)
        if (item.phase == Phase::Sparse) lone.push_back(item.seconds);
    ASSERT_EQ(lone.size(), 14u);
    for (std::size_t i = 0; i < lone.size(); ++i)
        EXPECT_NEAR(lone[i], timing::kSparsePeriod * static_cast<double>(i), 1.0 / s.rate);

    // Three poll phases over the same stream.
    for (double firstPoll : {0.0, 0.037, 0.071}) {
        PolledPort port(s);
        const auto chunks = port.run(firstPoll, 30.0);
        std::vector<double> settled;
        std::optional<double> firstReading;
        for (const Chunk& c : chunks) {
            // Before kSparseEnd a poll sees at most one 4-byte frame.
            if (c.time < timing::kSparseEnd) {
                EXPECT_LE(c.size, 4u) << "poll at " << c.time;
                EXPECT_TRUE(c.state.WarmingUp);
                EXPECT_TRUE(c.label9);
                EXPECT_EQ(c.label7, "n/a ");
            } else if (c.time > timing::kSparseEnd + 0.2 && c.time < timing::kHeatingEnd) {
                EXPECT_FALSE(c.state.WarmingUp);
                EXPECT_EQ(c.state.RxFrame[kRatioIndex], kWarmUpRatio);
                EXPECT_TRUE(c.label9);
                EXPECT_EQ(c.label7, "n/a ");
            } else if (c.time > timing::kHeatingEnd + 0.2) {
                EXPECT_FALSE(c.label9) << "poll at " << c.time;
                EXPECT_TRUE(c.label7 == "13.9" || c.label7 == "13.8") << c.label7;
                // The first reading after heating is recorded before any settling. Settled
                // readings are taken only after 22 s.
                if (!firstReading) firstReading = shownAfr(c);
                if (c.time > 22.0) settled.push_back(shownAfr(c));
            }
        }
        ASSERT_TRUE(firstReading);
        EXPECT_LT(*firstReading, 14.0) << "a cold engine starts rich";
        ASSERT_FALSE(settled.empty());
        EXPECT_GE(*std::min_element(settled.begin(), settled.end()), 14.3);
        EXPECT_LE(*std::max_element(settled.begin(), settled.end()), 15.1);
    }
}

// Every poll stays within the band, and at least five distinct ratio bytes show that the value
// moves.
TEST(IdleScenario, HoversAroundStoichiometricWithSmallNoise) {
    const Stream s = generate(ScenarioKind::Idle, 8, 30.0);
    std::set<int> ratios;
    PolledPort port(s);
    for (const Chunk& c : port.run(0.05, 30.0)) {
        const double afr = shownAfr(c);
        EXPECT_GE(afr, 14.3);
        EXPECT_LE(afr, 15.1);
        EXPECT_EQ(c.label7, "13.9");
        ratios.insert(c.state.RxFrame[kRatioIndex]);
    }
    EXPECT_GE(ratios.size(), 5u) << "a live reading moves";
}

TEST(DriveScenario, RichUnderLoadLeanOnOverrunWithSmoothTransitions) {
    const Stream s = generate(ScenarioKind::Drive, 4, timing::kDriveCycle);

    std::map<Phase, std::vector<double>> shown;
    PolledPort port(s);
    // Readings are grouped by the phase of the frame that was actually decoded, so a poll that
    // fell back is not counted.
    for (const Chunk& c : port.run(0.02, timing::kDriveCycle))
        if (const SentItem* used = frameUsed(s, c)) shown[used->phase].push_back(shownAfr(c));
    struct Band {
        Phase phase;
        double low, high;
    };
    for (const Band& band : {Band{Phase::Load, 11.8, 13.0}, Band{Phase::Overrun, 17.0, 18.8},
                             Band{Phase::Cruise, 14.3, 15.1}, Band{Phase::Idle, 14.3, 15.1}}) {
        const auto& values = shown[band.phase];
        // At least 20 readings per phase, so the band check covers a real sample.
        ASSERT_GE(values.size(), 20u) << phaseName(band.phase);
        EXPECT_GE(*std::min_element(values.begin(), values.end()), band.low) << phaseName(band.phase);
        EXPECT_LE(*std::max_element(values.begin(), values.end()), band.high) << phaseName(band.phase);
    }

    // Consecutive repeats collapse and Transition items are skipped, leaving the order of phases.
    std::vector<Phase> order;
    for (const auto& item : s.items)
        if (item.phase != Phase::Transition && (order.empty() || order.back() != item.phase))
            order.push_back(item.phase);
    EXPECT_EQ(order, (std::vector<Phase>{Phase::Idle, Phase::Load, Phase::Cruise, Phase::Load, Phase::Overrun,
                                         Phase::Cruise, Phase::Overrun, Phase::Idle}));

    // Mean ratio per 100 ms: no jumps, only ramps.
    std::map<long, std::pair<double, int>> bins;
    // Each bin is 100 ms: floor(seconds · 10), so 3.47 s falls in bin 34.
    for (const auto& item : s.items) {
        auto& [sum, n] = bins[std::lround(std::floor(item.seconds * 10))];
        sum += item.ratio();
        ++n;
    }
    double previous = -1;
    for (const auto& [bin, acc] : bins) {
        const double mean = acc.first / acc.second;
        if (previous >= 0) {
            // The mean ratio byte of neighbouring bins differs by at most 8.
            EXPECT_LE(std::abs(mean - previous), 8.0) << "at " << bin / 10.0 << " s";
        }
        previous = mean;
    }
}

TEST(SagScenario, SupplySagsToTenAndAHalfVoltsAndRecovers) {
    const Stream s = generate(ScenarioKind::Sag, 6, timing::kSagCycle);
    PolledPort port(s);
    const auto chunks = port.run(0.03, timing::kSagCycle);
    ASSERT_FALSE(chunks.empty());
    double lowest = 99, lowestAt = 0, previous = -1;
    for (const Chunk& c : chunks) {
        // Only polls in which a sync was found.
        if (!c.syncOffset) continue;
        const double v = volts(c.state.RxFrame[kSupplyIndex]);
        // Steady windows that keep clear of the dip and of the edges of the cycle.
        const bool steadyHigh = (c.time > 0.2 && c.time < 5.5) || c.time > 24.5;
        if (steadyHigh) {
            EXPECT_NEAR(v, timing::kSagHighVolts, 0.1) << c.label7 << " at " << c.time;
        }
        if (c.time > 14.5 && c.time < 17.5) {
            EXPECT_EQ(c.label7, "10.5") << c.time;
        }
        if (v < lowest) {
            lowest = v;
            lowestAt = c.time;
        }
        if (previous >= 0) {
            // Successive readings differ by at most 0.25 V, so the sag ramps rather than steps.
            EXPECT_LE(std::abs(v - previous), 0.25) << "smooth at " << c.time;
        }
        previous = v;
    }
    EXPECT_NEAR(lowest, timing::kSagLowVolts, 0.1);
    EXPECT_GE(lowestAt, 13.5);
    EXPECT_LE(lowestAt, 18.5);
}

TEST(SagScenario, SupplyBytesFollowTheVoltageScale) {
    // 0.0314 is half a step, so the nearest byte must be chosen. The last two checks show
    // out-of-range voltages clamping to 0 and 255.
    for (double v : {13.8, 10.5, 14.1, 12.0, 0.0, 16.0}) EXPECT_NEAR(volts(supplyByteForVolts(v)), v, 0.0314) << v;
    EXPECT_EQ(supplyByteForVolts(-3), 0);
    EXPECT_EQ(supplyByteForVolts(40), 255);
}

TEST(CorruptScenario, BurstsOfBadChecksumsAmongGoodFramesAndTheDecoderFallsBack) {
    const Stream s = generate(ScenarioKind::Corrupt, 9, 30.0);
    int goodPhaseFrames = 0, burstFrames = 0, corrupt = 0;
    for (const auto& item : s.items) {
        // fmod places each item in its cycle; items at or after kCorruptBurstStart are in a burst.
        const bool inBurst = std::fmod(item.seconds, timing::kCorruptCycle) >= timing::kCorruptBurstStart;
        EXPECT_EQ(item.phase == Phase::Burst, inBurst) << item.seconds;
        if (item.phase == Phase::Good) {
            ++goodPhaseFrames;
            EXPECT_TRUE(item.valid) << item.seconds;
        } else {
            ++burstFrames;
            corrupt += !item.valid;
        }
    }
    ASSERT_GT(goodPhaseFrames, 0);
    ASSERT_GT(burstFrames, 0);
    // Between 45% and 75% of burst frames are corrupt.
    const double share = static_cast<double>(corrupt) / burstFrames;
    EXPECT_GT(share, 0.45);
    EXPECT_LT(share, 0.75);

    PolledPort port(s);
    int fellBack = 0;
    std::string lastText;
    for (const Chunk& c : port.run(0.04, 30.0)) {
        const SentItem* used = frameUsed(s, c);
        // When the decoded frame was corrupt, both RxFrame and the caption must stay as they were.
        if (used && !used->valid) {
            ++fellBack;
            EXPECT_EQ(c.state.RxFrame, c.lastGoodBefore);
            // The first chunk has no earlier caption to compare.
            if (!lastText.empty()) {
                EXPECT_EQ(c.label7, lastText);
            }
        }
        lastText = c.label7;
    }
    EXPECT_GE(fellBack, 20);
}

TEST(SilenceScenario, StopsForTheStatedGapAndResumesRepeatedly) {
    const Stream s = generate(ScenarioKind::Silence, 10, 30.0);
    std::vector<std::pair<double, double>> gaps;  // (last byte received, next byte starts)
    for (std::size_t i = 1; i < s.items.size(); ++i) {
        // A byte run ends size / rate after its start; 4 bytes at 960 bytes/s take about 4.17 ms.
        const double end = s.items[i - 1].seconds + s.items[i - 1].size / s.rate;
        // Pauses over 0.5 s count as gaps.
        if (s.items[i].seconds - end > 0.5) gaps.emplace_back(end, s.items[i].seconds);
    }
    ASSERT_EQ(gaps.size(), 4u);  // 30 s: quiet from 4, 11, 18 and 25 s
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_NEAR(gaps[i].first, timing::kSilenceStream + i * timing::kSilenceCycle, 0.01);
        EXPECT_NEAR(gaps[i].second - gaps[i].first, timing::kSilenceGap, 0.01);
    }

    PolledPort port(s);
    const auto chunks = port.run(0.06, 30.0);
    for (const auto& [from, to] : gaps) {
        // No poll returns data from 0.1 s after the last byte until sending resumes, and the first
        // data after that comes within 0.15 s.
        for (const Chunk& c : chunks) EXPECT_FALSE(c.time > from + 0.1 && c.time < to) << c.time;
        const auto resumed = std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.time > to; });
        ASSERT_NE(resumed, chunks.end());
        EXPECT_LT(resumed->time, to + 0.15);
    }
}

TEST(StrayScenario, StrayBytesIncluding0x22SitBetweenWholeFrames) {
    const Stream s = generate(ScenarioKind::Stray, 12, 30.0);
    int runs = 0, syncLookAlikes = 0;
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (s.items[i].kind != SentItem::Kind::Stray) continue;
        ++runs;
        // Counts the 0x22 bytes among each stray run's bytes.
        for (auto b : s.items[i].data()) syncLookAlikes += b == kSyncByte;
        // A stray run never opens the stream and is framed by whole frames.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(s.items[i - 1].kind, SentItem::Kind::Frame);
        if (i + 1 < s.items.size()) {
            EXPECT_EQ(s.items[i + 1].kind, SentItem::Kind::Frame);
        }
    }
    EXPECT_GT(runs, 500);
    EXPECT_GT(syncLookAlikes, 200);

    // Polls that start on a stray 0x22 make the decoder read a false frame and keep the last good one.
    int misled = 0;
    PolledPort port(s);
    for (const Chunk& c : port.run(0.01, 30.0)) {
        if (!c.syncOffset || !c.wholeFrame) continue;
        const SentItem* at = s.itemAt(*c.syncOffset);
        // A sync taken at a stray 0x22 must not change RxFrame.
        if (at && at->kind == SentItem::Kind::Stray) {
            ++misled;
            EXPECT_EQ(c.state.RxFrame, c.lastGoodBefore);
        }
    }
    EXPECT_GE(misled, 5);
}

TEST(MixScenario, PlaysEveryScenarioInTurnThenStartsOver) {
    const Stream s = generate(ScenarioKind::Mix, 13, mixCycleSeconds() + 5.0);
    std::vector<std::pair<ScenarioKind, double>> parts;
    for (const auto& item : s.items)
        if (parts.empty() || parts.back().first != item.scenario) parts.emplace_back(item.scenario, item.seconds);

    std::vector<std::pair<ScenarioKind, double>> expected;
    double start = 0;
    for (const auto& segment : mixSegments()) {
        expected.emplace_back(segment.scenario, start);
        start += segment.seconds;
    }
    // After the last segment, the first segment starts again.
    expected.emplace_back(mixSegments().front().scenario, start);
    ASSERT_EQ(parts.size(), expected.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].first, expected[i].first) << i;
        // Two byte times of tolerance on each segment's start.
        EXPECT_NEAR(parts[i].second, expected[i].second, 2.0 / s.rate) << scenarioName(parts[i].first);
    }
    // Each part starts from its own beginning: the warm-up opens with lone frames both times.
    std::vector<double> sparseStarts;
    // Each start of a Sparse run is recorded. Two starts mean the warm-up replayed from its own
    // beginning in the second cycle.
    for (std::size_t i = 0; i < s.items.size(); ++i)
        if (s.items[i].phase == Phase::Sparse && (i == 0 || s.items[i - 1].phase != Phase::Sparse))
            sparseStarts.push_back(s.items[i].seconds);
    EXPECT_EQ(sparseStarts.size(), 2u);
}

TEST(ByteSourceRate, ARateOverrideKeepsTheScenarioTimingAndPacksMoreFrames) {
    // 9600 bytes in 10 s means 960 bytes/s by default; 1920 doubles the bytes.
    const Stream slow = generate(ScenarioKind::Idle, 3, 10.0);
    const Stream fast = generate(ScenarioKind::Idle, 3, 10.0, 1920.0);
    EXPECT_EQ(slow.bytes.size(), 9600u);
    EXPECT_EQ(fast.bytes.size(), 19200u);
    const Stream silence = generate(ScenarioKind::Silence, 3, 7.0, 1920.0);
    // At double rate the silence still starts at kSilenceStream, so scenario timing stays in
    // seconds whatever the rate.
    EXPECT_NEAR(silence.items.back().seconds, timing::kSilenceStream, 0.01);
}

}  // namespace
}  // namespace kelvaro::sim
