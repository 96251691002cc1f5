// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A D-Bus message bus of the test's own: dbus-daemon on a socket in a private directory, ended
// with the object. `--session` gives the session bus's rules; `--system` an allow-all bus that a
// program can take for the system bus (DBUS_SYSTEM_BUS_ADDRESS).
#pragma once

#include <csignal>
#include <fstream>
#include <memory>
#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace kelvaro::test {

class PrivateBus {
public:
    enum class Kind { Session, AllowAll };

    explicit PrivateBus(Kind kind = Kind::Session) {
        std::vector<std::string> argv{"dbus-daemon", "--nofork", "--nosyslog", "--print-address=1",
                                      "--address=unix:path=" + m_dir.path() + "/bus"};
        if (kind == Kind::Session) {
            argv.emplace_back("--session");
        } else {
            const std::string config = m_dir.path() + "/bus.conf";
            std::ofstream(config)
                << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>system</type><auth>EXTERNAL</auth>\n"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy>\n"
                   "</busconfig>\n";
            argv.push_back("--config-file=" + config);
        }
        ChildOptions options;
        options.stdoutTo = ChildOptions::Output::Pipe;
        options.stderrTo = ChildOptions::Output::Discard;
        m_daemon = std::make_unique<ChildProcess>(argv, options);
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
