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
    // The reads that brought bytes: the first (its time, its bytes, the read before it) and the last.
    double firstBytesSeconds = 0;
    std::uint64_t firstReadBytes = 0;
    double readBeforeFirstBytesSeconds = 0;
    double lastBytesSeconds = 0;
};

struct ByteRate {
    double bytesPerSecond = 0;
    bool aboveTheLine = false;  // faster than any 9600 bit/s line, whatever the reads' timing
};

// The rate the bytes came at. A first read may bring bytes that were on their way before listening
// began (in an adapter, a UART's FIFO, the sender's buffer): they start the clock and are not
// counted, so the rate runs from the first read with bytes to the last. Where that still comes out
// above the line's rate, a first delivery that came before its read (at most at the read before
// it) accounts for it, and the line's rate is the figure.
ByteRate byteRate(const StreamCounts& counts, double listenedSeconds);

class FrameScanner {
public:
    // Bytes read at secondsSinceStart (non-decreasing; listening started at 0). An empty read
    // counts nothing; its time bounds when the bytes of the next read arrived.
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
    double m_lastReadSeconds = 0;     // the last read with bytes
    double m_lastAnyReadSeconds = 0;  // the last read, empty or not
};

}  // namespace kelvaro::doctor
