// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "frame_decoder.h"

#include <cstddef>

#include "readout_value.h"

namespace kelvaro {

namespace {

// Chunks this short come while the controller warms up and sends no frames yet.
constexpr std::size_t kWarmUpChunkBelow = 5;
// Only the first frame of a chunk counts, so its sync byte must come early.
constexpr std::size_t kSyncSearchLength = 6;

}  // namespace

void decodeChunk(ReadoutState& state, std::span<const std::uint8_t> chunk, Elements& elements, ReceiveQueue& port,
                 std::string_view decimalSeparator) {
    if (chunk.empty()) return;

    elements.setChecked(Element::CheckBox2, true);
    elements.setEnabled(Element::Label2, true);

    if (chunk.size() < kWarmUpChunkBelow) {
        elements.setVisible(Element::Label9, true);
        elements.setCaption(Element::Label7, kNotAvailableText);
        state.WarmingUp = true;
    }

    if (chunk.size() >= kSearchedChunkFrom) {
        state.WarmingUp = false;

        std::size_t sync = 0;
        while (sync < kSyncSearchLength && chunk[sync] != kSyncByte) ++sync;

        // A sync byte with fewer than three bytes behind it in this chunk counts as no sync at
        // all: the rest of that frame is not ours to read, and a purge would drop its tail.
        if (sync < kSyncSearchLength && sync + kChecksumIndex < chunk.size()) {
            Frame& frame = state.RxFrame;
            frame[kSyncIndex] = kSyncByte;
            frame[kRatioIndex] = chunk[sync + kRatioIndex];
            frame[kSupplyIndex] = chunk[sync + kSupplyIndex];
            frame[kChecksumIndex] = chunk[sync + kChecksumIndex];

            state.ComputedChecksum = frameChecksum(frame[kSyncIndex], frame[kRatioIndex], frame[kSupplyIndex]);
            if (state.ComputedChecksum != frame[kChecksumIndex]) frame = state.LastGoodFrame;
            if (frame[kChecksumIndex] == state.ComputedChecksum) state.LastGoodFrame = frame;

            if (frame[kRatioIndex] == kWarmUpRatio) {
                elements.setVisible(Element::Label9, true);
                elements.setCaption(Element::Label7, kNotAvailableText);
            } else {
                elements.setVisible(Element::Label9, false);
                elements.setCaption(Element::Label7, supplyText(frame[kSupplyIndex], decimalSeparator));
            }

            port.PurgeReceive();
        }
    }

    if (state.OnlineCount < kOnlineRaiseBelow) state.OnlineCount += kOnlineRaise;
}

}  // namespace kelvaro
