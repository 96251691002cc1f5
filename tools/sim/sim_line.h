// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The simulator's end of the wire: a new pseudo-terminal or a device given by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <termios.h>

namespace kelvaro::sim {

class SimLine {
public:
    // A new pseudo-terminal whose slave is raw 9600 8N1. The simulator keeps no descriptor of the
    // slave: the program refuses a device that another process has open, and what the simulator
    // read through the slave would be read by two. Readers may open, close and reopen it.
    static std::unique_ptr<SimLine> openPty(std::string& error);
    // An existing tty, FIFO or other device, or a regular file (created if missing) that just
    // collects the bytes. Opens only: nothing is written, truncated or set up before start().
    static std::unique_ptr<SimLine> openDevice(const std::string& path, std::string& error);

    // Makes the line ready to send: empties a regular file, sets a tty to raw 9600 8N1 without
    // flow control. Nothing to do on a pseudo-terminal of our own.
    bool start(std::string& error);

    // A tty gets its line settings back; a file that openDevice created is removed again unless
    // the line was started.
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    // The device a reader should open.
    const std::string& path() const { return m_path; }

    // Writes what the line takes without waiting; the rest is dropped (counted in *dropped), as a
    // controller goes on sending whether or not anyone listens. On our pseudo-terminal with no
    // reader the bytes go nowhere, as on a cable plugged into nothing: none waits for a late
    // reader. False with error set when the device has failed (an unplugged adapter).
    bool send(std::span<const std::uint8_t> bytes, std::size_t& dropped, std::string& error);

    // Call between sends: discards whatever a reader wrote back.
    void service();

private:
    SimLine() = default;

    std::string m_path;
    int m_fd = -1;  // where the bytes go: the pty master or the device
    bool m_regularFile = false;
    bool m_created = false;  // openDevice made the file
    bool m_started = false;
    bool m_restoreLine = false;
    termios m_savedLine{};  // a tty's settings before start()
    bool m_ownPty = false;
};

}  // namespace kelvaro::sim
