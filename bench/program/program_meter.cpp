// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// program-meter: times a windowed program from the X server's side, for the whole-program
// benchmarks (run-benchmarks drives it).
//
//   program-meter launch [--title T] [--title-prefix] [--reading PREFIX] [--background]
//                        [--exit-when-done] [--timeout S] -- CMD ARGS...
//       Starts CMD and reports, in ms after the exec, when its top-level window of WM_NAME T was
//       mapped (MapNotify on the root window) and, with --reading, when its task-bar text
//       (_NET_WM_ICON_NAME, of its task-bar entry where it has one) first began with PREFIX while another window held the focus.
//       --background keeps the focus on a window of our own. Without --exit-when-done it waits
//       for CMD to end (someone else ends it); with it, it sends SIGTERM once it has its figures.
//
//   program-meter latency --samples N [--mode stream|burst] [--title T] [--seed S] -- CMD ARGS...
//       Plays the controller on a pseudo-terminal of its own (every "{}" in ARGS becomes the
//       slave path), keeps the program in the background and changes the ratio byte at random
//       moments; each sample is the time from the write() of the first frame carrying the new
//       value to the PropertyNotify of the task-bar text showing it. stream: frames back to back
//       at 9600 bit/s (960 B/s), as a controller sends them; burst: the line is idle except for
//       two frames written at once at each change. With each sample it gives read_ms, when the
//       program's poll read the line with the new value (the purge that follows a read that found
//       a frame, which the master sees in packet mode), poll, which poll after the change that
//       was (1 or 2), and phase_ms, the time from the read before the change to the change.
//       The meter keeps no descriptor of the slave: the program refuses a device that another
//       process has open.
//
// Output: "key=value" lines on stdout; the latency samples one per line as "sample_ms=...".
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include "frame.h"

extern char** environ;

namespace {

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "program-meter: %s\n", message.c_str());
    std::exit(2);
}

class X {
public:
    X() {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c)) die("cannot connect to the X display (DISPLAY set?)");
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        wmName = intern("WM_NAME");
        netWmName = intern("_NET_WM_NAME");
        iconName = intern("_NET_WM_ICON_NAME");
        // Our own window, to hold the keyboard focus so that the program is in the background.
        m_own = xcb_generate_id(m_c);
        const std::uint32_t values[] = {1};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_own, root(), 1000, 700, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
        const char name[] = "program-meter focus";
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_own, wmName, XCB_ATOM_STRING, 8, sizeof name - 1, name);
        xcb_map_window(m_c, m_own);
        const std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(m_c, root(), XCB_CW_EVENT_MASK, mask);
        sync();
    }
    ~X() { xcb_disconnect(m_c); }

    xcb_window_t root() const { return m_screen->root; }
    xcb_window_t own() const { return m_own; }
    int fd() const { return xcb_get_file_descriptor(m_c); }

    xcb_atom_t intern(const char* name) {
        auto* r = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return atom;
    }
    std::string property(xcb_window_t w, xcb_atom_t atom) {
        auto cookie = xcb_get_property(m_c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        std::string value;
        if (auto* r = xcb_get_property_reply(m_c, cookie, nullptr)) {
            value.assign(static_cast<const char*>(xcb_get_property_value(r)),
                         static_cast<std::size_t>(xcb_get_property_value_length(r)));
            std::free(r);
        }
        return value;
    }
    std::string title(xcb_window_t w) {
        std::string t = property(w, netWmName);
        return t.empty() ? property(w, wmName) : t;
    }
    // The window that carries the program's task-bar text: a task-bar entry of its own (another
    // top-level window of the same process with a name), or the window itself.
    xcb_window_t taskBarWindow(xcb_window_t w) {
        const xcb_atom_t pidAtom = intern("_NET_WM_PID");
        const std::string pid = property(w, pidAtom);
        xcb_window_t found = w;
        if (auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, root()), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                if (children[i] != w && !pid.empty() && property(children[i], pidAtom) == pid &&
                    !property(children[i], netWmName).empty())
                    found = children[i];
            std::free(tree);
        }
        return found;
    }
    void watch(xcb_window_t w) {
        const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE |
                                      XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(m_c, w, XCB_CW_EVENT_MASK, mask);
    }
    xcb_window_t focus() {
        xcb_window_t f = XCB_NONE;
        if (auto* r = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)) {
            f = r->focus;
            std::free(r);
        }
        return f;
    }
    void takeFocus() {
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, m_own, XCB_CURRENT_TIME);
        xcb_flush(m_c);
    }
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    // Next event within `timeoutMs` (negative: wait for ever); stamps its arrival.
    xcb_generic_event_t* next(int timeoutMs, double& arrivedMs) {
        if (auto* e = xcb_poll_for_queued_event(m_c)) {
            arrivedMs = nowMs();
            return e;
        }
        pollfd p{fd(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return nullptr;
        arrivedMs = nowMs();
        if (xcb_connection_has_error(m_c)) die("lost the X connection");
        return xcb_poll_for_event(m_c);
    }

    xcb_atom_t wmName = 0, netWmName = 0, iconName = 0;

private:
    xcb_connection_t* m_c = nullptr;
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_own = 0;
};

struct Child {
    pid_t pid = -1;
    int status = 0;
    bool done = false;
    bool poll() {
        if (!done && ::waitpid(pid, &status, WNOHANG) == pid) done = true;
        return done;
    }
    void stop() {
        if (!poll()) ::kill(pid, SIGTERM);
        const double end = nowMs() + 10000;
        while (!poll() && nowMs() < end) ::usleep(5000);
        if (!done) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            done = true;
        }
    }
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
};

Child spawn(const std::vector<std::string>& cmd, double& startedMs) {
    std::vector<char*> argv;
    for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    startedMs = nowMs();
    if (::posix_spawnp(&child.pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) die("cannot start " + cmd[0]);
    return child;
}

struct Common {
    std::string title = "Kelvaro UEGO INTERFACE";
    bool titlePrefix = false;
    double timeoutS = 20;
    std::vector<std::string> cmd;

    bool matches(const std::string& name) const { return titlePrefix ? name.rfind(title, 0) == 0 : name == title; }
};

// Waits for the MapNotify of the program's window; returns it and when it came.
std::optional<xcb_window_t> waitMapped(X& x, const Common& o, Child& child, double& mappedMs) {
    const double end = nowMs() + o.timeoutS * 1e3;
    while (nowMs() < end) {
        double at = 0;
        xcb_generic_event_t* e = x.next(50, at);
        if (!e) {
            if (child.poll()) return std::nullopt;
            continue;
        }
        std::optional<xcb_window_t> found;
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
            if (m->event == x.root() && m->window != x.own() && o.matches(x.title(m->window))) {
                found = m->window;
                mappedMs = at;
            }
        }
        std::free(e);
        if (found) return found;
    }
    return std::nullopt;
}

// Keeps the focus off the program: whenever its window gains the focus, take it back.
bool handleFocus(X& x, xcb_window_t w, xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_FOCUS_IN) return false;
    const auto* f = reinterpret_cast<xcb_focus_in_event_t*>(e);
    if (f->event == w) x.takeFocus();
    return true;
}

std::string getArg(int& i, int argc, char** argv) {
    if (i + 1 >= argc) die(std::string(argv[i]) + " needs a value");
    return argv[++i];
}

int launch(int argc, char** argv) {
    Common o;
    std::optional<std::string> readingPrefix;
    bool background = false, exitWhenDone = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            o.cmd.assign(argv + i + 1, argv + argc);
            break;
        }
        if (a == "--title") o.title = getArg(i, argc, argv);
        else if (a == "--title-prefix") o.titlePrefix = true;
        else if (a == "--reading") readingPrefix = getArg(i, argc, argv);
        else if (a == "--background") background = true;
        else if (a == "--exit-when-done") exitWhenDone = true;
        else if (a == "--timeout") o.timeoutS = std::atof(getArg(i, argc, argv).c_str());
        else die("unknown option " + std::string(a));
    }
    if (o.cmd.empty()) die("launch needs -- CMD");
    if (readingPrefix) background = true;

    X x;
    double startedMs = 0, mappedMs = 0;
    Child child = spawn(o.cmd, startedMs);
    std::printf("pid=%d\n", child.pid);
    std::fflush(stdout);
    const auto w = waitMapped(x, o, child, mappedMs);
    if (!w) {
        std::printf("error=window never mapped\n");
        child.stop();
        return 1;
    }
    std::printf("window=0x%x\nmap_ms=%.3f\n", *w, mappedMs - startedMs);
    std::fflush(stdout);
    const xcb_window_t text = x.taskBarWindow(*w);
    if (background) {
        x.watch(*w);
        if (text != *w) x.watch(text);
        x.sync();
        if (x.focus() == *w) x.takeFocus();
    }
    bool haveReading = !readingPrefix;
    const double end = nowMs() + o.timeoutS * 1e3;
    while (!child.poll()) {
        if (exitWhenDone && haveReading) break;
        if (!haveReading && nowMs() > end) {
            std::printf("error=no reading within %.0f s\n", o.timeoutS);
            break;
        }
        double at = 0;
        xcb_generic_event_t* e = x.next(100, at);
        if (!e) continue;
        if (background) handleFocus(x, *w, e);
        if (!haveReading && (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
            if (p->window == text && p->atom == x.iconName && x.focus() != *w &&
                x.property(text, x.iconName).rfind(*readingPrefix, 0) == 0) {
                haveReading = true;
                std::printf("reading_ms=%.3f\n", at - startedMs);
                std::fflush(stdout);
            }
        }
        std::free(e);
    }
    child.stop();
    std::printf("exit=%d\n", child.exitCode());
    return haveReading ? 0 : 1;
}

// The controller's end of the line for the latency run.
class Controller {
public:
    explicit Controller(bool stream) : m_stream(stream) {
        termios t{};
        cfmakeraw(&t);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        char name[256] = {};
        int slave = -1;
        if (::openpty(&m_master, &slave, name, &t, nullptr) != 0) die("openpty failed");
        // The slave keeps its settings while the master lives; the program opens it alone.
        ::close(slave);
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        int one = 1;
        if (::ioctl(m_master, TIOCPKT, &one) != 0) die("packet mode on the pty master failed");
        m_path = name;
        if (m_stream) m_thread = std::thread([this] { run(); });
        m_watcher = std::thread([this] { watchReads(); });
    }
    ~Controller() {
        m_quit = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_watcher.joinable()) m_watcher.join();
        ::close(m_master);
    }
    const std::string& path() const { return m_path; }

    static constexpr double kFrameMs = 4.0 * 10.0 / 9.6;  // 4 bytes of 10 bits at 9600 bit/s

    struct Sent {
        double atMs;        // the write() of the first frame with the new byte
        double previousMs;  // the write() of the frame before it (streaming line), or -inf
    };

    // Switches to a new ratio byte.
    Sent change(std::uint8_t ratio) {
        if (!m_stream) {
            const kelvaro::Frame f = kelvaro::makeFrame(ratio, kSupply);
            const std::uint8_t two[8] = {f[0], f[1], f[2], f[3], f[0], f[1], f[2], f[3]};
            const double at = nowMs();
            if (readerOnLine()) writeAll(two, sizeof two);
            return {at, -std::numeric_limits<double>::infinity()};
        }
        std::unique_lock lock(m_mutex);
        m_pending = ratio;
        m_sent.reset();
        m_cv.wait(lock, [this] { return m_sent.has_value(); });
        return *m_sent;
    }

    // The last read seen before `atMs`, if any.
    std::optional<double> readBefore(double atMs) {
        std::lock_guard lock(m_readMutex);
        std::optional<double> last;
        for (double at : m_reads)
            if (at < atMs) last = at;
        return last;
    }

    // When the program's poll read the line: the n-th read that began after `afterMs` (n from 1),
    // or nothing if it has not happened yet.
    std::optional<double> readAfter(double afterMs, int n) {
        std::lock_guard lock(m_readMutex);
        for (double at : m_reads)
            if (at > afterMs && --n == 0) return at;
        return std::nullopt;
    }

private:
    static constexpr std::uint8_t kSupply = 224;  // 14.1 V

    // The program's reads, seen from outside: a read that found a frame is followed at once by
    // a purge of the receive queue, which packet mode reports on the master.
    void watchReads() {
        timespec pause{0, 1000000};
        while (!m_quit) {
            pollfd p{m_master, POLLIN | POLLPRI, 0};
            const int n = ::poll(&p, 1, 20);
            const double at = nowMs();
            if (n <= 0) continue;
            if (p.revents & (POLLHUP | POLLERR)) {
                // No one has the slave open (yet, or any more).
                clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
                continue;
            }
            std::uint8_t packet[512];
            const ssize_t k = ::read(m_master, packet, sizeof packet);
            if (k <= 0 || (packet[0] & TIOCPKT_FLUSHREAD) == 0) continue;
            m_unread = 0;
            std::lock_guard lock(m_readMutex);
            m_reads.push_back(at);
            if (m_reads.size() > 4096) m_reads.erase(m_reads.begin(), m_reads.begin() + 2048);
        }
    }

    // Whether a process has the slave open: until then the master hangs up.
    bool readerOnLine() const {
        pollfd p{m_master, POLLOUT, 0};
        return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
    }

    void writeAll(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t k = ::write(m_master, p, n);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) die("write to the pty master failed");
            p += k;
            n -= static_cast<std::size_t>(k);
            m_unread += static_cast<std::size_t>(k);
        }
    }
    void run() {
        // Nothing waits on the slave before the program opens it, and little between its purges.
        std::uint8_t ratio = 147;
        double previous = -std::numeric_limits<double>::infinity();
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!m_quit) {
            bool notify = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_pending) {
                    ratio = *m_pending;
                    m_pending.reset();
                    notify = true;
                }
            }
            // What was written since the last purge is at most what waits on the slave.
            const kelvaro::Frame f = kelvaro::makeFrame(ratio, kSupply);
            const double at = nowMs();
            const bool write = readerOnLine() && (m_unread < 2048 || notify);
            if (write) writeAll(f.data(), f.size());
            if (notify) {
                std::lock_guard lock(m_mutex);
                m_sent = Sent{at, previous};
                m_cv.notify_all();
            }
            if (write) previous = at;
            next.tv_nsec += static_cast<long>(kFrameMs * 1e6);
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    bool m_stream;
    int m_master = -1;
    std::atomic<std::size_t> m_unread{0};
    std::string m_path;
    std::thread m_thread;
    std::thread m_watcher;
    std::atomic<bool> m_quit{false};
    std::mutex m_readMutex;
    std::vector<double> m_reads;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<std::uint8_t> m_pending;
    std::optional<Sent> m_sent;
};

// The ratio byte a task-bar text " AFR = 14.7" shows, or -1.
int shownRatio(const std::string& text) {
    const auto eq = text.find("= ");
    if (text.rfind(" AFR = ", 0) != 0 || eq == std::string::npos) return -1;
    return static_cast<int>(std::lround(std::atof(text.c_str() + eq + 2) * 10.0));
}

int latency(int argc, char** argv) {
    Common o;
    int samples = 100;
    bool stream = true;
    std::uint64_t seed = 1;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            o.cmd.assign(argv + i + 1, argv + argc);
            break;
        }
        if (a == "--title") o.title = getArg(i, argc, argv);
        else if (a == "--samples") samples = std::atoi(getArg(i, argc, argv).c_str());
        else if (a == "--seed") seed = std::strtoull(getArg(i, argc, argv).c_str(), nullptr, 10);
        else if (a == "--mode") {
            const std::string m = getArg(i, argc, argv);
            if (m != "stream" && m != "burst") die("--mode is stream or burst");
            stream = m == "stream";
        } else die("unknown option " + std::string(a));
    }
    if (o.cmd.empty()) die("latency needs -- CMD");

    Controller line(stream);
    if (stream) std::printf("frame_ms=%.4f\n", Controller::kFrameMs);
    for (auto& a : o.cmd)
        for (std::size_t at; (at = a.find("{}")) != std::string::npos;) a.replace(at, 2, line.path());

    // The program's poll and tick timers keep the phase they got at its start; start it at a
    // random moment so that successive runs do not inherit one phase from the run before.
    std::mt19937_64 rng(seed);
    const double startAt = nowMs() + std::uniform_real_distribution<double>(0.0, 500.0)(rng);
    while (nowMs() < startAt) ::usleep(1000);

    X x;
    double startedMs = 0, mappedMs = 0;
    Child child = spawn(o.cmd, startedMs);
    const auto w = waitMapped(x, o, child, mappedMs);
    // The program must not outlive a failed run: it holds the caller's output pipes.
    auto fail = [&child](const std::string& message) {
        child.stop();
        die(message);
    };
    if (!w) fail("the window never mapped");
    const xcb_window_t text = x.taskBarWindow(*w);
    x.watch(*w);
    if (text != *w) x.watch(text);
    x.sync();
    if (x.focus() == *w) x.takeFocus();

    std::uniform_real_distribution<double> phase(0.0, 500.0);  // the poll and tick pattern repeats every 500 ms
    int shown = -1;
    // Waits until the task-bar text shows `ratio`; the arrival time of that PropertyNotify.
    auto waitShown = [&](int ratio, double timeoutMs) -> std::optional<double> {
        const double end = nowMs() + timeoutMs;
        while (nowMs() < end && !child.poll()) {
            double at = 0;
            xcb_generic_event_t* e = x.next(20, at);
            if (!e) continue;
            handleFocus(x, *w, e);
            std::optional<double> result;
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (p->window == text && p->atom == x.iconName) {
                    shown = shownRatio(x.property(text, x.iconName));
                    if (shown == ratio) result = at;
                }
            }
            std::free(e);
            if (result) return result;
        }
        return std::nullopt;
    };

    // Settle: the port opens on activation, then the first value must reach the task bar.
    std::uint8_t ratio = 147;
    bool settled = false;
    for (int tries = 0; tries < 40 && !settled; ++tries) {
        if (!stream) line.change(ratio);
        settled = waitShown(ratio, 500).has_value() || shown == ratio;
    }
    if (!settled) fail("the first reading never reached the task bar");

    int missed = 0;
    for (int i = 0; i < samples; ++i) {
        ratio = static_cast<std::uint8_t>(100 + (ratio - 100 + 37) % 101);  // 10.0 .. 20.0 AFR
        const double waitUntil = nowMs() + phase(rng);
        while (nowMs() < waitUntil) {
            double at = 0;
            if (xcb_generic_event_t* e = x.next(5, at)) {
                handleFocus(x, *w, e);
                std::free(e);
            }
        }
        const Controller::Sent sent = line.change(ratio);
        const double sentMs = sent.atMs;
        const auto seenMs = waitShown(ratio, 2000);
        if (!seenMs) {
            ++missed;
            continue;
        }
        // The poll that takes the new value. The decoder takes the oldest frame of a chunk, and a
        // chunk holds what came after the previous poll's read and purge: on a streaming line the
        // new frame leads the next chunk only when the frame before it went with that read;
        // otherwise the next poll still shows the old value and the one after it the new.
        const auto lastRead = line.readBefore(sentMs);
        const int poll = !stream || (lastRead && *lastRead > sent.previousMs) ? 1 : 2;
        const auto readMs = line.readAfter(sentMs, poll);
        std::printf("sample_ms=%.3f poll=%d", *seenMs - sentMs, poll);
        if (readMs && *readMs <= *seenMs) std::printf(" read_ms=%.3f", *readMs - sentMs);
        if (lastRead) std::printf(" phase_ms=%.3f", sentMs - *lastRead);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("missed=%d\n", missed);
    child.stop();
    std::printf("exit=%d\n", child.exitCode());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "launch") return launch(argc, argv);
    if (mode == "latency") return latency(argc, argv);
    std::fprintf(stderr, "usage: program-meter launch|latency [options] -- CMD ARGS...\n");
    return 2;
}
