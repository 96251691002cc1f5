// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "elements.h"
#include "readout_state.h"
#include "receive_queue.h"

namespace kelvaro {

// Supply-voltage text while the controller warms up (the blank is part of it).
inline constexpr std::string_view kNotAvailableText = "n/a ";

// Shorter chunks are not searched for a frame at all.
inline constexpr std::size_t kSearchedChunkFrom = 7;

// Every chunk raises OnlineCount by kOnlineRaise while it is below kOnlineRaiseBelow.
inline constexpr std::int32_t kOnlineRaiseBelow = 5;
inline constexpr std::int32_t kOnlineRaise = 2;
inline constexpr std::int32_t kOnlineCountMost = kOnlineRaiseBelow - 1 + kOnlineRaise;
// How long the online mark outlasts the last chunk: the refresh ticks that bring the highest
// count down to 0.
inline constexpr std::int32_t kOnlineHoldOffMs = kOnlineCountMost * kRefreshTickIntervalMs;

// Handles one chunk that a poll of the port read (1 to 100 bytes; an empty span changes nothing).
// Takes the first frame whose sync byte lies among the first six bytes, tests its checksum (the
// last good frame stands on a mismatch), sets the supply text and warm-up notice, purges the
// receive queue after a decoded frame, and counts the chunk for the online indicator. Never reads
// outside the chunk and keeps no reference to it.
void decodeChunk(ReadoutState& state, std::span<const std::uint8_t> chunk, Elements& elements, ReceiveQueue& port,
                 std::string_view decimalSeparator);

}  // namespace kelvaro
