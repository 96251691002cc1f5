// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A controller streaming on a pseudo-terminal's master end from a thread of its own: one frame
// with the current reading twice every 40 ms, so every poll finds a whole frame. The reading may
// change while it runs; stop() or destruction ends the stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "frame.h"
#include "pty_pair.h"

namespace kelvaro::test {

class ControllerFeed {
public:
    explicit ControllerFeed(PtyPair& pty) : m_pty(pty) {}
    ~ControllerFeed() { stop(); }
    ControllerFeed(const ControllerFeed&) = delete;
    ControllerFeed& operator=(const ControllerFeed&) = delete;

    // Starts the stream at the first call; later calls only change the reading.
    void feed(std::uint8_t ratio) {
        m_reading = ratio;
        if (m_running.exchange(true)) return;
        m_thread = std::thread([this] {
            while (m_running) {
                const Frame f = makeFrame(m_reading, 200);
                m_pty.write({f[0], f[1], f[2], f[3], f[0], f[1], f[2], f[3]});
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    void stop() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    PtyPair& m_pty;
    std::atomic<std::uint8_t> m_reading{0};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

}  // namespace kelvaro::test
