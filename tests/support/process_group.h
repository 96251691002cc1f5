// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A program and everything it starts (a desktop, its panels), in a process group of their own,
// ended together.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "child_process.h"

namespace kelvaro::test {

class ProcessGroup {
public:
    ProcessGroup(const std::string& command, const std::vector<std::string>& env)
        : m_shell({"sh", "-c", command}, options(env)) {}
    ~ProcessGroup() {
        m_shell.signalGroup(SIGTERM);
        m_shell.wait(std::chrono::seconds(3));
        m_shell.signalGroup(SIGKILL);  // whatever is left of the group
    }
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;
    bool started() const { return m_shell.started(); }
    bool running() { return m_shell.running(); }

private:
    static ChildOptions options(const std::vector<std::string>& env) {
        ChildOptions options = withEnvironment(env);
        options.stdoutTo = options.stderrTo = ChildOptions::Output::Discard;
        options.ownProcessGroup = true;
        return options;
    }

    ChildProcess m_shell;
};

}  // namespace kelvaro::test
