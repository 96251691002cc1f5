// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The real kelvaro-uego in GNOME Shell (43 on Debian 12, 48 on Debian 13) under Xvfb, with
// Ubuntu's AppIndicator extension: the application title drawn as the item's label in the top
// bar from its first appearance, following the reading; a double click on the item and its menu's
// "Show Window" bringing the window to the front; its "Quit" ending the program as closing the
// window does. The shell starts once for the suite (gnome-shell-session) and is read through Eval
// (gnome_shell.py); Com1 is a pseudo-terminal bound over /dev/ttyS0 in a private mount
// namespace, as in the other desktop tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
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
using test::TempDir;
using test::withEnvironment;
using test::XSession;

// The device that each test's MountTarget binds the pseudo-terminal over; the lock file the tests
// expect, LCK..ttyS0, is named after its last component.
constexpr const char* kDevice = "/dev/ttyS0";
// The main window's WM_NAME, and also the shell's "focus" answer while that window is in front.
constexpr const char* kCaption = "Kelvaro UEGO INTERFACE";
// The item's label while the window is in front; in the background the label carries the reading
// instead.
constexpr const char* kTitle = "Kelvaro UEGO";
// SetUpTestSuite requires this extension's directory under /usr/share/gnome-shell/extensions, and
// the tests switch it on or off by this name through ask.
constexpr const char* kAppIndicators = "ubuntu-appindicators@ubuntu.com";
using test::kPatience;
using test::kStartPatience;

using Item = test::ShellItem;

// GNOME Shell and its X server, once for the whole suite.
class Session {
public:
    // XDG_RUNTIME_DIR is created owner-only, as that variable's directory is expected to be; the
    // shell is started only when Xvfb came up, otherwise shell stays null and ready() reports
    // false.
    Session() {
        std::filesystem::create_directories(runtime.path());
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
        test::ChildOptions options = withEnvironment(environment());
        options.stdoutTo = options.stderrTo = test::ChildOptions::Output::Discard;
        // Its own process group lets the destructor signal the session launcher together with
        // everything it started.
        options.ownProcessGroup = true;
        if (x.ok()) shell = std::make_unique<ChildProcess>(std::vector<std::string>{KELVARO_GNOME_SESSION}, options);
    }
    // Sends SIGTERM to the group, waits up to 5 s, then sends SIGKILL to the group to catch any
    // process still left.
    ~Session() {
        if (!shell) return;
        shell->signalGroup(SIGTERM);
        shell->wait(5s);
        shell->signalGroup(SIGKILL);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Points HOME and every XDG directory into temporary directories and puts the D-Bus socket in
    // the runtime directory; an empty WAYLAND_DISPLAY leaves clients on the X display.
    std::vector<std::string> environment() const {
        return {"DISPLAY=" + x.display(),
                "HOME=" + home.path(),
                "XDG_CONFIG_HOME=" + home.path() + "/.config",
                "XDG_CACHE_HOME=" + home.path() + "/.cache",
                "XDG_DATA_HOME=" + home.path() + "/.local/share",
                "XDG_RUNTIME_DIR=" + runtime.path(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime.path() + "/bus",
                "WAYLAND_DISPLAY=",
                "NO_AT_BRIDGE=1",
                "LC_ALL=C.UTF-8"};
    }
    // What gnome_shell.py answers; "" when the shell does not.
    std::string ask(const std::string& args) {
        // Each variable is single-quoted and passed through env, so the helper reads the same
        // session as the shell.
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
    // Runs argv in the session's environment and waits up to kPatience; its exit status is not
    // checked.
    void tool(const std::vector<std::string>& argv) {
        ChildProcess run(argv, withEnvironment(environment()));
        run.wait(kPatience);
    }
    // Up, out of the overview it starts in, with the AppIndicator extension on.
    bool ready() {
        // Success is cached, so later tests skip the polling.
        if (m_ready) return true;
        const auto end = std::chrono::steady_clock::now() + kStartPatience;
        std::string state;
        // Polls every 100 ms, pressing Escape whenever the shell reports the overview, and gives
        // up once the shell is missing, has ended, or kStartPatience has passed.
        while ((state = ask("state")) != "desktop") {
            if (!shell || !shell->running() || std::chrono::steady_clock::now() >= end) return false;
            if (state == "overview") tool({"xdotool", "key", "Escape"});
            std::this_thread::sleep_for(100ms);
        }
        m_ready = true;
        return true;
    }

    XSession x;
    TempDir home;
    TempDir runtime;
    std::unique_ptr<ChildProcess> shell;

private:
    bool m_ready = false;
};

class GnomeShell : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Any missing requirement returns with session still null, and SetUp then skips every
        // test.
        if (::geteuid() != 0 || !haveProgram("unshare")) return;
        for (const char* program : {"gnome-shell", "dbus-daemon", "gsettings", "xdotool", "xcalc"})
            if (!haveProgram(program)) return;
        if (!std::filesystem::exists("/usr/share/gnome-shell/extensions/" + std::string(kAppIndicators))) return;
        session = new Session();
    }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override {
        if (!session)
            GTEST_SKIP() << "needs root, unshare, gnome-shell with gnome-shell-extension-appindicator, dbus-daemon, "
                            "gsettings, xdotool and xcalc";
        // Enabling the extension here undoes the second test, which switches it off.
        ASSERT_TRUE(session->x.ok()) << "could not start Xvfb";
        ASSERT_TRUE(session->ready()) << "GNOME Shell did not start";
        session->ask(std::string("extension on ") + kAppIndicators);
        ASSERT_TRUE(pty.ok()) << pty.error();
        pty.closeSlave();  // the program refuses a device that another process has open
        // Binding happens only after the slave side is closed, so the program finds the device
        // free.
        mountTarget.emplace(kDevice);
    }
    void TearDown() override {
        // The feed stops first, then the program and the calculator end, and the mount target goes
        // last, after the program using the device has been reset.
        controller.stop();
        program.reset();
        other.reset();
        mountTarget.reset();
    }

    XSession& x() { return session->x; }

    // Adds an X11 GNOME desktop and forces Qt onto xcb; stderr is piped for the later check that
    // the program printed nothing.
    void launch() {
        std::vector<std::string> env = session->environment();
        for (const char* e : {"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=x11", "QT_QPA_PLATFORM=xcb"})
            env.emplace_back(e);
        test::ChildOptions options = withEnvironment(env);
        options.stderrTo = test::ChildOptions::Output::Pipe;
        program = std::make_unique<ChildProcess>(programOnPrivateCom1(pty.slavePath(), locks.path()), options);
        ASSERT_TRUE(program->started());
        // Waits for the window in the client list, stores it in main, then waits until it also has
        // focus.
        ASSERT_TRUE(waitFor([&] { return (main = managedWindow(kCaption)).has_value(); }))
            << "the window never appeared";
        ASSERT_TRUE(waitFor([&] { return mainInFront(); })) << "the window did not come up in front";
    }
    // Returns the first client in the root's _NET_CLIENT_LIST whose WM_NAME matches exactly.
    std::optional<xcb_window_t> managedWindow(const std::string& wmName) {
        for (xcb_window_t w : x().cardinals(x().root(), "_NET_CLIENT_LIST"))
            if (x().property(w, "WM_NAME") == wmName) return w;
        return std::nullopt;
    }
    // True only when X and the shell agree: the window is viewable, holds X input focus, and the
    // shell names kCaption as focused.
    bool mainInFront() {
        const auto g = x().geometry(*main);
        return g && g->viewable && x().focusedWindow() == *main && session->ask("focus") == kCaption;
    }
    // Another program, brought to the front as a task bar would: ours goes to the background.
    void otherProgramInFront() {
        // xcalc is started once per test at +40+40 and reused by later calls.
        if (!other) {
            test::ChildOptions options = withEnvironment(session->environment());
            options.stdoutTo = options.stderrTo = test::ChildOptions::Output::Discard;
            other = std::make_unique<ChildProcess>(std::vector<std::string>{"xcalc", "-geometry", "+40+40"}, options);
            ASSERT_TRUE(waitFor([&] { return (calculator = managedWindow("Calculator")).has_value(); }));
        }
        session->tool({KELVARO_TASKBAR_HELPER, "activate", std::to_string(*calculator)});
        ASSERT_TRUE(waitFor([&] { return session->ask("focus") == "Calculator"; })) << "the calculator stayed behind";
    }

    std::vector<Item> items() { return shellItems(session->ask("items")); }
    std::string itemLabel() {
        const std::vector<Item> all = items();
        // Any count other than one gives text such as "(2 items)", so label checks fail unless
        // exactly one item is present.
        return all.size() == 1 ? all.front().label : "(" + std::to_string(all.size()) + " items)";
    }
    bool labelBecomes(const std::string& expected) {
        return waitFor([&] { return itemLabel() == expected; });
    }
    // Uses the box's centre: for an item at x 100 with width 31, the pointer goes to x 115. Clicks
    // button 1 `times` times, 60 ms apart.
    void click(const Item& where, int times = 1) {
        session->tool({"xdotool", "mousemove", where.centreX(), where.centreY(), "click", "--repeat",
                       std::to_string(times), "--delay", "60", "1"});
    }
    // Opens the item's menu with a click and picks the entry named `label`.
    void pickFromMenu(const std::string& label) {
        // Exactly one item is required; if several menu entries share the label, the last one
        // listed is clicked.
        const std::vector<Item> all = items();
        ASSERT_EQ(all.size(), 1u);
        click(all.front());
        std::optional<Item> entry;
        ASSERT_TRUE(waitFor([&] {
            for (const Item& item : shellItems(session->ask("menu")))
                if (item.label == label) entry = item;
            return entry.has_value();
        })) << "no \""
            << label << "\" in the item's menu";
        click(*entry);
    }

    // Checks the condition every 50 ms and returns true as soon as it holds; it returns false once
    // the deadline passes.
    template <typename Condition>
    static bool waitFor(Condition condition, std::chrono::milliseconds timeout = kPatience) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // Shared by all tests; it is created in SetUpTestSuite and deleted in TearDownTestSuite.
    static Session* session;
    PtyPair pty;
    TempDir locks;
    // Declared after pty, so it is built from an already constructed pseudo-terminal.
    ControllerFeed controller{pty};
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ChildProcess> other;
    std::optional<xcb_window_t> main;
    std::optional<xcb_window_t> calculator;
    std::optional<test::MountTarget> mountTarget;
};

Session* GnomeShell::session = nullptr;

TEST_F(GnomeShell, TopBarCarriesTheReadingAndItsItemBringsTheWindowBack) {
    launch();

    SCOPED_TRACE("in front: the item with the application title from its first moment in the top bar");
    std::vector<Item> first;
    // The label is read the moment the item first appears, so an item that shows up blank and gets
    // its title later fails this check.
    ASSERT_TRUE(waitFor([&] { return !(first = items()).empty(); })) << "no item in the top bar";
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front().label, kTitle) << "the item came without its label";
    EXPECT_TRUE(labelBecomes(kTitle)) << "the top bar shows " << itemLabel();

    SCOPED_TRACE("in the background: the reading, following its changes");
    // By the expected labels, a value fed here shows in tenths: 147 gives " AFR = 14.7" and 120
    // gives " AFR = 12.0".
    controller.feed(147);
    // The reading replaces the title only after the window has gone to the background.
    otherProgramInFront();
    EXPECT_TRUE(labelBecomes(" AFR = 14.7")) << "the top bar shows " << itemLabel();
    controller.feed(120);
    EXPECT_TRUE(labelBecomes(" AFR = 12.0")) << "the top bar shows " << itemLabel();

    SCOPED_TRACE("a double click on the item brings the window to the front");
    const std::vector<Item> shown = items();
    ASSERT_EQ(shown.size(), 1u);
    click(shown.front(), 2);
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window stayed behind";
    EXPECT_TRUE(labelBecomes(kTitle)) << "the top bar shows " << itemLabel();

    SCOPED_TRACE("so does the menu's first entry");
    otherProgramInFront();
    EXPECT_TRUE(labelBecomes(" AFR = 12.0")) << "the top bar shows " << itemLabel();
    pickFromMenu("Show Window");
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window stayed behind";

    SCOPED_TRACE("Alt+Tab from the other program brings the window back");
    otherProgramInFront();
    session->tool({"xdotool", "key", "alt+Tab"});
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "Alt+Tab left " << session->ask("focus") << " in front";

    SCOPED_TRACE("the menu's Quit ends the program as closing the window does");
    // The lock file is present while the port is open; its removal after Quit shows a clean exit.
    ASSERT_EQ(locks.entries(), std::vector<std::string>{"LCK..ttyS0"}) << "the open port is locked";
    otherProgramInFront();
    pickFromMenu("Quit");
    EXPECT_EQ(program->wait(kPatience), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";
    EXPECT_TRUE(waitFor([&] { return items().empty(); })) << "the item stayed in the top bar";
}

// Plain GNOME, without the extension: nothing to register with. The program starts as ever,
// silently, and its item comes once the extension is turned on.
TEST_F(GnomeShell, WithoutTheExtensionTheProgramRunsAsEverAndTheItemComesLater) {
    // Switching the extension off and waiting until no item is listed makes the program start with
    // nothing to register with.
    session->ask(std::string("extension off ") + kAppIndicators);
    ASSERT_TRUE(waitFor([&] { return items().empty(); }));
    launch();
    // The lock file shows that the port was opened even though no item is showing.
    ASSERT_TRUE(waitFor([&] { return locks.entries() == std::vector<std::string>{"LCK..ttyS0"}; }))
        << "the port was not opened";

    session->ask(std::string("extension on ") + kAppIndicators);
    EXPECT_TRUE(labelBecomes(kTitle)) << "the top bar shows " << itemLabel();

    // Closing the window is the path that Quit is compared with: exit status 0 and an empty
    // stderr.
    x().requestClose(*main);
    EXPECT_EQ(program->wait(kPatience), exitedWith(0));
    EXPECT_EQ(program->stderrText(), "") << "the program printed something";
}

}  // namespace
}  // namespace kelvaro
