// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A D-Bus session bus of the test's own: dbus-daemon on a socket in a private directory, ended
// with the object.
#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace kelvaro::test {

class PrivateBus {
public:
    PrivateBus() {
        ChildOptions options;
        options.stdoutTo = ChildOptions::Output::Pipe;
        options.stderrTo = ChildOptions::Output::Discard;
        m_daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1",
                                     "--address=unix:path=" + m_dir.path() + "/bus"},
            options);
        if (m_daemon->started()) m_address = m_daemon->readLine(std::chrono::seconds(10));
    }
    ~PrivateBus() {
        m_daemon->signal(SIGCONT);
        m_daemon->signal(SIGTERM);
        m_daemon->wait(std::chrono::seconds(3));
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !m_address.empty(); }
    const std::string& address() const { return m_address; }
    // A bus that answers nothing until resumed: the daemon stopped.
    void freeze() { m_daemon->signal(SIGSTOP); }
    void resume() { m_daemon->signal(SIGCONT); }

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
};

}  // namespace kelvaro::test
