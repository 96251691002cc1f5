// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Two runs of the real kelvaro-uego on one port, under Xvfb: each in a private mount namespace
// with the same pseudo-terminal bound over /dev/ttyS0, and a directory of the test's own over
// /var/lock, so other runs on the machine cannot meet its lock file. An instance shows the reading
// in its task-bar text while in the background only when its port is open, which is what tells
// here whether it got the port. The text is read from the instance's task-bar entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "child_process.h"
#include "controller_feed.h"
#include "program_under_test.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "x_session.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ControllerFeed;
using test::exitedWith;
using test::programOnPrivateCom1;
using test::PtyPair;
using test::TempDir;
using test::withEnvironment;
using test::XSession;

constexpr const char* kDevice = "/dev/ttyS0";
const std::vector<std::string> kLocked = {"LCK..ttyS0"};
constexpr const char* kWindowTitle = "Kelvaro UEGO INTERFACE";
constexpr const char* kIconName = "_NET_WM_ICON_NAME";

// What XSession does not offer: every top-level window.
class XProbe {
public:
    explicit XProbe(const std::string& display) : m_connection(xcb_connect(display.c_str(), nullptr)) {}
    ~XProbe() { xcb_disconnect(m_connection); }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    std::vector<xcb_window_t> topLevel() {
        std::vector<xcb_window_t> windows;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        if (auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            windows.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return windows;
    }

private:
    xcb_connection_t* m_connection;
};

class Instances : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !test::haveProgram("unshare"))
            GTEST_SKIP() << "needs root and unshare to bind a pseudo-terminal over " << kDevice;
        ASSERT_TRUE(x.ok()) << "could not start Xvfb";
        ASSERT_TRUE(pty.ok()) << pty.error();
        pty.closeSlave();  // the program refuses a device that another process has open
        probe = std::make_unique<XProbe>(x.display());
        mountTarget.emplace(kDevice);
    }
    void TearDown() override {
        controller.stop();
        first.reset();
        second.reset();
        mountTarget.reset();
    }

    std::unique_ptr<ChildProcess> launch(const TempDir& lockDir) {
        auto program = std::make_unique<ChildProcess>(
            programOnPrivateCom1(pty.slavePath(), lockDir.path()),
            withEnvironment({"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + runtime.path(), "QT_QPA_PLATFORM=xcb",
                             "LC_ALL=C.UTF-8"}));
        EXPECT_TRUE(program->started());
        return program;
    }
    // A main window of ours that is not among `known`, and its task-bar entry.
    struct Windows {
        xcb_window_t main = XCB_NONE, entry = XCB_NONE;
    };
    std::optional<Windows> newWindow(const std::vector<xcb_window_t>& known) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        do {
            for (xcb_window_t w : probe->topLevel()) {
                if (std::find(known.begin(), known.end(), w) == known.end() &&
                    x.property(w, "WM_NAME") == kWindowTitle) {
                    if (const auto entry = x.findTaskBarEntry(w)) return Windows{w, *entry};
                    return std::nullopt;
                }
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }
    // The controller, with a reading that the test may change while it runs.
    void feed(std::uint8_t ratio) { controller.feed(ratio); }
    // Keeps the focus on a window of ours, so every instance is in the background: true when it
    // was there already. An instance may still activate itself once its window is up.
    bool keepInBackground() {
        if (other != XCB_NONE && x.focusedWindow() == other) return true;
        other = x.focusOtherWindow();
        return false;
    }
    // Waits for a window's task-bar text while every instance is in the background.
    std::string inBackground(xcb_window_t window, const std::string& expected) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        std::string value;
        do {
            keepInBackground();
            value = x.property(window, kIconName);
            if (value == expected) break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        return value;
    }

    XSession x;
    PtyPair pty;
    TempDir runtime;
    TempDir locks;
    std::unique_ptr<XProbe> probe;
    std::unique_ptr<ChildProcess> first, second;
    ControllerFeed controller{pty};
    xcb_window_t other = XCB_NONE;  // ours, holding the focus
    std::optional<test::MountTarget> mountTarget;
};

TEST_F(Instances, TerminationSignalLetsTheNextInstanceOpenThePort) {
    first = launch(locks);
    const auto a = newWindow({});
    ASSERT_TRUE(a) << "the first window never appeared";
    feed(100);
    ASSERT_EQ(inBackground(a->entry, " AFR = 10.0"), " AFR = 10.0");
    ASSERT_EQ(locks.entries(), kLocked);

    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10s), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";

    second = launch(locks);
    const auto b = newWindow({});  // the first one is gone, and X may give its id to the new one
    ASSERT_TRUE(b) << "the second window never appeared";
    feed(120);
    EXPECT_EQ(inBackground(b->entry, " AFR = 12.0"), " AFR = 12.0") << "the second instance got no port";
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(10s), exitedWith(0));
}

// Sharing the lock directory, the lock file refuses the second instance; with one each, the
// flock on the device does.
class SecondInstance : public Instances, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondInstance, IsRefusedWhileTheFirstReads) {
    TempDir ownLocks;
    const bool shared = GetParam();
    first = launch(locks);
    const auto a = newWindow({});
    ASSERT_TRUE(a);
    feed(100);
    ASSERT_EQ(inBackground(a->entry, " AFR = 10.0"), " AFR = 10.0");

    second = launch(shared ? locks : ownLocks);
    const auto b = newWindow({a->main});
    ASSERT_TRUE(b) << "the second window never appeared";
    feed(120);
    EXPECT_EQ(inBackground(a->entry, " AFR = 12.0"), " AFR = 12.0") << "the first instance stopped reading";
    // Ten ticks in a row in the background: an instance holding a port would show the reading.
    const auto end = std::chrono::steady_clock::now() + 10s;
    auto backgroundSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - backgroundSince < 2500ms) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the focus never stayed away";
        if (!keepInBackground()) backgroundSince = std::chrono::steady_clock::now();
        ASSERT_EQ(x.property(b->entry, kIconName), "Kelvaro UEGO") << "the second instance reads the port";
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(x.property(a->entry, kIconName), " AFR = 12.0");
    EXPECT_EQ(locks.entries(), kLocked) << "the first instance's lock";
    EXPECT_TRUE(ownLocks.entries().empty()) << "a refused instance leaves no lock";
    EXPECT_TRUE(second->running());

    x.requestClose(b->main);
    EXPECT_EQ(second->wait(10s), exitedWith(0));
    x.requestClose(a->main);
    EXPECT_EQ(first->wait(10s), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";
}

INSTANTIATE_TEST_SUITE_P(LockDirectories, SecondInstance, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shared" : "OneEach"; });

}  // namespace
}  // namespace kelvaro
