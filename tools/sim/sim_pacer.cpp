// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "sim_pacer.h"

#include <algorithm>

namespace kelvaro::sim {

double Pacer::lineSecondsAt(double wallSeconds) {
    const double step = std::max(0.0, wallSeconds - m_lastWall);
    m_lastWall = std::max(m_lastWall, wallSeconds);
    // With maxStep 0.05, a 2.0 s wall step adds only 0.05 s of line time; the other 1.95 s are
    // added to m_lost.
    const double taken = std::min(step, m_maxStep);
    m_lost += step - taken;
    return m_lastWall - m_lost;
}

}  // namespace kelvaro::sim
