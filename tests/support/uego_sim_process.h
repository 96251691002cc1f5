// Runs uego-sim (or any program) as a child with its stdout and stderr on pipes, for tests that
// need a controller on a pseudo-terminal:
//
//   kelvaro::test::UegoSimProcess sim(pathToUegoSim, {"--scenario", "idle", "--seed", "1"});
//   std::string device = sim.readLine(std::chrono::seconds(5));   // first line: e.g. /dev/pts/7
//   ... open device, read ...
//   sim.kill(SIGTERM);
//   EXPECT_EQ(sim.wait(std::chrono::seconds(5)), 0);
//
// POSIX only. The destructor kills (SIGKILL) and reaps a child that is still running.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvaro::test {

class UegoSimProcess {
public:
    UegoSimProcess(const std::string& program, const std::vector<std::string>& args) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> argvStrings;
        argvStrings.push_back(program);
        argvStrings.insert(argvStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argvStrings) argv.push_back(s.data());
        argv.push_back(nullptr);

        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }

    ~UegoSimProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0) close(m_out);
        if (m_err >= 0) close(m_err);
    }

    UegoSimProcess(const UegoSimProcess&) = delete;
    UegoSimProcess& operator=(const UegoSimProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Next line of stdout without its newline; empty at end of output or after the timeout.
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

    bool kill(int sig) { return m_pid > 0 && !m_status && ::kill(m_pid, sig) == 0; }

    // The exit code once the child has ended, or nothing if it was killed by a signal or is still
    // running at the timeout (it is then left running).
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_status) {
            int status = 0;
            rusage usage{};
            const pid_t r = wait4(m_pid, &status, WNOHANG, &usage);
            if (r == m_pid) {
                m_status = status;
                m_maxRssKb = usage.ru_maxrss;
                break;
            }
            if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            usleep(5000);
        }
        if (!WIFEXITED(*m_status)) return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

    // The child's peak resident memory in KiB, once wait() has seen it end.
    long maxRssKb() const { return m_maxRssKb; }

    // Everything the child wrote to stdout (after what readLine took) and stderr; call after wait().
    std::string remainingStdout() { return drain(m_out, m_outBuffer); }
    std::string stderrText() { return drain(m_err, m_errBuffer); }

private:
    static bool readSome(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (fd < 0 || left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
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

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outBuffer;
    std::string m_errBuffer;
    std::optional<int> m_status;
    long m_maxRssKb = 0;
};

}  // namespace kelvaro::test
