// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The controller's frame on the wire, four bytes, sent at 9600 bit/s, 8N1, no flow control:
//
//   byte 1  sync      0x22 (ASCII '"'); the only framing there is: no length, terminator or escaping,
//                     and 0x22 may also occur in bytes 2 to 4
//   byte 2  ratio     tenths of the air/fuel ratio on the petrol scale; 254 marks warm-up
//   byte 3  supply    controller supply voltage: volts = byte * 0.019607843 * 3.2 (255 -> 16.0 V)
//   byte 4  checksum  255 - ((byte1 + byte2 + byte3) mod 256), so all four bytes sum to 255 mod 256
//
// Bytes are numbered 1 to 4 on the wire and held 0-based here; use the index constants.
#pragma once

#include <array>
#include <cstdint>

namespace kelvaro {

using Frame = std::array<std::uint8_t, 4>;

inline constexpr std::size_t kSyncIndex = 0;
inline constexpr std::size_t kRatioIndex = 1;
inline constexpr std::size_t kSupplyIndex = 2;
inline constexpr std::size_t kChecksumIndex = 3;

// What the line carries at most: 9600 bit/s, ten bits a byte (start, 8 data, stop).
inline constexpr int kLineBytesPerSecond = 960;

inline constexpr std::uint8_t kSyncByte = 0x22;
inline constexpr std::uint8_t kWarmUpRatio = 254;

// Checksum the controller puts in byte 4 for the given first three bytes.
constexpr std::uint8_t frameChecksum(std::uint8_t sync, std::uint8_t ratio, std::uint8_t supply) {
    return static_cast<std::uint8_t>(255u - ((sync + ratio + supply) & 0xFFu));
}

// A complete, valid frame for a ratio and supply byte (what a controller sends).
constexpr Frame makeFrame(std::uint8_t ratio, std::uint8_t supply) {
    return {kSyncByte, ratio, supply, frameChecksum(kSyncByte, ratio, supply)};
}

}  // namespace kelvaro
