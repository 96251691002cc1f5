// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "frame_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fake_elements.h"
#include "form_create.h"
#include "frame.h"
#include "readout_state.h"

namespace kelvaro {
namespace {

using test::FakeElements;
using Bytes = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;

constexpr std::uint8_t S = kSyncByte;

// Writes the purge into the window's log, so a test sees it in order with the element calls.
class LoggingQueue : public ReceiveQueue {
public:
    explicit LoggingQueue(FakeElements& elements) : m_elements(elements) {}
    void PurgeReceive() override { m_elements.log.push_back("purge"); }

private:
    FakeElements& m_elements;
};

// The state right after start-up with the port open.
ReadoutState openedState() {
    ReadoutState state = startState();
    state.PortOpen = true;
    return state;
}

struct Window {
    ReadoutState state = openedState();
    FakeElements elements;
    LoggingQueue port{elements};

    // The chunk lies in a buffer of exactly its size, so a read past its end is caught by ASan.
    void receive(const Bytes& chunk, std::string_view separator = ".") {
        decodeChunk(state, chunk, elements, port, separator);
    }
};

const Bytes kGood = {S, 147, 200, 130, S, 147, 200, 130};
const Bytes kWholeFrameOnly = {S, 147, 200, 130};
const Frame kGoodFrame = {S, 147, 200, 130};
const Frame kZeroFrame = {0, 0, 0, 0};

const Log kMarked = {"CheckBox2.checked", "Label2.enabled"};
const Log kWarmUpNotice = {"CheckBox2.checked", "Label2.enabled", "Label9.shown", "Label7.caption=n/a "};
Log decoded(const std::string& supply) {
    return {"CheckBox2.checked", "Label2.enabled", "Label9.hidden", "Label7.caption=" + supply, "purge"};
}
const Log kDecodedWarmUpFrame = {"CheckBox2.checked", "Label2.enabled", "Label9.shown", "Label7.caption=n/a ", "purge"};

struct ChunkCase {
    const char* name;
    std::vector<Bytes> before;  // chunks received first
    Bytes chunk;
    Frame frame;  // RxFrame and LastGoodFrame afterwards
    std::uint8_t computedChecksum;
    bool warmingUp;
    std::int32_t onlineCount;
    Log calls;                  // element calls and purges of the last chunk, in order
    bool warmUpNoticeShown;     // Label9 afterwards
    std::string supplyCaption;  // Label7 afterwards
    std::string_view separator = ".";
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeChunk : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(DecodeChunk, LeavesStateTextsAndPurges) {
    const ChunkCase& c = GetParam();
    Window w;
    for (const Bytes& chunk : c.before) w.receive(chunk);
    w.elements.log.clear();

    w.receive(c.chunk, c.separator);

    EXPECT_EQ(w.state.RxFrame, c.frame);
    EXPECT_EQ(w.state.LastGoodFrame, c.frame);
    EXPECT_EQ(w.state.ComputedChecksum, c.computedChecksum);
    EXPECT_EQ(w.state.WarmingUp, c.warmingUp);
    EXPECT_EQ(w.state.OnlineCount, c.onlineCount);
    EXPECT_EQ(w.elements.log, c.calls);
    EXPECT_EQ(w.elements.isVisible(Element::Label9), c.warmUpNoticeShown);
    EXPECT_EQ(w.elements.caption(Element::Label7), c.supplyCaption);
    EXPECT_TRUE(w.elements.isChecked(Element::CheckBox2));
    EXPECT_TRUE(w.elements.isEnabled(Element::Label2));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Chunks, DecodeChunk,
    ::testing::Values(
        ChunkCase{"TwoFramesFirstUsed", {}, kGood, kGoodFrame, 130, false, 2, decoded("12.5"), false, "12.5"},
        ChunkCase{"SevenBytesSyncAt2", {}, {5, S, 147, 200, 130, S, 147}, kGoodFrame, 130, false, 2,
                  decoded("12.5"), false, "12.5"},
        ChunkCase{"NineBytesSyncAt6", {}, {1, 2, 3, 4, 5, S, 147, 200, 130}, kGoodFrame, 130, false, 2,
                  decoded("12.5"), false, "12.5"},
        ChunkCase{"CommaSeparatorInSupplyText", {}, kGood, kGoodFrame, 130, false, 2, decoded("12,5"), false,
                  "12,5", ","},
        ChunkCase{"BadChecksumBeforeAnyGoodFrame", {}, {S, 147, 200, 131, S, 147, 200, 131}, kZeroFrame, 130,
                  false, 2, decoded("0.0"), false, "0.0"},
        ChunkCase{"BadChecksumKeepsLastGoodFrame", {kGood}, {S, 150, 200, 131, S, 150, 200, 131}, kGoodFrame, 127,
                  false, 4, decoded("12.5"), false, "12.5"},
        ChunkCase{"BadWarmUpFrameTextsFromFallback", {kGood}, {S, 254, 200, 0, S, 254, 200, 0}, kGoodFrame, 23,
                  false, 4, decoded("12.5"), false, "12.5"},
        ChunkCase{"GoodWarmUpFrame", {}, {S, 254, 200, 23, S, 254, 200, 23}, {S, 254, 200, 23}, 23, false, 2,
                  kDecodedWarmUpFrame, true, "n/a "},
        ChunkCase{"FourBytesNotDecoded", {}, kWholeFrameOnly, kZeroFrame, 0, true, 2, kWarmUpNotice, true, "n/a "},
        ChunkCase{"SixBytesAfterWarmUpChangeNothing", {kWholeFrameOnly}, {S, 147, 200, 130, S, 147}, kZeroFrame, 0,
                  true, 4, kMarked, true, "n/a "},
        ChunkCase{"FrameAtPosition7NotFound", {kWholeFrameOnly}, {1, 2, 3, 4, 5, 6, S, 147, 200, 130}, kZeroFrame,
                  0, false, 4, kMarked, true, "n/a "},
        ChunkCase{"DataByte0x22TakenAsSync", {}, {S, 40, S, 147, S, 40, S, 147}, {S, 40, S, 147}, 147, false, 2,
                  decoded("2.1"), false, "2.1"},
        // A sync byte without three bytes behind it in the chunk: nothing decoded, nothing purged.
        ChunkCase{"CutOffSevenBytesSyncAt5", {kGood}, {1, 2, 3, 4, S, 150, 200}, kGoodFrame, 130, false, 4,
                  kMarked, false, "12.5"},
        ChunkCase{"CutOffSevenBytesSyncAt6", {kGood}, {1, 2, 3, 4, 5, S, 150}, kGoodFrame, 130, false, 4, kMarked,
                  false, "12.5"},
        ChunkCase{"CutOffEightBytesSyncAt6", {kGood}, {1, 2, 3, 4, 5, S, 150, 200}, kGoodFrame, 130, false, 4,
                  kMarked, false, "12.5"},
        ChunkCase{"CutOffAfterWarmUpKeepsNotice", {kGood, kWholeFrameOnly}, {1, 2, 3, 4, S, S, S}, kGoodFrame, 130,
                  false, 6, kMarked, true, "n/a "},
        ChunkCase{"CutOffBeforeAnyFrame", {}, {1, 2, 3, 4, 5, S, 0}, kZeroFrame, 0, false, 2, kMarked, false, ""},
        ChunkCase{"EightBytesSyncAt5IsWhole", {}, {1, 2, 3, 4, S, 147, 200, 130}, kGoodFrame, 130, false, 2,
                  decoded("12.5"), false, "12.5"},
        ChunkCase{"SevenBytesSyncAt4IsWhole", {}, {1, 2, 3, S, 147, 200, 130}, kGoodFrame, 130, false, 2,
                  decoded("12.5"), false, "12.5"}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });
// clang-format on

// A poll's read buffer holds leftovers of earlier polls past the chunk; they must not complete a frame.
TEST(DecodeChunkBuffer, IgnoresBytesPastTheChunk) {
    const Bytes buffer = {1, 2, 3, 4, S, 147, 200, 130, 9, 9};
    for (std::size_t size : {std::size_t{7}, std::size_t{6}}) {
        Window w;
        decodeChunk(w.state, std::span(buffer).first(size), w.elements, w.port, ".");
        EXPECT_EQ(w.state.RxFrame, kZeroFrame) << size;
        EXPECT_EQ(w.elements.log, kMarked) << size;
    }
}

TEST(DecodeChunkBuffer, EmptyChunkChangesNothing) {
    Window w;
    w.receive(kGood);
    const ReadoutState before = w.state;
    w.elements.log.clear();
    w.receive({});
    EXPECT_TRUE(w.elements.log.empty());
    EXPECT_EQ(w.state.RxFrame, before.RxFrame);
    EXPECT_EQ(w.state.OnlineCount, before.OnlineCount);
    EXPECT_EQ(w.state.WarmingUp, before.WarmingUp);
}

// The chunk is not joined with the next one: a frame split between two polls is lost.
TEST(DecodeChunkBuffer, FrameSplitBetweenChunksIsLost) {
    Window w;
    w.receive({9, 9, 9, 9, 9, S, 147});
    w.receive({200, 130, 7, 7, 7, 7, 7});
    EXPECT_EQ(w.state.RxFrame, kZeroFrame);
    EXPECT_EQ(w.elements.caption(Element::Label7), "");
}

struct CountCase {
    std::int32_t start;
    std::vector<std::size_t> chunkSizes;
    std::vector<std::int32_t> counts;  // after each chunk
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << "from " << c.start << " after " << c.chunkSizes.size() << " chunks";
}

class OnlineCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(OnlineCount, RisesByTwoBelowFive) {
    const CountCase& c = GetParam();
    Window w;
    w.state.OnlineCount = c.start;
    std::vector<std::int32_t> counts;
    for (std::size_t size : c.chunkSizes) {
        Bytes chunk(size, 0);
        if (size >= 4) std::copy(kWholeFrameOnly.begin(), kWholeFrameOnly.end(), chunk.begin());
        w.receive(chunk);
        counts.push_back(w.state.OnlineCount);
    }
    EXPECT_EQ(counts, c.counts);
}

// Sizes cover warm-up, unsearched and decoded chunks; the undecoded long ones follow below.
INSTANTIATE_TEST_SUITE_P(Sequences, OnlineCount,
                         ::testing::Values(CountCase{0, {1, 5, 8, 100}, {2, 4, 6, 6}},
                                           CountCase{0, {7, 7, 7, 7, 7}, {2, 4, 6, 6, 6}}, CountCase{5, {3}, {5}},
                                           CountCase{3, {6}, {5}}, CountCase{4, {9}, {6}}, CountCase{1, {4}, {3}},
                                           CountCase{6, {2}, {6}}));

TEST(OnlineCount, CountsChunksWithoutSyncAndCutOffFrames) {
    Window w;
    w.receive({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(w.state.OnlineCount, 2);
    w.receive({1, 2, 3, 4, 5, S, 7});
    EXPECT_EQ(w.state.OnlineCount, 4);
}

// WarmingUp after each chunk of a run: set by 1-4 bytes, cleared by 7 or more, kept by 5-6.
TEST(WarmingUp, FollowsChunkLengthOnly) {
    struct Step {
        Bytes chunk;
        bool warmingUp;
    };
    const std::vector<Step> steps = {
        {{1, 2, 3}, true},
        {{1, 2, 3, 4, 5}, true},
        {{1, 2, 3, 4, 5, 6}, true},
        {{1, 2, 3, 4, 5, 6, 7}, false},  // no sync byte at all
        {{1, 2, 3, 4, 5}, false},
        {{S}, true},
        {{S, 254, 200, 23, S, 254, 200}, false},  // the controller's warm-up mark does not set it
        {{1, 2, 3, 4, 5, 6}, false},
        {{S, 254, 200, 23}, true},
        {{1, 2, 3, 4, 5, S, 0}, false},  // cut-off frame
    };
    Window w;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        w.receive(steps[i].chunk);
        EXPECT_EQ(w.state.WarmingUp, steps[i].warmingUp) << "after chunk " << i;
    }
}

// Later frames of a chunk are ignored even when the first one fails its checksum.
TEST(DecodeChunkBuffer, OnlyFirstFrameOfChunkIsTried) {
    Window w;
    Bytes chunk = {S, 147, 200, 131};
    const Frame next = makeFrame(100, 100);
    for (int i = 0; i < 24; ++i) chunk.insert(chunk.end(), next.begin(), next.end());
    w.receive(chunk);
    EXPECT_EQ(w.state.RxFrame, kZeroFrame);
    EXPECT_EQ(w.elements.log, decoded("0.0"));
}

}  // namespace
}  // namespace kelvaro
