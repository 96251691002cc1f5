// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The real kelvaro-uego in the Wayland session of GNOME Shell 45 and later (Debian 13: 48), headless
// on a virtual monitor, with the AppIndicator extension: started as the session starts programs
// (WAYLAND_DISPLAY, and DISPLAY and XAUTHORITY of the shell's Xwayland, no Qt platform chosen), it
// runs on Xwayland; the top bar's label carries the application title and the reading; the item
// brings the window back. The shell starts once for the suite (gnome-shell-session --wayland), is
// read through Eval and clicked with a virtual pointer (gnome_shell.py); Com1 is a
// pseudo-terminal bound over /dev/ttyS0 in a private mount namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "controller_feed.h"
#include "desktop_patience.h"
#include "gnome_shell_items.h"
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
using test::haveProgram;
using test::programOnPrivateCom1;
using test::PtyPair;
using test::shellItems;
using test::split;
using test::TempDir;
using test::withEnvironment;

constexpr const char* kDevice = "/dev/ttyS0";
constexpr const char* kCaption = "Kelvaro UEGO INTERFACE";
constexpr const char* kTitle = "Kelvaro UEGO";
constexpr const char* kAppIndicators = "ubuntu-appindicators@ubuntu.com";
constexpr const char* kWaylandDisplay = "wayland-kelvaro";
using test::kPatience;
using test::kStartPatience;

using Box = test::ShellItem;

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = kPatience) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// GNOME Shell as the Wayland compositor, once for the whole suite.
class Session {
public:
    Session() {
        std::filesystem::create_directories(runtime.path());
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
        std::vector<std::string> env = environment();
        env.push_back(std::string("WAYLAND_DISPLAY=") + kWaylandDisplay);
        env.push_back("DISPLAY=");
        env.push_back("KELVARO_NOT_SYSTEMD_MANAGED=" KELVARO_NOT_SYSTEMD_MANAGED);
        test::ChildOptions options = withEnvironment(env);
        options.stdoutTo = options.stderrTo = test::ChildOptions::Output::Discard;
        options.ownProcessGroup = true;
        shell = std::make_unique<ChildProcess>(std::vector<std::string>{KELVARO_GNOME_SESSION, "--wayland"}, options);
    }
    ~Session() {
        shell->signalGroup(SIGTERM);
        shell->wait(5s);
        shell->signalGroup(SIGKILL);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::vector<std::string> environment() const {
        return {"HOME=" + home.path(),
                "XDG_CONFIG_HOME=" + home.path() + "/.config",
                "XDG_CACHE_HOME=" + home.path() + "/.cache",
                "XDG_DATA_HOME=" + home.path() + "/.local/share",
                "XDG_RUNTIME_DIR=" + runtime.path(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime.path() + "/bus",
                "NO_AT_BRIDGE=1",
                "LC_ALL=C.UTF-8"};
    }
    // What the session gives the programs it starts: the shell's own displays.
    std::vector<std::string> programEnvironment() {
        std::vector<std::string> env = environment();
        for (const std::string& line : split(ask("env"), '\n')) env.push_back(line);
        for (const char* e : {"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland", "QT_QPA_PLATFORM="})
            env.emplace_back(e);
        return env;
    }
    // What gnome_shell.py answers; "" when the shell does not.
    std::string ask(const std::string& args) {
        std::string command;
        for (const std::string& e : environment()) command += "'" + e + "' ";
        command = "env " + command + KELVARO_GNOME_SHELL_HELPER + " " + args + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            ::pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Up, out of the overview it starts in, its Wayland socket and Xwayland's display announced.
    bool ready() {
        if (m_ready) return true;
        const auto end = std::chrono::steady_clock::now() + kStartPatience;
        std::string state;
        while ((state = ask("state")) != "desktop" || ask("env").find("DISPLAY=:") == std::string::npos) {
            if (!shell->running() || std::chrono::steady_clock::now() >= end) return false;
            if (state == "overview") ask("overview off");
            std::this_thread::sleep_for(100ms);
        }
        m_ready = std::filesystem::exists(runtime.path() + "/" + kWaylandDisplay);
        return m_ready;
    }

    TempDir home;
    TempDir runtime;
    std::unique_ptr<ChildProcess> shell;

private:
    bool m_ready = false;
};

class GnomeShellWayland : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0 || !haveProgram("unshare")) return;
        for (const char* program : {"gnome-shell", "Xwayland", "dbus-daemon", "gsettings", "xcalc"})
            if (!haveProgram(program)) return;
        if (!std::filesystem::exists("/usr/share/gnome-shell/extensions/" + std::string(kAppIndicators))) return;
        // GNOME Shell 43 (Debian 12) runs no test session on Wayland here: gnome_shell_test runs it on X11.
        if (std::system("gnome-shell --version | grep -qE 'Shell (4[5-9]|[5-9][0-9])'") != 0) return;
        session = new Session();
    }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override {
        if (!session)
            GTEST_SKIP() << "needs root, unshare, GNOME Shell 45 or later with Xwayland and "
                            "gnome-shell-extension-appindicator, dbus-daemon, gsettings and xcalc";
        ASSERT_TRUE(session->ready()) << "GNOME Shell did not start on Wayland";
        session->ask(std::string("extension on ") + kAppIndicators);
        ASSERT_TRUE(pty.ok()) << pty.error();
        pty.closeSlave();  // the program refuses a device that another process has open
        mountTarget.emplace(kDevice);
    }
    void TearDown() override {
        controller.stop();
        program.reset();
        other.reset();
        mountTarget.reset();
    }

    void launch() {
        test::ChildOptions options = withEnvironment(session->programEnvironment());
        options.stderrTo = test::ChildOptions::Output::Pipe;
        program = std::make_unique<ChildProcess>(programOnPrivateCom1(pty.slavePath(), locks.path()), options);
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(waitFor([&] { return mainInFront(); }))
            << "the window did not come up in front; the session's windows: " << session->ask("windows")
            << (program->running() ? "" : "; the program ended: " + program->stderrText());
    }
    bool mainInFront() { return session->ask("focus") == kCaption; }
    // Each window of the session as "title<TAB>client<TAB>skipped by the task list".
    std::vector<std::string> windows() { return split(session->ask("windows"), '\n'); }
    // Another program, brought to the front as the overview would: ours goes to the background.
    void otherProgramInFront() {
        if (!other) {
            test::ChildOptions options = withEnvironment(session->programEnvironment());
            options.stdoutTo = options.stderrTo = test::ChildOptions::Output::Discard;
            other = std::make_unique<ChildProcess>(std::vector<std::string>{"xcalc"}, options);
        }
        ASSERT_TRUE(waitFor([&] {
            session->ask("activate Calculator");
            return session->ask("focus") == "Calculator";
        })) << "the calculator stayed behind";
    }

    std::vector<Box> items() { return shellItems(session->ask("items")); }
    std::string itemLabel() {
        const std::vector<Box> all = items();
        return all.size() == 1 ? all.front().label : "(" + std::to_string(all.size()) + " items)";
    }
    bool labelBecomes(const std::string& expected) {
        return waitFor([&] { return itemLabel() == expected; });
    }
    void click(const Box& where, int times = 1) {
        session->ask("click " + where.centreX() + " " + where.centreY() + " " + std::to_string(times));
    }
    // Opens the item's menu with a click and picks the entry named `label`.
    void pickFromMenu(const std::string& label) {
        const std::vector<Box> all = items();
        ASSERT_EQ(all.size(), 1u);
        click(all.front());
        std::optional<Box> entry;
        ASSERT_TRUE(waitFor([&] {
            for (const Box& b : shellItems(session->ask("menu")))
                if (b.label == label) entry = b;
            return entry.has_value();
        })) << "no \""
            << label << "\" in the item's menu";
        click(*entry);
    }

    static Session* session;
    PtyPair pty;
    TempDir locks;
    ControllerFeed controller{pty};
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ChildProcess> other;
    std::optional<test::MountTarget> mountTarget;
};

Session* GnomeShellWayland::session = nullptr;

TEST_F(GnomeShellWayland, TopBarCarriesTheReadingAndItsItemBringsTheWindowBack) {
    launch();

    SCOPED_TRACE("on Xwayland, the window out of the window list and the entry in it");
    const std::vector<std::string> shown = windows();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string(kCaption) + "\tx11\t1\t0\t0"), 1)
        << session->ask("windows");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string(kTitle) + "\tx11\t0\t1\t0"), 1)
        << session->ask("windows");

    SCOPED_TRACE("in front: the item with the application title, from the first moment");
    std::vector<Box> first;
    ASSERT_TRUE(waitFor([&] { return !(first = items()).empty(); })) << "no item in the top bar";
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front().label, kTitle) << "the item came without its label";
    EXPECT_TRUE(labelBecomes(kTitle)) << "the top bar shows " << itemLabel();

    SCOPED_TRACE("in the background: the reading, following its changes");
    controller.feed(147);
    otherProgramInFront();
    EXPECT_TRUE(labelBecomes(" AFR = 14.7")) << "the top bar shows " << itemLabel();
    controller.feed(120);
    EXPECT_TRUE(labelBecomes(" AFR = 12.0")) << "the top bar shows " << itemLabel();

    SCOPED_TRACE("a double click on the item brings the window to the front");
    const std::vector<Box> all = items();
    ASSERT_EQ(all.size(), 1u);
    click(all.front(), 2);
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window stayed behind: " << session->ask("windows");
    EXPECT_TRUE(labelBecomes(kTitle)) << "the top bar shows " << itemLabel();

    SCOPED_TRACE("so does the menu's first entry");
    otherProgramInFront();
    EXPECT_TRUE(labelBecomes(" AFR = 12.0")) << "the top bar shows " << itemLabel();
    pickFromMenu("Show Window");
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window stayed behind: " << session->ask("windows");

    SCOPED_TRACE("the entry activated from the window switcher brings the window back");
    otherProgramInFront();
    // The entry, which carries the reading in the background once the program has seen it go there.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> all = windows();
        return std::any_of(all.begin(), all.end(),
                           [](const std::string& w) { return w.rfind(" AFR = 12.0\t", 0) == 0; });
    })) << "no entry with the reading: "
        << session->ask("windows");
    session->ask("activate ' AFR = 12.0'");
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << session->ask("focus") << " stayed in front";

    SCOPED_TRACE("the menu's Quit ends the program as closing the window does");
    ASSERT_EQ(locks.entries(), std::vector<std::string>{"LCK..ttyS0"}) << "the open port is locked";
    otherProgramInFront();
    pickFromMenu("Quit");
    EXPECT_EQ(program->wait(kPatience), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";
    EXPECT_TRUE(waitFor([&] { return items().empty(); })) << "the item stayed in the top bar";
    EXPECT_EQ(program->stderrText(), "") << "the program printed something";
}

}  // namespace
}  // namespace kelvaro
