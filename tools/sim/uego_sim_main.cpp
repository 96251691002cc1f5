// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// uego-sim: a UEGO controller on a pseudo-terminal or serial device, for demos and tests.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_line.h"
#include "sim_log.h"
#include "sim_options.h"
#include "sim_pacer.h"
#include "sim_scenario.h"
#include "stop_signal.h"

using namespace kelvaro::sim;

namespace {

// Reads CLOCK_MONOTONIC, which wall-clock adjustments do not move and which sleepUntil also waits
// on, so the deadlines main derives from it and the sleeps agree.
double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sleeps until an absolute CLOCK_MONOTONIC time, on the same scale monotonicSeconds returns. The
// split into whole seconds and nanoseconds must keep tv_nsec below one billion or clock_nanosleep
// refuses it, hence the carry. Its result is ignored: a signal ends the sleep early, and the loop
// in main then checks whether a stop was asked for.
void sleepUntil(double seconds) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

// What a link of an earlier run points at: a terminal device, or a pseudo-terminal that went
// away with that run. A user's own link to anything else is no one's to replace.
bool pointsAtTerminal(const std::string& link) {
    std::string target(4096, '\0');
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    // readlink writes no terminating NUL and fills the buffer at most; a result that fills it may
    // have been cut short, so it counts as not a terminal.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(n));
    const std::string_view pts = "/dev/pts/";
    struct stat st {};
    // stat follows the link. A dangling link whose text starts with /dev/pts/ is the
    // pseudo-terminal of a run that has ended; any other stat failure leaves the link alone.
    if (stat(link.c_str(), &st) != 0) return errno == ENOENT && target.starts_with(pts);
    if (!S_ISCHR(st.st_mode)) return false;
    // realpath resolves every link in the chain, so a link to another link that ends at
    // /dev/ttyUSB0 is judged by that final name.
    char* real = realpath(link.c_str(), nullptr);
    if (!real) return false;
    const std::string resolved = real;
    free(real);
    return resolved.starts_with(pts) || resolved.starts_with("/dev/tty");
}

// Replaces the symlink of an earlier run, never anything else.
bool makeLink(const std::string& target, const std::string& link, std::string& error) {
    struct stat st {};
    // lstat looks at the path itself, not at what a symlink there points to.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = "cannot make the link " + link + ": something other than a symlink is there";
            return false;
        }
        if (!pointsAtTerminal(link)) {
            error = "cannot make the link " + link + ": a symlink to something other than a terminal device is there";
            return false;
        }
        // If this unlink fails, symlink below fails too and reports why.
        unlink(link.c_str());
    } else if (errno != ENOENT) {
        error = "cannot make the link " + link + ": " + std::strerror(errno);
        return false;
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        error = "cannot make the link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The --log file: opened before anything is written, emptied only when the run starts, removed
// again if it was made for a run that never started.
class LogFile {
public:
    // Only a file this object created with O_EXCL is removed, and only when start never ran, so an
    // existing log or FIFO survives a run that fails before starting.
    ~LogFile() {
        if (m_file) std::fclose(m_file);
        if (m_created && !m_started) unlink(m_path.c_str());
    }

    bool open(const std::string& path, std::string& error) {
        m_path = path;
        // O_EXCL tells a new file from an existing one; an existing one is opened without
        // truncation, which waits for start.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
        m_created = fd >= 0;
        // Non-blocking open: a FIFO without a reader fails instead of waiting for one.
        if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        // fstat records the type, and the device and inode pair that isFile compares against.
        if (fd < 0 || fstat(fd, &st) != 0) return failed(error);
        m_regular = S_ISREG(st.st_mode);
        m_device = st.st_dev;
        m_inode = st.st_ino;
        const int flags = fcntl(fd, F_GETFL);
        // O_NONBLOCK was only for the open; clearing it makes later writes to a FIFO wait for room
        // instead of failing with EAGAIN.
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        m_file = fdopen(fd, "w");
        // fdopen did not take ownership of fd on failure, so it is closed here.
        if (!m_file) {
            ::close(fd);
            return failed(error);
        }
        return true;
    }

    // Whether fd is the log file itself.
    bool isFile(int fd) const {
        struct stat st {};
        // Only a regular file is compared; for a FIFO or device this is always false.
        return m_file && m_regular && fstat(fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
    }

    bool start(std::string& error) {
        m_started = true;
        // Truncation happens only now, and only for a regular file, so a failure before the run
        // starts leaves an existing log's contents in place.
        if (m_regular && ftruncate(fileno(m_file), 0) != 0) return failed(error);
        return true;
    }

    std::FILE* file() const { return m_file; }

    // After writes: false with error set when they did not all reach the file.
    bool flush(std::string& error) {
        // ferror also catches a failed fputs from earlier whose error fflush may not report again.
        if (std::fflush(m_file) != 0 || std::ferror(m_file)) return failed(error);
        return true;
    }

    bool close(std::string& error) {
        std::FILE* file = m_file;
        // m_file is cleared first so the destructor never closes the stream a second time, even
        // when fclose fails.
        m_file = nullptr;
        if (std::fclose(file) != 0) return failed(error);
        return true;
    }

private:
    bool failed(std::string& error) {
        // When errno is 0, as after an error seen only through ferror, the message uses the text
        // for EIO.
        error = "cannot write the log " + m_path + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }

    std::string m_path;
    std::FILE* m_file = nullptr;
    bool m_created = false;
    bool m_started = false;
    bool m_regular = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

void removeLink(const std::string& target, const std::string& link) {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    // The link goes only if it still names this run's path; one that another run has since
    // replaced is left.
    if (n > 0 && std::string_view(buffer.data(), static_cast<std::size_t>(n)) == target) unlink(link.c_str());
}

// Per-run counts for the stats line: items by kind and validity, and bytes that line->send
// reported dropped.
struct Totals {
    std::uint64_t validFrames = 0;
    std::uint64_t corruptFrames = 0;
    std::uint64_t strayRuns = 0;
    std::uint64_t dropped = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParsedOptions parsed = parseOptions(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "uego-sim: %s (see uego-sim --help)\n", parsed.error.c_str());
        // Usage errors exit with 2, failures while running with 1.
        return 2;
    }
    const SimOptions& o = parsed.options;
    if (o.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }

    kelvaro::tools::installStopSignals();
    // With SIGPIPE ignored, a write to a closed pipe or FIFO, such as the log or stdout, fails
    // with EPIPE and is reported instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Without a given seed, two 32-bit draws make a 64-bit one; it goes into the log header and
    // the stats line so the run can be replayed.
    const std::uint64_t seed =
        o.seed ? *o.seed : (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    std::string error;
    const auto fail = [&error](int status) {
        std::fprintf(stderr, "uego-sim: %s\n", error.c_str());
        return status;
    };
    // Every output is opened before any is emptied, and the link is made last of all, so a bad
    // argument leaves the user's files as they were.
    auto line = o.device.empty() ? SimLine::openPty(error) : SimLine::openDevice(o.device, error);
    if (!line) return fail(1);
    LogFile log;
    if (!o.logPath.empty()) {
        if (!log.open(o.logPath, error)) return fail(1);
        if (!o.device.empty()) {
            struct stat st {};
            // Only a regular file can also be the log. Comparing device and inode catches the same
            // file under two names, such as a relative and an absolute path.
            if (stat(o.device.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                const int fd = ::open(o.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                const bool same = fd >= 0 && log.isFile(fd);
                if (fd >= 0) ::close(fd);
                if (same) {
                    error = "--log and --device name the same file";
                    return fail(2);
                }
            }
        }
    }
    // The link comes after every output has opened; from here on failures go through abandon so it
    // is removed again.
    if (!o.linkPath.empty() && !makeLink(line->path(), o.linkPath, error)) return fail(1);
    const auto abandon = [&](int status) {
        if (!o.linkPath.empty()) removeLink(line->path(), o.linkPath);
        return fail(status);
    };
    if (log.file()) {
        if (!log.start(error)) return abandon(1);
        // start has just truncated the log, so this header becomes its first line.
        std::fputs(logHeader(o.scenario, seed, o.bytesPerSecond, line->path()).c_str(), log.file());
        if (!log.flush(error)) return abandon(1);
    }
    if (!line->start(error)) return abandon(1);
    // The path goes to stdout for a script to read; a failed flush, such as EPIPE with stdout
    // closed, abandons the run.
    std::printf("%s\n", line->path().c_str());
    if (std::fflush(stdout) != 0) {
        error = std::string("cannot write to stdout: ") + std::strerror(errno);
        return abandon(1);
    }

    // At 960 bytes per second a 10 ms tick carries nine or ten bytes.
    constexpr double kTickSeconds = 0.010;
    ByteSource source(o.scenario, seed, o.bytesPerSecond);
    Pacer pacer;
    Totals totals;
    std::vector<std::uint8_t> bytes;
    std::vector<SentItem> items;
    int status = 0;
    const double start = monotonicSeconds();
    // Deadlines advance from a fixed start by whole ticks, so time spent working inside a tick
    // does not add up as drift.
    double nextTick = start;
    double lineSeconds = 0;
    bool last = false;
    while (!kelvaro::tools::stopRequested() && !last) {
        nextTick += kTickSeconds;
        sleepUntil(nextTick);
        double wall = monotonicSeconds() - start;
        // After a stall longer than a second, say 5 s suspended, the deadline jumps to now instead
        // of being caught up one tick at a time.
        if (wall > nextTick - start + 1.0) nextTick = start + wall;  // don't spin through missed ticks
        // The last pass is clamped to exactly the duration, so the final call asks for no more
        // than that wall time.
        if (o.durationSeconds && wall >= *o.durationSeconds) {
            wall = *o.durationSeconds;
            last = true;
        }
        bytes.clear();
        items.clear();
        // Pacer turns wall time into line time; the time it lost to stalls is reported through
        // lostSeconds.
        lineSeconds = pacer.lineSecondsAt(wall);
        // Since the stream does not depend on how line time is cut into calls, jitter in the ticks
        // changes only how bytes are grouped, not which bytes go out.
        source.bytesUntil(lineSeconds, bytes, &items);
        std::size_t dropped = 0;
        // A send failure ends the loop but still passes through the link and log cleanup below.
        if (!line->send(bytes, dropped, error)) {
            std::fprintf(stderr, "uego-sim: %s\n", error.c_str());
            status = 1;
            break;
        }
        totals.dropped += dropped;
        line->service();
        for (const auto& item : items) {
            if (item.kind == SentItem::Kind::Stray) ++totals.strayRuns;
            else if (item.valid) ++totals.validFrames;
            else ++totals.corruptFrames;
            if (log.file()) std::fputs(logLine(item).c_str(), log.file());
        }
        // The log is flushed once per tick that sent something, not after each item.
        if (log.file() && !items.empty() && !log.flush(error)) {
            std::fprintf(stderr, "uego-sim: %s\n", error.c_str());
            status = 1;
            break;
        }
    }

    if (!o.linkPath.empty()) removeLink(line->path(), o.linkPath);
    // A close failure is reported only when the run had not already failed.
    if (log.file() && !log.close(error) && status == 0) {
        std::fprintf(stderr, "uego-sim: %s\n", error.c_str());
        status = 1;
    }
    // Dividing by at least 1e-9 s keeps the rate finite when the run stopped before any line time
    // passed.
    if (o.stats) {
        std::fprintf(stderr,
                     "uego-sim: scenario %s, seed %llu: %llu bytes in %.3f s of line time (%.1f "
                     "bytes/s), %llu valid frames, %llu corrupt, %llu stray runs, %llu bytes "
                     "dropped, %.3f s lost to stalls\n",
                     std::string(scenarioName(o.scenario)).c_str(), static_cast<unsigned long long>(seed),
                     static_cast<unsigned long long>(source.bytesSent()), lineSeconds,
                     static_cast<double>(source.bytesSent()) / std::max(1e-9, lineSeconds),
                     static_cast<unsigned long long>(totals.validFrames),
                     static_cast<unsigned long long>(totals.corruptFrames),
                     static_cast<unsigned long long>(totals.strayRuns), static_cast<unsigned long long>(totals.dropped),
                     pacer.lostSeconds());
    }
    return status;
}
