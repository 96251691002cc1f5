// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The real kelvaro-uego under Xvfb, with a pseudo-terminal bound over /dev/ttyS0 in a private
// mount namespace, so the untouched program opens Com1 and reads what the test sends. A private
// directory over /var/lock keeps its lock file away from other runs on the same machine. For
// Com3 and Com4 a made-up tty class goes over /sys/class/tty and pseudo-terminals over the
// ttyUSB nodes it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include "child_process.h"
#include "fake_tty_class.h"
#include "frame.h"
#include "hostile_lock_entries.h"
#include "program_under_test.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "x_session.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using test::ChildExit;
using test::ChildProcess;
using test::commandLine;
using test::exitedWith;
using test::programOnPrivateCom1;
using test::programUnderTest;
using test::PtyPair;
using test::TempDir;
using test::withEnvironment;
using test::XSession;

class EndToEnd : public ::testing::Test {
protected:
    static constexpr const char* kDevice = "/dev/ttyS0";

    void SetUp() override {
        if (::geteuid() != 0 || !test::haveProgram("unshare"))
            GTEST_SKIP() << "needs root and unshare to bind a pseudo-terminal over " << kDevice;
        ASSERT_TRUE(x.ok()) << "could not start Xvfb";
        ASSERT_TRUE(pty.ok()) << pty.error();
        pty.closeSlave();  // the program refuses a device that another process has open
        if (!std::filesystem::exists(kDevice)) {
            // A machine without a first serial port: a placeholder to mount over, removed after.
            std::ofstream(kDevice).put('\0');
            m_createdDevice = true;
        }
    }
    void TearDown() override {
        stopFeeding();
        program.reset();
        if (m_createdDevice) std::filesystem::remove(kDevice);
    }

    // `platform` is QT_QPA_PLATFORM ("" for none); `session` more of the environment.
    void launch(const std::string& platform = "xcb", const std::vector<std::string>& session = {}) {
        std::vector<std::string> env{"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + runtime.path(),
                                     "QT_QPA_PLATFORM=" + platform, "LC_ALL=C.UTF-8"};
        env.insert(env.end(), session.begin(), session.end());
        program =
            std::make_unique<ChildProcess>(programOnPrivateCom1(pty.slavePath(), locks.path()), withEnvironment(env));
        ASSERT_TRUE(program->started());
    }
    // The controller: frames of one reading, as a 100 ms poll would find them.
    void feed(std::uint8_t ratio, std::uint8_t supply) {
        feeding = true;
        feeder = std::thread([this, ratio, supply] {
            const Frame f = makeFrame(ratio, supply);
            while (feeding) {
                pty.write({f[0], f[1], f[2], f[3], f[0], f[1], f[2], f[3]});
                std::this_thread::sleep_for(40ms);
            }
        });
    }
    void stopFeeding() {
        feeding = false;
        if (feeder.joinable()) feeder.join();
    }

    XSession x;
    PtyPair pty;
    TempDir runtime;
    TempDir locks;
    std::unique_ptr<ChildProcess> program;
    std::atomic<bool> feeding{false};
    std::thread feeder;
    bool m_createdDevice = false;
};

TEST_F(EndToEnd, ReadingAppearsInTaskBarTextAndClosingExitsZero) {
    launch();
    const auto window = x.findWindow("Kelvaro UEGO INTERFACE");
    ASSERT_TRUE(window) << "the window never appeared";
    const auto entry = x.findTaskBarEntry(*window);
    ASSERT_TRUE(entry) << "no task-bar entry";
    EXPECT_EQ(x.property(*entry, "_NET_WM_ICON_NAME"), "Kelvaro UEGO");
    feed(147, 200);

    EXPECT_EQ(x.waitPropertyInBackground(*entry, "_NET_WM_ICON_NAME", " AFR = 14.7"), " AFR = 14.7");
    // Every name a task bar may read carries it.
    for (const char* name : {"_NET_WM_NAME", "WM_NAME", "WM_ICON_NAME"})
        EXPECT_EQ(x.property(*entry, name), " AFR = 14.7") << name;
    x.focus(*window);
    EXPECT_EQ(x.waitProperty(*entry, "_NET_WM_ICON_NAME", "Kelvaro UEGO"), "Kelvaro UEGO");
    EXPECT_EQ(x.property(*window, "WM_NAME"), "Kelvaro UEGO INTERFACE");
    EXPECT_EQ(x.property(*window, "_NET_WM_NAME"), "Kelvaro UEGO INTERFACE");
    const std::vector<std::string> states = x.atomNames(*window, "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end())
        << "the main window must leave the task bar to the entry";
    // No window manager: the entry is never mapped, so nothing of it shows.
    EXPECT_FALSE(x.geometry(*entry)->viewable);

    x.requestClose(*window);
    EXPECT_EQ(program->wait(10s), exitedWith(0));
}

// A Wayland session with an X server (XWayland), no platform chosen: the program goes to the X
// server, where its task-bar entry works.
TEST_F(EndToEnd, WaylandSessionWithAnXServerRunsOnIt) {
    launch("", {"WAYLAND_DISPLAY=wayland-kelvaro-none", "XDG_SESSION_TYPE=wayland"});
    const auto window = x.findWindow("Kelvaro UEGO INTERFACE");
    ASSERT_TRUE(window) << "the window did not come to the X server";
    const auto entry = x.findTaskBarEntry(*window);
    ASSERT_TRUE(entry);
    feed(147, 200);
    EXPECT_EQ(x.waitPropertyInBackground(*entry, "_NET_WM_ICON_NAME", " AFR = 14.7"), " AFR = 14.7");
    x.requestClose(*window);
    EXPECT_EQ(program->wait(10s), exitedWith(0));
}

TEST_F(EndToEnd, TerminationSignalEndsInOrderAndReleasesThePort) {
    launch();
    const auto window = x.findWindow("Kelvaro UEGO INTERFACE");
    ASSERT_TRUE(window);
    const auto entry = x.findTaskBarEntry(*window);
    ASSERT_TRUE(entry);
    feed(100, 200);
    ASSERT_EQ(x.waitPropertyInBackground(*entry, "_NET_WM_ICON_NAME", " AFR = 10.0"), " AFR = 10.0");
    ASSERT_EQ(locks.entries(), std::vector<std::string>{"LCK..ttyS0"}) << "the open port is locked";
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(10s), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind: " << locks.entries().front();
}

// A node to mount over where the machine has none; removed again after.
class Placeholder {
public:
    explicit Placeholder(std::string path) : m_path(std::move(path)) {
        if (!std::filesystem::exists(m_path)) {
            std::ofstream(m_path).put('\0');
            m_created = true;
        }
    }
    ~Placeholder() {
        if (m_created) std::filesystem::remove(m_path);
    }
    Placeholder(const Placeholder&) = delete;
    Placeholder& operator=(const Placeholder&) = delete;

private:
    std::string m_path;
    bool m_created = false;
};

// Two USB adapters, plugged in against the socket order: ttyUSB0 sits in the later socket, so
// it is Com4.
class UsbEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !test::haveProgram("unshare"))
            GTEST_SKIP() << "needs root and unshare to bind a tty class and pseudo-terminals over /sys and /dev";
        if (!test::haveProgram("xdotool")) GTEST_SKIP() << "needs xdotool to choose Com4 from the menu";
        if (std::system("unshare --mount --propagation private -- sh -c "
                        "'mount --bind /var/lock /sys/class/tty' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot mount in a private namespace here (no CAP_SYS_ADMIN?)";
        ASSERT_TRUE(x.ok()) << "could not start Xvfb";
        for (PtyPair* p : {&builtIn, &nearAdapter, &farAdapter}) {
            ASSERT_TRUE(p->ok()) << p->error();
            p->closeSlave();  // the program refuses a device that another process has open
        }
        ASSERT_TRUE(tree.ok() && locks.ok() && runtime.ok());
        sys.usbSerial("ttyUSB0", "1-3:1.0", "ftdi_sio", 0);
        sys.usbSerial("ttyUSB1", "1-1:1.0", "ftdi_sio", 0);
        for (const char* node : {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"})
            placeholders.push_back(std::make_unique<Placeholder>(node));
    }
    void TearDown() override {
        feeding = false;
        for (auto& t : feeders) t.join();
        program.reset();
        placeholders.clear();
    }

    void launch() {
        program = std::make_unique<ChildProcess>(
            std::vector<std::string>{"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                     "mount --bind \"$0\" /sys/class/tty && mount --bind \"$1\" /dev/ttyS0 && "
                                     "mount --bind \"$2\" /dev/ttyUSB0 && mount --bind \"$3\" /dev/ttyUSB1 && "
                                     "mount --bind \"$4\" /var/lock && exec \"$5\"",
                                     sys.classDir(), builtIn.slavePath(), farAdapter.slavePath(),
                                     nearAdapter.slavePath(), locks.path(), programUnderTest()},
            withEnvironment(environment()));
        ASSERT_TRUE(program->started());
    }
    std::vector<std::string> environment() const {
        return {"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + runtime.path(), "QT_QPA_PLATFORM=xcb", "LC_ALL=C.UTF-8"};
    }
    // Each adapter's controller sends its own reading.
    void feed(PtyPair& pty, std::uint8_t ratio) {
        feeders.emplace_back([this, &pty, ratio] {
            const Frame f = makeFrame(ratio, 200);
            while (feeding) {
                pty.write({f[0], f[1], f[2], f[3], f[0], f[1], f[2], f[3]});
                std::this_thread::sleep_for(40ms);
            }
        });
    }
    bool waitLocks(const std::vector<std::string>& expected) const {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (locks.entries() != expected) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The open menu is a second visible top-level window of the program; keys sent before it
    // maps would go to the window instead.
    bool waitForMenu() const {
        const std::string command =
            "DISPLAY=" + x.display() + " xdotool search --onlyvisible --classname kelvaro-uego 2>/dev/null";
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            int windows = 0;
            if (FILE* out = ::popen(command.c_str(), "r")) {
                char line[64];
                while (std::fgets(line, sizeof line, out)) ++windows;
                ::pclose(out);
            }
            if (windows >= 2) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::optional<ChildExit> xdotool(const std::vector<std::string>& args) const {
        ChildProcess tool(commandLine("xdotool", args), withEnvironment(environment()));
        return tool.wait(10s);
    }

    XSession x;
    PtyPair builtIn, nearAdapter, farAdapter;
    TempDir tree{"usb-e2e-sys"};
    // Absolute links: the class directory is seen at /sys/class/tty, its devices stay here.
    test::FakeTtyClass sys{tree.file("sys"), true};
    TempDir locks;
    TempDir runtime;
    std::vector<std::unique_ptr<Placeholder>> placeholders;
    std::unique_ptr<ChildProcess> program;
    std::atomic<bool> feeding{true};
    std::vector<std::thread> feeders;
};

TEST_F(UsbEndToEnd, ComFourChosenFromTheMenuReadsTheAdapterInTheSecondSocket) {
    feed(nearAdapter, 147);  // 14.7 on Com3
    feed(farAdapter, 100);   // 10.0 on Com4
    launch();
    const auto window = x.findWindow("Kelvaro UEGO INTERFACE");
    ASSERT_TRUE(window) << "the window never appeared";
    ASSERT_TRUE(waitLocks({"LCK..ttyS0"})) << "Com1 was not opened at start";

    // Setup is the first menu; Com4 its fourth item.
    const std::string id = std::to_string(*window);
    ASSERT_EQ(xdotool({"mousemove", "--window", id, "15", "8", "click", "1"}), exitedWith(0));
    ASSERT_TRUE(waitForMenu()) << "the Setup menu did not open";
    ASSERT_EQ(xdotool({"key", "--delay", "50", "Down", "Down", "Down", "Down", "Return"}), exitedWith(0));

    ASSERT_TRUE(waitLocks({"LCK..ttyUSB0"})) << "Com4 is the kernel's ttyUSB0, locked by that name";
    const auto entry = x.findTaskBarEntry(*window);
    ASSERT_TRUE(entry) << "no task-bar entry";
    EXPECT_EQ(x.waitPropertyInBackground(*entry, "_NET_WM_ICON_NAME", " AFR = 10.0"), " AFR = 10.0");

    x.requestClose(*window);
    EXPECT_EQ(program->wait(10s), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty());
}

// Another user's entry at the lock path of Com1, met by the real program at its first open: the
// window answers (no freeze at the open) and a termination signal ends it with status 0.
class EndToEndLockPath : public EndToEnd, public ::testing::WithParamInterface<test::HostileLockEntry> {
protected:
    // Watches the lock directory for the end of an attempt to lock: the temporary file that
    // every attempt makes and removes there.
    bool watchLockAttempts() {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return m_inotify >= 0 && ::inotify_add_watch(m_inotify, locks.path().c_str(), IN_DELETE) >= 0;
    }
    bool waitForLockAttempt(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        alignas(inotify_event) char buffer[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_inotify, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).rfind("LTMP.", 0) == 0) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }
    void TearDown() override {
        if (m_inotify >= 0) ::close(m_inotify);
        EndToEnd::TearDown();
    }
    TempDir scratch;
    int m_inotify = -1;
};

TEST_P(EndToEndLockPath, WindowAnswersAndEndsOnTerminationSignal) {
    const test::HostileLockEntry& e = GetParam();
    ASSERT_TRUE(scratch.ok());
    ASSERT_EQ(::chmod(locks.path().c_str(), 01777), 0);
    const std::string lockPath = locks.file("LCK..ttyS0");
    if (!test::canMakeHostileLockEntry(e)) GTEST_SKIP() << test::kHostileLockEntryNeedsRoot;
    ASSERT_TRUE(test::makeHostileLockEntry(e, lockPath, scratch.path())) << std::strerror(errno);
    ASSERT_TRUE(watchLockAttempts());

    launch();
    ASSERT_TRUE(x.findWindow("Kelvaro UEGO INTERFACE")) << "the window never appeared";
    ASSERT_TRUE(waitForLockAttempt(20s)) << "the first open never tried the lock";
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(10s), exitedWith(0));
    struct stat st {};
    if (e.refused) EXPECT_EQ(::lstat(lockPath.c_str(), &st), 0) << "another user's entry is not ours to remove";
    else EXPECT_TRUE(locks.entries().empty()) << "the stale lock was taken over and released";
}

INSTANTIATE_TEST_SUITE_P(Entries, EndToEndLockPath, ::testing::ValuesIn(test::hostileLockEntries()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro
