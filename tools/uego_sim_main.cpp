// uego-sim: a UEGO controller on a pseudo-terminal or serial device, for demos and tests.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "sim_line.h"
#include "sim_options.h"
#include "sim_pacer.h"
#include "sim_scenario.h"
#include "stop_signal.h"

using namespace kelvaro::sim;

namespace {

// Uses the same monotonic clock that sleepUntil waits on, so deadlines computed from it match the
// sleeps.
double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Absolute monotonic sleep; the carry keeps tv_nsec below one billion as clock_nanosleep requires,
// and an early wake from a signal just lets main check for a stop.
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

// Replaces a symlink left by an earlier run, never anything else.
bool makeLink(const std::string& target, const std::string& link, std::string& error) {
    struct stat st {};
    // Any symlink already at the path is removed whatever it points at; anything else there stops
    // with an error. Other lstat failures fall through to symlink, which reports its own errno.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = "cannot make the link " + link + ": something other than a symlink is there";
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        error = "cannot make the link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void removeLink(const std::string& target, const std::string& link) {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    // Removes the link only while it still names this run's path, so a link replaced since is
    // kept.
    if (n > 0 && std::string_view(buffer.data(), static_cast<std::size_t>(n)) == target)
        unlink(link.c_str());
}

void logItem(std::FILE* log, const SentItem& item) {
    // Four bytes as xx:xx:xx:xx take 11 characters plus the NUL, within the 16 here.
    char hex[16] = {};
    int used = 0;
    // snprintf returns the characters it wrote, which advance the write position and shrink the
    // room left.
    for (std::uint8_t i = 0; i < item.size; ++i)
        used += std::snprintf(hex + used, sizeof hex - static_cast<std::size_t>(used),
                              i ? ":%02x" : "%02x", item.bytes[i]);
    // Columns follow the second header line written in main; strays show - for ratio and supply
    // and stray as status.
    const bool frame = item.kind == SentItem::Kind::Frame;
    const std::string_view status = !frame ? "stray" : item.valid ? "valid" : "corrupt";
    const std::string_view scenario = scenarioName(item.scenario);
    const std::string_view phase = phaseName(item.phase);
    // The names are string_views, not NUL-terminated, so they print with %.*s and an explicit
    // length.
    if (frame) {
        std::fprintf(log, "%.6f %llu frame %s %u %u %.*s %.*s/%.*s\n", item.seconds,
                     static_cast<unsigned long long>(item.offset), hex, item.ratio(), item.supply(),
                     static_cast<int>(status.size()), status.data(), static_cast<int>(scenario.size()),
                     scenario.data(), static_cast<int>(phase.size()), phase.data());
    } else {
        std::fprintf(log, "%.6f %llu stray %s - - stray %.*s/%.*s\n", item.seconds,
                     static_cast<unsigned long long>(item.offset), hex,
                     static_cast<int>(scenario.size()), scenario.data(),
                     static_cast<int>(phase.size()), phase.data());
    }
}

// Counts for the stats line: items by kind and validity, plus bytes that line->send reported
// dropped.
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
        // 2 for usage errors, 1 for failures once running.
        return 2;
    }
    const SimOptions& o = parsed.options;
    if (o.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }

    kelvaro::tools::installStopSignals();
    // With SIGPIPE ignored, writing to a closed FIFO log or stdout returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Without a given seed, two 32-bit draws make a 64-bit one, which the log header and stats
    // line record.
    const std::uint64_t seed = o.seed ? *o.seed : (std::uint64_t{std::random_device{}()} << 32) ^
                                                      std::random_device{}();
    std::string error;
    // The pseudo-terminal is opened with the byte rate; a named device is opened as given.
    auto line = o.device.empty() ? SimLine::openPty(o.bytesPerSecond, error)
                                 : SimLine::openDevice(o.device, error);
    if (!line) {
        std::fprintf(stderr, "uego-sim: %s\n", error.c_str());
        return 1;
    }
    std::FILE* log = nullptr;
    if (!o.logPath.empty()) {
        // fopen with w truncates at once, before the link is attempted, so a failed link still
        // leaves the log emptied down to its header.
        log = std::fopen(o.logPath.c_str(), "w");
        if (!log) {
            std::fprintf(stderr, "uego-sim: cannot write the log %s: %s\n", o.logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
        // Scenario, seed and rate are all the stream depends on, so this header is enough to
        // reproduce it.
        std::fprintf(log, "# uego-sim scenario=%s seed=%llu rate=%g device=%s\n",
                     std::string(scenarioName(o.scenario)).c_str(),
                     static_cast<unsigned long long>(seed), o.bytesPerSecond, line->path().c_str());
        std::fprintf(log, "# time offset kind bytes ratio supply status scenario/phase\n");
        std::fflush(log);
    }
    // The link is made only after line and log are open; on failure the log is closed before exit.
    if (!o.linkPath.empty() && !makeLink(line->path(), o.linkPath, error)) {
        std::fprintf(stderr, "uego-sim: %s\n", error.c_str());
        if (log) std::fclose(log);
        return 1;
    }
    // The path on stdout lets a script find the line.
    std::printf("%s\n", line->path().c_str());
    std::fflush(stdout);

    // At 960 bytes per second a 10 ms tick carries nine or ten bytes.
    constexpr double kTickSeconds = 0.010;
    ByteSource source(o.scenario, seed, o.bytesPerSecond);
    Pacer pacer;
    Totals totals;
    std::vector<std::uint8_t> bytes;
    std::vector<SentItem> items;
    int status = 0;
    const double start = monotonicSeconds();
    double nextTick = start;
    double lineSeconds = 0;
    bool last = false;
    while (!kelvaro::tools::stopRequested() && !last) {
        nextTick += kTickSeconds;
        sleepUntil(nextTick);
        double wall = monotonicSeconds() - start;
        // After 5 s suspended, for example, the deadline moves to now instead of catching up 500
        // ticks one by one.
        if (wall > nextTick - start + 1.0) nextTick = start + wall;  // don't spin through missed ticks
        // The final pass asks for exactly the duration, then the loop ends.
        if (o.durationSeconds && wall >= *o.durationSeconds) {
            wall = *o.durationSeconds;
            last = true;
        }
        bytes.clear();
        items.clear();
        lineSeconds = pacer.lineSecondsAt(wall);
        // Tick jitter changes only how the stream is split across calls, never its bytes.
        source.bytesUntil(lineSeconds, bytes, &items);
        std::size_t dropped = 0;
        // A send failure stops the loop, and the cleanup below still runs.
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
            if (log) logItem(log, item);
        }
        // Flushed once per tick that sent items, so the log keeps pace with the line.
        if (log && !items.empty()) std::fflush(log);
    }

    // Only the link of this run is removed, and before the log closes and stats print.
    if (!o.linkPath.empty()) removeLink(line->path(), o.linkPath);
    if (log) std::fclose(log);
    // The max keeps the rate finite when no line time has passed.
    if (o.stats) {
        std::fprintf(stderr,
                     "uego-sim: scenario %s, seed %llu: %llu bytes in %.3f s of line time (%.1f "
                     "bytes/s), %llu valid frames, %llu corrupt, %llu stray runs, %llu bytes "
                     "dropped, %.3f s lost to stalls\n",
                     std::string(scenarioName(o.scenario)).c_str(),
                     static_cast<unsigned long long>(seed),
                     static_cast<unsigned long long>(source.bytesSent()),
                     lineSeconds,
                     static_cast<double>(source.bytesSent()) / std::max(1e-9, lineSeconds),
                     static_cast<unsigned long long>(totals.validFrames),
                     static_cast<unsigned long long>(totals.corruptFrames),
                     static_cast<unsigned long long>(totals.strayRuns),
                     static_cast<unsigned long long>(totals.dropped), pacer.lostSeconds());
    }
    return status;
}
