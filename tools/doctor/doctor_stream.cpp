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

bool FrameScanner::goodAt(std::size_t pos) const {
    if (pos + 4 > m_pending.size() || m_pending[pos] != kSyncByte) return false;
    const unsigned sum = m_pending[pos] + m_pending[pos + 1] + m_pending[pos + 2] + m_pending[pos + 3];
    return (sum & 0xFFu) == 0xFFu;
}

void FrameScanner::feed(std::span<const std::uint8_t> bytes, double secondsSinceStart) {
    if (bytes.empty()) return;
    m_counts.longestPauseSeconds = std::max(m_counts.longestPauseSeconds, secondsSinceStart - m_lastReadSeconds);
    m_lastReadSeconds = secondsSinceStart;
    m_counts.bytes += bytes.size();
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    scan(false);
}

void FrameScanner::finish(double endSeconds) {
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
        if (!final && pos + kLookahead > m_pending.size()) break;
        if (goodAt(pos + 1) || goodAt(pos + 2) || goodAt(pos + 3)) {
            ++m_counts.strayBytes;
            ++pos;
        } else {
            ++m_counts.checksumFailures;
            pos += 4;
        }
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace kelvaro::doctor
