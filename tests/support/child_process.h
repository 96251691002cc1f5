// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A child process for tests: a program (searched on PATH) or a function run in a fork, with
// optional pipes to its stdin, stdout and stderr. It is waited for with a deadline, and its end
// is reported one way, as a ChildExit:
//
//   kelvaro::test::ChildProcess sim({kSim, "--scenario", "idle"}, kelvaro::test::capturingOutput());
//   std::string device = sim.readLine(5s);   // first line: e.g. /dev/pts/7
//   sim.signal(SIGTERM);
//   EXPECT_EQ(sim.wait(5s), kelvaro::test::exitedWith(0));
//
// A program that cannot be run ends with exit code 127, as in a shell. The destructor kills
// (SIGKILL, the whole group if it has one of its own) and reaps a child that is still running.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvaro::test {

// How a child ended: the code it exited with, or the signal that ended it.
struct ChildExit {
    int code = -1;   // -1 when a signal ended it
    int signal = 0;  // 0 when it exited
    friend bool operator==(const ChildExit&, const ChildExit&) = default;
    friend std::ostream& operator<<(std::ostream& os, const ChildExit& e) {
        return e.signal ? os << "ended by signal " << e.signal : os << "exit code " << e.code;
    }
};

inline ChildExit exitedWith(int code) {
    return {code, 0};
}
inline ChildExit endedBySignal(int sig) {
    return {-1, sig};
}

struct ChildOptions {
    enum class Output { Inherit, Pipe, Discard };
    std::vector<std::string> env;  // "NAME=value" entries that replace variables of that name
    bool pipeStdin = false;
    Output stdoutTo = Output::Inherit;
    Output stderrTo = Output::Inherit;
    bool ownProcessGroup = false;  // the child and whatever it starts, signalled together
    // Runs in the child after the fork: 0 to go on, else the code the child exits with. Only
    // async-signal-safe calls belong here (the test process has threads).
    std::function<int()> inChild;
};

// Both output streams on pipes, for tests that read what a program prints.
inline ChildOptions capturingOutput() {
    ChildOptions options;
    options.stdoutTo = ChildOptions::Output::Pipe;
    options.stderrTo = ChildOptions::Output::Pipe;
    return options;
}

// The parent's environment with `env` ("NAME=value") in place of the variables it names.
inline ChildOptions withEnvironment(std::vector<std::string> env) {
    ChildOptions options;
    options.env = std::move(env);
    return options;
}

// `program` followed by `args`, as ChildProcess takes a command.
inline std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

class ChildProcess {
public:
    // Runs argv[0] (searched on PATH when it has no slash) with the other entries as arguments.
    explicit ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {})
        : m_options(std::move(options)) {
        std::vector<std::string> env = environmentWith(m_options.env);
        std::vector<std::string> args = argv;
        std::vector<char*> argp, envp;
        for (auto& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (argp.size() < 2) return;
        start([&] {
            ::execvpe(argp[0], argp.data(), envp.data());
            return 127;
        });
    }

    // Runs `body` in a fork of this process; its result is the exit code.
    explicit ChildProcess(const std::function<int()>& body, ChildOptions options = {}) : m_options(std::move(options)) {
        start(body);
    }

    ~ChildProcess() {
        if (m_pid > 0 && !m_exit) {
            ::kill(m_options.ownProcessGroup ? -m_pid : m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (const int fd : {m_in, m_out, m_err})
            if (fd >= 0) ::close(fd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // False once the child has ended (it is then reaped and wait() reports how).
    bool running() {
        if (m_pid <= 0 || m_exit) return false;
        int status = 0;
        rusage usage{};
        const pid_t r = ::wait4(m_pid, &status, WNOHANG, &usage);
        if (r == m_pid) {
            m_exit = WIFEXITED(status) ? exitedWith(WEXITSTATUS(status)) : endedBySignal(WTERMSIG(status));
            m_maxRssKb = usage.ru_maxrss;
            return false;
        }
        return r == 0;
    }

    // Sends `sig` to a child that has not been reaped, so never to a stranger with its PID.
    bool signal(int sig) { return m_pid > 0 && !m_exit && ::kill(m_pid, sig) == 0; }

    // Sends `sig` to the child's own process group (ownProcessGroup), even after the child has
    // ended: what it started may still run.
    bool signalGroup(int sig) const { return m_pid > 0 && m_options.ownProcessGroup && ::kill(-m_pid, sig) == 0; }

    // How the child ended, or nothing if it is still running at the deadline (it is left running).
    std::optional<ChildExit> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            ::usleep(5000);
        }
        return m_exit;
    }

    // The child's peak resident memory in KiB, once wait() has seen it end.
    long maxRssKb() const { return m_maxRssKb; }

    // Ends the child's stdin (pipeStdin), as a reader at the end of its input sees it.
    void closeStdin() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    // Next line of stdout without its newline; empty at the end of output or after the timeout.
    std::string readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (const auto nl = m_outBuffer.find('\n'); nl != std::string::npos) {
                std::string line = m_outBuffer.substr(0, nl);
                m_outBuffer.erase(0, nl + 1);
                return line;
            }
            if (!readSome(m_out, m_outBuffer, deadline)) return {};
        }
    }

    // Everything the child wrote to stdout (after what readLine took) and stderr; call after wait().
    std::string remainingStdout() { return drain(m_out, m_outBuffer); }
    std::string stderrText() { return drain(m_err, m_errBuffer); }

private:
    // The parent's environment with `overrides` in place of the variables they name.
    static std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
        std::vector<std::string> environment = overrides;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string prefix = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& mine : overrides) replaced |= mine.starts_with(prefix);
            if (!replaced) environment.push_back(entry);
        }
        return environment;
    }

    template <typename Body>
    void start(const Body& body) {
        using Output = ChildOptions::Output;
        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
        const auto closeAll = [&] {
            for (int* p : {in, out, err})
                for (int i = 0; i < 2; ++i)
                    if (p[i] >= 0) ::close(p[i]);
        };
        if ((m_options.pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) ||
            (m_options.stdoutTo == Output::Pipe && ::pipe2(out, O_CLOEXEC) != 0) ||
            (m_options.stderrTo == Output::Pipe && ::pipe2(err, O_CLOEXEC) != 0)) {
            closeAll();
            return;
        }
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (in[0] >= 0) ::dup2(in[0], STDIN_FILENO);
            const auto route = [null](Output to, int pipeEnd, int fd) {
                if (to == Output::Pipe) ::dup2(pipeEnd, fd);
                if (to == Output::Discard && null >= 0) ::dup2(null, fd);
            };
            route(m_options.stdoutTo, out[1], STDOUT_FILENO);
            route(m_options.stderrTo, err[1], STDERR_FILENO);
            if (m_options.ownProcessGroup) ::setpgid(0, 0);
            if (m_options.inChild)
                if (const int code = m_options.inChild(); code != 0) ::_exit(code);
            ::_exit(body());
        }
        if (null >= 0) ::close(null);
        if (m_pid < 0) {
            closeAll();
            return;
        }
        // Keep only the parent's ends.
        for (int* fd : {&in[0], &out[1], &err[1]})
            if (*fd >= 0) ::close(*fd);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }

    static bool readSome(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (fd < 0 || left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    static std::string drain(int fd, std::string& buffer) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (readSome(fd, buffer, deadline)) {
        }
        std::string all;
        all.swap(buffer);
        return all;
    }

    ChildOptions m_options;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outBuffer;
    std::string m_errBuffer;
    std::optional<ChildExit> m_exit;
    long m_maxRssKb = 0;
};

}  // namespace kelvaro::test
