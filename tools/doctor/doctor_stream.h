// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// uego-doctor's view of the byte stream: every byte received is sorted into exactly one of
// three kinds, across read boundaries, so the counts do not depend on how reads cut the stream.
//
//   good frame        4 bytes: 0x22 first, the four adding up to 255 modulo 256
//   checksum failure  4 bytes starting with 0x22 that do not add up, where no good frame starts
//                     within the next three bytes (else the 0x22 was just a stray byte in front
//                     of a good frame)
//   stray byte        any other byte
//
// So 4 x good frames + 4 x checksum failures + stray bytes + pending bytes = bytes received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frame.h"

namespace kelvaro::doctor {

struct StreamCounts {
    std::uint64_t bytes = 0;
    std::uint64_t goodFrames = 0;
    std::uint64_t checksumFailures = 0;
    std::uint64_t strayBytes = 0;
    std::uint64_t warmUpFrames = 0;      // good frames with ratio byte 254
    std::optional<Frame> lastGoodFrame;  // none before the first good frame
    double longestPauseSeconds = 0;      // longest span without bytes, the start and end included
};

class FrameScanner {
public:
    // Bytes read at secondsSinceStart (non-decreasing; listening started at 0). An empty read
    // changes nothing.
    void feed(std::span<const std::uint8_t> bytes, double secondsSinceStart);
    // Listening ended at endSeconds: sorts the bytes still held back for lack of lookahead. A
    // 0x22 with fewer than three bytes after it stays pending, cut off in the middle of a frame.
    void finish(double endSeconds);

    const StreamCounts& counts() const { return m_counts; }
    // Bytes received but not yet sorted (at most 6; after finish at most 3).
    std::size_t pendingBytes() const { return m_pending.size(); }

private:
    void scan(bool final);
    bool goodAt(std::size_t pos) const;

    StreamCounts m_counts;
    std::vector<std::uint8_t> m_pending;
    double m_lastReadSeconds = 0;
};

}  // namespace kelvaro::doctor
