// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "doctor_stream.h"

#include <algorithm>

namespace kelvaro::doctor {

namespace {

// A good frame starting at pos decides a failed group's fate, and one can start up to three
// bytes later: seven bytes from pos cover all of them.
constexpr std::size_t kLookahead = 7;

}  // namespace

// When more than one read brought bytes, the first read's bytes are left out and the span runs
// from that read to the last read with bytes. Otherwise every byte counts over the whole listen.
// Example: 100 bytes at 1.0 s, 2020 bytes in all, last bytes at 3.0 s gives 1920 / 2.0 = 960 bytes
// per second.
ByteRate byteRate(const StreamCounts& c, double listenedSeconds) {
    double bytes = static_cast<double>(c.bytes);
    double span = listenedSeconds;
    double earlier = 0;  // how much sooner the span may have begun
    if (c.lastBytesSeconds > c.firstBytesSeconds) {
        bytes = static_cast<double>(c.bytes - c.firstReadBytes);
        span = c.lastBytesSeconds - c.firstBytesSeconds;
        // The first delivery may have arrived as early as the read before it, so this is how much
        // longer the span could have been.
        earlier = c.firstBytesSeconds - c.readBeforeFirstBytesSeconds;
    }
    // The floor keeps the division finite when the span or the listen is zero.
    span = std::max(span, 1e-6);
    const double measured = bytes / span;
    const double line = kLineBytesPerSecond;
    // Above the line even with the span stretched back to the earlier read, so the timing cannot
    // explain it. Otherwise the measured rate is capped at the line's rate.
    if (bytes / (span + earlier) > line) return {measured, true};
    return {std::min(measured, line), false};
}

bool FrameScanner::goodAt(std::size_t pos) const {
    if (pos + 4 > m_pending.size() || m_pending[pos] != kSyncByte) return false;
    // The four bytes must sum to 255 modulo 256, for example 0x22 (34) + 100 + 21 + 100 = 255.
    const unsigned sum = m_pending[pos] + m_pending[pos + 1] + m_pending[pos + 2] + m_pending[pos + 3];
    return (sum & 0xFFu) == 0xFFu;
}

void FrameScanner::feed(std::span<const std::uint8_t> bytes, double secondsSinceStart) {
    // The time of the read before this one is kept before it is overwritten, so the first read
    // with bytes can record it.
    const double readBefore = m_lastAnyReadSeconds;
    m_lastAnyReadSeconds = secondsSinceStart;
    if (bytes.empty()) return;
    // Only reads that bring bytes end a pause, and the first pause runs from 0. Empty reads leave
    // m_lastReadSeconds alone.
    m_counts.longestPauseSeconds = std::max(m_counts.longestPauseSeconds, secondsSinceStart - m_lastReadSeconds);
    m_lastReadSeconds = secondsSinceStart;
    if (m_counts.bytes == 0) {
        m_counts.firstBytesSeconds = secondsSinceStart;
        m_counts.firstReadBytes = bytes.size();
        m_counts.readBeforeFirstBytesSeconds = readBefore;
    }
    m_counts.lastBytesSeconds = secondsSinceStart;
    m_counts.bytes += bytes.size();
    // Bytes are appended to what is still pending, so a frame split across two reads is sorted as
    // one.
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    scan(false);
}

void FrameScanner::finish(double endSeconds) {
    // The time from the last bytes to the end counts as a pause too.
    m_counts.longestPauseSeconds = std::max(m_counts.longestPauseSeconds, endSeconds - m_lastReadSeconds);
    m_lastReadSeconds = endSeconds;
    scan(true);
}

void FrameScanner::scan(bool final) {
    std::size_t pos = 0;
    while (pos < m_pending.size()) {
        if (m_pending[pos] != kSyncByte) {
            ++m_counts.strayBytes;
            ++pos;
            continue;
        }
        // A 0x22 with fewer than four bytes after it waits for more, even in the final pass.
        if (pos + 4 > m_pending.size()) break;
        if (goodAt(pos)) {
            Frame frame{};
            std::copy_n(m_pending.begin() + static_cast<std::ptrdiff_t>(pos), 4, frame.begin());
            ++m_counts.goodFrames;
            if (frame[kRatioIndex] == kWarmUpRatio) ++m_counts.warmUpFrames;
            m_counts.lastGoodFrame = frame;
            pos += 4;
            continue;
        }
        // A failed group is decided only once seven bytes are present, unless listening has ended.
        if (!final && pos + kLookahead > m_pending.size()) break;
        // A good frame starting one to three bytes later makes this 0x22 a single stray byte.
        // Otherwise all four bytes count as one checksum failure.
        if (goodAt(pos + 1) || goodAt(pos + 2) || goodAt(pos + 3)) {
            ++m_counts.strayBytes;
            ++pos;
        } else {
            ++m_counts.checksumFailures;
            pos += 4;
        }
    }
    // Only the bytes that were sorted are dropped; the rest wait for the next feed or for finish.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace kelvaro::doctor
