#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "elements.h"
#include "readout_state.h"
#include "receive_queue.h"

namespace kelvaro {

// Supply-voltage text while the controller warms up (the blank is part of it).
inline constexpr std::string_view kNotAvailableText = "n/a ";

// Handles one chunk that a poll of the port read (1 to 100 bytes; an empty span changes nothing).
// Takes the first frame whose sync byte lies among the first six bytes, tests its checksum (the
// last good frame stands on a mismatch), sets the supply text and warm-up notice, purges the
// receive queue after a decoded frame, and counts the chunk for the online indicator. Never reads
// outside the chunk and keeps no reference to it.
void decodeChunk(ReadoutState& state, std::span<const std::uint8_t> chunk, Elements& elements,
                 ReceiveQueue& port, std::string_view decimalSeparator);

}  // namespace kelvaro
