// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The real kelvaro-uego on real desktops under Xvfb: xfwm4 with xfce4-panel, openbox with tint2,
// JWM with its own tray, KDE Plasma (kwin_x11 + plasmashell), Cinnamon (muffin), MATE (marco + mate-panel) and GNOME
// Shell (mutter, no task bar), each started once for all its tests. The task bar is read and
// driven as task bars do it, through libwnck (taskbar.py) and the EWMH messages; Com1 is a
// pseudo-terminal bound over /dev/ttyS0 in a private mount namespace, with a private /var/lock, as
// in the other end-to-end tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>

#include "child_process.h"
#include "controller_feed.h"
#include "desktop_patience.h"
#include "process_group.h"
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
using test::ProcessGroup;
using test::programOnPrivateCom1;
using test::PtyPair;
using test::TempDir;
using test::withEnvironment;
using test::XSession;

constexpr const char* kDevice = "/dev/ttyS0";
constexpr const char* kCaption = "Kelvaro UEGO INTERFACE";
constexpr const char* kTitle = "Kelvaro UEGO";
constexpr std::uint32_t kIconicState = 3;
using test::kPatience;
using test::kStartPatience;

struct DesktopKind {
    const char* name;
    std::vector<const char*> programs;
    const char* command;              // run by sh in the desktop's HOME, with its configuration files there
    bool titleBarMinimises;           // xfwm4 minimises no window that is out of the task bar
    bool maximises;                   // openbox maximises no window that the user cannot resize
    bool buttonGeometry;              // the task bar puts _NET_WM_ICON_GEOMETRY on the windows it shows
    bool fixedFrame = true;           // KWin and Muffin offer resizing whatever the Motif hints say
    bool framesEarly = true;          // KWin leaves _NET_REQUEST_FRAME_EXTENTS unanswered until the map
    bool maximiseKnown = true;        // Mutter offers maximising this window and then leaves it as it is
    bool shell = false;               // GNOME Shell: up once it says so on its session bus, out of its overview
    bool firstSwitcherLoads = false;  // KWin's first window switcher of a session lets the keys go by
    bool switcherWindow = false;      // its window switcher shows a window of its own: xfwm4, openbox, KWin, marco
};

// Each under a private session bus, as a desktop session has one.
const DesktopKind kXfce{"xfwm4_xfce4_panel",
                        {"xfwm4", "xfce4-panel", "dbus-run-session", "xdotool"},
                        "exec dbus-run-session -- sh -c 'xfwm4 --compositor=off & xfce4-panel & wait'",
                        false,
                        true,
                        true,
                        true,
                        true,
                        true,
                        false,
                        false,
                        true};
const DesktopKind kOpenbox{"openbox_tint2",
                           {"openbox", "tint2", "xdotool"},
                           "openbox & tint2 -c \"$HOME/tint2rc\" & wait",
                           true,
                           false,
                           false,
                           true,
                           true,
                           true,
                           false,
                           false,
                           true};
// Debian's own configuration (/etc/jwm/system.jwmrc): a tray with its task list at the bottom.
const DesktopKind kJwm{"jwm", {"jwm", "xdotool"}, "exec jwm", true, true, false};
// Plasma 6 keeps its global shortcuts (Alt+Tab among them) in a server that the session starts
// from its autostart entry before KWin, which gives the server its keys once, when it starts;
// Plasma 5 has the bus start it.
const DesktopKind kPlasma{
    "kde_plasma",
    {"kwin_x11", "plasmashell", "dbus-run-session", "dbus-send", "xdotool", "xprop"},
    "export QT_QUICK_BACKEND=software LIBGL_ALWAYS_SOFTWARE=1 KWIN_COMPOSE=N XDG_CURRENT_DESKTOP=KDE "
    "KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_SESSION_TYPE=x11; "
    "exec dbus-run-session -- sh -c '"
    "shortcuts=$(sed -n \"s/^Exec=//p\" /etc/xdg/autostart/kglobalacceld.desktop 2>/dev/null); "
    "if [ -n \"$shortcuts\" ]; then $shortcuts & "
    "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
    "org.freedesktop.DBus.NameHasOwner string:org.kde.kglobalaccel | grep -q true; do sleep 0.1; done; fi; "
    "kwin_x11 --replace & "
    "until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window; do sleep 0.1; done; plasmashell & wait'",
    true,
    true,
    true,
    false,
    false,
    true,
    false,
    true,
    true};
const DesktopKind kCinnamon{"cinnamon",
                            {"cinnamon", "dbus-run-session", "xdotool"},
                            "export LIBGL_ALWAYS_SOFTWARE=1 XDG_CURRENT_DESKTOP=X-Cinnamon XDG_SESSION_TYPE=x11; "
                            "exec dbus-run-session -- cinnamon --replace",
                            true,
                            true,
                            false,
                            false};
// No task bar: the entry is reached by Alt+Tab and the overview, which activate it as the
// helper does. Without the program on the session's bus, so without the top bar's item.
const DesktopKind kGnome{"gnome_shell",
                         {"gnome-shell", "dbus-daemon", "gsettings", "xdotool"},
                         "exec " KELVARO_DESKTOP_DIR "/gnome-shell-session",
                         false,
                         false,
                         false,
                         false,
                         true,
                         false,
                         true};
const DesktopKind kMate{"mate",
                        {"marco", "mate-panel", "dbus-run-session", "xdotool"},
                        "export XDG_CURRENT_DESKTOP=MATE; "
                        "exec dbus-run-session -- sh -c 'marco --replace & mate-panel & wait'",
                        true,
                        true,
                        true,
                        false,
                        true,
                        true,
                        false,
                        false,
                        true};

void PrintTo(const DesktopKind& kind, std::ostream* os) {
    *os << kind.name;
}

struct Entry {
    std::string xid, pid;
    bool minimised = false;
    std::string name, iconName;
};

// One desktop for all the tests of its kind: started by the first, ended when the next kind
// starts or the process ends (the desktops take up to a minute to come up).
struct RunningDesktop {
    std::string name;
    XSession x;
    TempDir home;
    TempDir runtime;
    std::unique_ptr<ProcessGroup> desktop;
};

RunningDesktop& runningDesktop(const char* name) {
    static std::unique_ptr<RunningDesktop> running;
    if (!running || running->name != name) {
        running.reset();
        running = std::make_unique<RunningDesktop>();
        running->name = name;
    }
    return *running;
}

class Desktop : public ::testing::TestWithParam<DesktopKind> {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !haveProgram("unshare"))
            GTEST_SKIP() << "needs root and unshare to bind a pseudo-terminal over " << kDevice;
        for (const char* program : GetParam().programs)
            if (!haveProgram(program)) GTEST_SKIP() << GetParam().name << ": " << program << " is not installed";
        if (!haveProgram("xlogo")) GTEST_SKIP() << "xlogo (x11-apps), the other program, is not installed";
        if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('Wnck', '3.0')\" >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "libwnck for python3 (python3-gi, gir1.2-wnck-3.0) is not installed";
        ASSERT_TRUE(x.ok()) << "could not start Xvfb";
        ASSERT_TRUE(pty.ok()) << pty.error();
        pty.closeSlave();  // the program refuses a device that another process has open
        mountTarget.emplace(kDevice);
        if (!session.desktop) startDesktop();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(windowManagerUp()) << GetParam().name << " is gone";
    }
    void startDesktop() {
        // The panels' configuration: one task list at the bottom, without first-start questions.
        const std::string xfconf = home.path() + "/.config/xfce4/xfconf/xfce-perchannel-xml";
        std::filesystem::create_directories(xfconf);
        std::filesystem::copy_file(KELVARO_DESKTOP_DIR "/xfce4-panel.xml", xfconf + "/xfce4-panel.xml");
        std::filesystem::copy_file(KELVARO_DESKTOP_DIR "/tint2rc", home.path() + "/tint2rc");
        std::filesystem::create_directories(runtime.path());
        session.desktop = std::make_unique<ProcessGroup>(GetParam().command, environment());
        ASSERT_TRUE(session.desktop->started());
        // Ready when the window manager holds its selection and manages the screen, and the panel
        // (GNOME Shell's top bar too) has taken its strut.
        const auto end = std::chrono::steady_clock::now() + kStartPatience;
        while (!(windowManagerUp() && workArea().height < 768)) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << GetParam().name << " did not start";
            std::this_thread::sleep_for(50ms);
        }
        // The first key of the tests' keyboard (xdotool's) makes the server take up its key map,
        // and the window manager renews all its key grabs then: keys pressed meanwhile go by it
        // (openbox let a first Alt+Tab through to the program in front). That happens here, and the
        // answer to the frame request below comes after it.
        pressKeys({"key", "shift"});
        // Through its start-up once it answers the frame request that the program makes first
        // (KWin answers only at the map).
        if (GetParam().framesEarly) {
            ASSERT_TRUE(x.frameExtentsAnswered(kStartPatience)) << GetParam().name << " never told a frame";
        }
        if (GetParam().shell) {
            // Up once it says so on its session bus; it starts in its overview.
            std::string state;
            while ((state = shell("state")) != "desktop") {
                ASSERT_LT(std::chrono::steady_clock::now(), end) << "GNOME Shell did not come up: " << state;
                if (state == "overview") pressKeys({"key", "Escape"});
                std::this_thread::sleep_for(100ms);
            }
        }
        if (GetParam().buttonGeometry) {
            // The task list is up once it has drawn a button for a program.
            ProcessGroup probe("exec xlogo -title probe", environment());
            ASSERT_TRUE(waitFor(
                [&] {
                    const auto w = managedWindow("probe");
                    return w && x.cardinals(*w, "_NET_WM_ICON_GEOMETRY").size() == 4;
                },
                kStartPatience))
                << "the task list never showed a program";
        }
        if (GetParam().firstSwitcherLoads) warmUpSwitcher();
    }
    // KWin's first window switcher of a session loads its look and lets the keys go by: Alt+Tab
    // between two programs as a user's first one.
    void warmUpSwitcher() {
        ProcessGroup first("exec xlogo -title switch-first", environment());
        ProcessGroup second("exec xlogo -title switch-second", environment());
        std::optional<xcb_window_t> a, b;
        ASSERT_TRUE(waitFor([&] { return (a = managedWindow("switch-first")) && (b = managedWindow("switch-second")); },
                            kStartPatience));
        helper("activate " + std::to_string(*a));
        ASSERT_TRUE(waitFor([&] { return x.focusedWindow() == *a; }));
        // Until a switch went through with the switcher on the screen: the first ones may go by
        // without it, or switch before it is drawn.
        const auto end = std::chrono::steady_clock::now() + kStartPatience;
        for (;;) {
            const xcb_window_t before = x.focusedWindow();
            const bool shown = altTab(10s);
            if (waitFor([&] { return x.focusedWindow() != before; }, 10s) && shown) break;
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the window switcher never switched";
        }
    }
    std::vector<xcb_window_t> shownTopLevels() {
        std::vector<xcb_window_t> shown;
        for (xcb_window_t w : x.topLevels())
            if (const auto g = x.geometry(w); g && g->viewable) shown.push_back(w);
        return shown;
    }
    void pressKeys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), "xdotool");
        ChildProcess tool(keys, withEnvironment({"DISPLAY=" + x.display()}));
        ASSERT_EQ(tool.wait(kPatience), exitedWith(0));
    }
    // Alt+Tab as a hand does it: Alt held until the switcher is on the screen where it shows a
    // window of its own (on a busy machine KWin may not have shown it after a moment and lets the
    // keys go by), a moment elsewhere.
    // Returns whether the switcher showed, where it shows a window.
    bool altTab(std::chrono::milliseconds showTime = kPatience) {
        if (GetParam().shell) return shellAltTab(showTime);
        if (!GetParam().switcherWindow) {
            pressKeys({"keydown", "alt", "key", "Tab", "sleep", "0.3", "keyup", "alt"});
            return true;
        }
        const std::vector<xcb_window_t> shownBefore = shownTopLevels();
        pressKeys({"keydown", "alt", "key", "Tab"});
        const bool switcherShown = waitFor(
            [&] {
                for (xcb_window_t w : shownTopLevels())
                    if (std::find(shownBefore.begin(), shownBefore.end(), w) == shownBefore.end()) return true;
                return false;
            },
            showTime);
        pressKeys({"keyup", "alt"});
        return switcherShown;
    }
    // GNOME Shell draws its switcher on its own stage, a moment after the keys. It takes the
    // switcher down by itself, keys held or not, when it drops every program and takes it up
    // again (it did so as the windows' classes were announced anew, on a busy machine in one
    // loaded run in three): the hand lets go and switches again.
    bool shellAltTab(std::chrono::milliseconds showTime) {
        const auto end = std::chrono::steady_clock::now() + showTime;
        // How many switchers the shell has opened, and the latest one's state.
        const auto switcher = [&] {
            std::istringstream out(shell("switcher"));
            std::pair<long, std::string> seen{-1, ""};
            out >> seen.first >> seen.second;
            return seen;
        };
        for (;;) {
            long before = -1;
            if (!waitFor([&] { return (before = switcher().first) >= 0; },
                         std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
                return false;
            pressKeys({"keydown", "alt", "key", "Tab"});
            std::pair<long, std::string> now;
            const bool over = waitFor(
                [&] {
                    now = switcher();
                    return now.first > before && now.second != "open";
                },
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            pressKeys({"keyup", "alt"});
            if (over && now.second == "shown") return true;
            if (!over || std::chrono::steady_clock::now() >= end) return false;
        }
    }
    std::string shell(const std::string& args) {
        const std::string command = "DISPLAY=" + x.display() + " DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime.path() +
                                    "/bus " + KELVARO_GNOME_SHELL_HELPER + " " + args + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[128];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            ::pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void TearDown() override {
        controller.stop();
        program.reset();
        otherProgram.reset();
        x.dropOtherWindow();
        mountTarget.reset();
    }

    std::vector<std::string> environment() const {
        return {"DISPLAY=" + x.display(),
                "HOME=" + home.path(),
                "XDG_CONFIG_HOME=" + home.path() + "/.config",
                "XDG_CACHE_HOME=" + home.path() + "/.cache",
                "XDG_DATA_HOME=" + home.path() + "/.local/share",
                "XDG_RUNTIME_DIR=" + runtime.path(),
                "NO_AT_BRIDGE=1",
                "LC_ALL=C.UTF-8"};
    }
    bool windowManagerUp() {
        if (x.selectionOwner("WM_S0") == XCB_NONE) return false;
        const auto check = x.cardinals(x.root(), "_NET_SUPPORTING_WM_CHECK");
        return !check.empty() && x.geometry(check.front()).has_value();
    }
    XSession::Geometry workArea() {
        const auto area = x.cardinals(x.root(), "_NET_WORKAREA");
        if (area.size() < 4) return {0, 0, 1024, 768};
        return {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
                static_cast<int>(area[3])};
    }

    void launch() {
        std::vector<std::string> env = environment();
        env.push_back("QT_QPA_PLATFORM=xcb");
        program =
            std::make_unique<ChildProcess>(programOnPrivateCom1(pty.slavePath(), locks.path()), withEnvironment(env));
        ASSERT_TRUE(program->started());
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (!(main = managedWindow(kCaption))) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the window never appeared";
            std::this_thread::sleep_for(20ms);
        }
        const auto found = x.findTaskBarEntry(*main, kPatience);
        ASSERT_TRUE(found) << "no task-bar entry";
        entry = *found;
    }
    std::optional<xcb_window_t> managedWindow(const std::string& wmName) {
        for (xcb_window_t w : x.cardinals(x.root(), "_NET_CLIENT_LIST"))
            if (x.property(w, "WM_NAME") == wmName) return w;
        return std::nullopt;
    }
    void feed(std::uint8_t ratio) { controller.feed(ratio); }

    // What the task bar lists, through libwnck.
    std::vector<Entry> taskBar() {
        std::vector<Entry> entries;
        const std::string out = helper("list");
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
            if (f.size() == 5) entries.push_back({f[0], f[1], f[2] == "1", f[3], f[4]});
        }
        return entries;
    }
    std::vector<Entry> ours() {
        const std::string pid = std::to_string(program->pid());
        std::vector<Entry> mine;
        for (const Entry& e : taskBar())
            if (e.pid == pid) mine.push_back(e);
        return mine;
    }
    std::string helper(const std::string& args) {
        const std::string command =
            "DISPLAY=" + x.display() + " NO_AT_BRIDGE=1 " + KELVARO_TASKBAR_HELPER + " " + args + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            ::pclose(pipe);
        }
        return out;
    }
    // Another program brought to the front as a task bar does it (setting the focus behind the
    // window manager's back is undone by some, KWin among them).
    void otherProgramInFront() {
        if (!other) {
            otherProgram = std::make_unique<ProcessGroup>("exec xlogo", environment());
            ASSERT_TRUE(waitFor([&] { return (other = managedWindow("xlogo")).has_value(); }))
                << "xlogo did not come up";
        }
        helper("activate " + std::to_string(*other));
        ASSERT_TRUE(waitFor([&] { return x.focusedWindow() == *other; })) << "the other program did not come up";
    }
    // A click on our task-bar entry, as the task bar sends it (the entry is never the active
    // window, so both task bars ask for its activation).
    void clickEntry() { helper("activate " + std::to_string(entry)); }

    bool mainInFront() {
        const auto g = x.geometry(*main);
        return g && g->viewable && x.focusedWindow() == *main;
    }
    // Some window managers (Mutter, Muffin) keep iconic windows mapped and leave them undrawn.
    bool offScreen(xcb_window_t window) {
        const auto g = x.geometry(window);
        const auto state = x.cardinals(window, "WM_STATE");
        return g && (!g->viewable || (!state.empty() && state.front() == kIconicState));
    }
    bool mainOffScreen() { return offScreen(*main); }
    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds timeout = kPatience) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The entry's text once the program has been in the background long enough, kept there.
    std::string textInBackground(const std::string& expected) {
        return x.waitPropertyInBackground(entry, "_NET_WM_NAME", expected, kPatience);
    }
    // The one entry of ours, with the text a task bar shows; "" when there is not exactly one.
    std::string shownText() {
        const auto mine = ours();
        return mine.size() == 1 ? mine.front().name : "";
    }
    void expectEntryHidden() {
        EXPECT_TRUE(waitFor([&] { return offScreen(entry); })) << "the entry's own window is on the screen";
        const auto mine = ours();
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_TRUE(mine.front().minimised);
    }

    RunningDesktop& session = runningDesktop(GetParam().name);
    XSession& x = session.x;
    const TempDir& home = session.home;
    const TempDir& runtime = session.runtime;
    PtyPair pty;
    TempDir locks;
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ProcessGroup> otherProgram;
    std::optional<xcb_window_t> other;
    std::optional<xcb_window_t> main;
    xcb_window_t entry = XCB_NONE;
    ControllerFeed controller{pty};
    std::optional<test::MountTarget> mountTarget;
};

TEST_P(Desktop, TaskBarEntryCarriesTheReadingAndBehavesLikeTheWindowsEntry) {
    launch();

    SCOPED_TRACE("start: one entry with the application title, the caption in the title bar");
    ASSERT_TRUE(waitFor([&] { return mainInFront(); })) << "the window did not come up active";
    ASSERT_TRUE(waitFor([&] { return ours().size() == 1; })) << "not exactly one task-bar entry";
    const Entry first = ours().front();
    EXPECT_EQ(first.xid, std::to_string(entry));
    EXPECT_EQ(first.name, kTitle);
    EXPECT_EQ(first.iconName, kTitle);
    EXPECT_EQ(x.property(*main, "_NET_WM_NAME"), kCaption);
    expectEntryHidden();

    SCOPED_TRACE("the frame is centred on the work area");
    // A busy window manager may frame the window a moment after it is in front: the frame is
    // judged once it has come to rest there, within the test's patience.
    const XSession::Geometry area = workArea();
    struct Offset {
        double horizontal = 0, vertical = 0;
    };
    const auto offCentre = [&]() -> std::optional<Offset> {
        const auto extents = x.cardinals(*main, "_NET_FRAME_EXTENTS");
        const auto client = x.geometry(*main);
        if (extents.size() != 4 || !client) return std::nullopt;
        const int frameLeft = client->x - static_cast<int>(extents[0]);
        const int frameTop = client->y - static_cast<int>(extents[2]);
        const int frameWidth = client->width + static_cast<int>(extents[0] + extents[1]);
        const int frameHeight = client->height + static_cast<int>(extents[2] + extents[3]);
        return Offset{frameLeft + frameWidth / 2.0 - (area.x + area.width / 2.0),
                      frameTop + frameHeight / 2.0 - (area.y + area.height / 2.0)};
    };
    const bool framesEarly = GetParam().framesEarly;
    waitFor([&] {
        const auto offset = offCentre();
        return offset && std::abs(offset->horizontal) <= 1.0 && (!framesEarly || std::abs(offset->vertical) <= 1.0);
    });
    const auto offset = offCentre();
    ASSERT_TRUE(offset) << "no frame extents or geometry for the window";
    EXPECT_NEAR(offset->horizontal, 0.0, 1.0);
    if (framesEarly) {
        EXPECT_NEAR(offset->vertical, 0.0, 1.0);
    }
    const XSession::Geometry client = *x.geometry(*main);
    EXPECT_EQ(client.width, 295);

    SCOPED_TRACE("the reading in the background, and after it changes");
    feed(147);
    EXPECT_EQ(textInBackground(" AFR = 14.7"), " AFR = 14.7");
    EXPECT_TRUE(waitFor([&] { return shownText() == " AFR = 14.7"; })) << "the task bar shows " << shownText();
    for (const char* name : {"_NET_WM_ICON_NAME", "WM_NAME", "WM_ICON_NAME"})
        EXPECT_EQ(x.property(entry, name), " AFR = 14.7") << name;
    feed(120);
    EXPECT_EQ(textInBackground(" AFR = 12.0"), " AFR = 12.0");
    EXPECT_TRUE(waitFor([&] { return shownText() == " AFR = 12.0"; })) << "the task bar shows " << shownText();
    EXPECT_EQ(x.property(*main, "_NET_WM_NAME"), kCaption);
    EXPECT_EQ(x.property(*main, "WM_NAME"), kCaption);

    SCOPED_TRACE("a click brings the window to the front; the title comes back");
    clickEntry();
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window did not come to the front";
    EXPECT_EQ(x.waitProperty(entry, "_NET_WM_NAME", kTitle, kPatience), kTitle);
    EXPECT_TRUE(waitFor([&] { return shownText() == kTitle; }));
    expectEntryHidden();

    SCOPED_TRACE("a click while in front takes the window off the screen; the entry stays");
    clickEntry();
    EXPECT_TRUE(waitFor([&] { return mainOffScreen(); })) << "the window stayed on the screen";
    EXPECT_EQ(ours().size(), 1u);
    expectEntryHidden();
    EXPECT_EQ(textInBackground(" AFR = 12.0"), " AFR = 12.0");

    SCOPED_TRACE("a click restores it");
    clickEntry();
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window was not restored";
    // A window manager may animate the way back.
    EXPECT_TRUE(waitFor([&] { return x.geometry(*main)->x == client.x && x.geometry(*main)->y == client.y; }))
        << "not restored in its place: " << x.geometry(*main)->x << ", " << x.geometry(*main)->y << " for " << client.x
        << ", " << client.y;
    expectEntryHidden();

    if (GetParam().titleBarMinimises) {
        SCOPED_TRACE("minimised from the title bar, restored from the entry");
        x.sendToWindowManager(*main, "WM_CHANGE_STATE", kIconicState);
        EXPECT_TRUE(waitFor([&] { return mainOffScreen(); })) << "the window manager did not minimise it";
        EXPECT_EQ(ours().size(), 1u) << "the entry must stay";
        // The EWMH request a task bar sends for an entry that is not active.
        x.sendToWindowManager(entry, "_NET_ACTIVE_WINDOW", 2, XCB_CURRENT_TIME, XCB_NONE);
        EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window was not restored";
        expectEntryHidden();
    } else {
        // It has no minimise button there: only the entry can take it off the screen.
        const auto actions = x.atomNames(*main, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "_NET_WM_ACTION_MINIMIZE"), 0);
    }

    SCOPED_TRACE("maximise where offered; never drag-resized");
    const auto actions = x.atomNames(*main, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "_NET_WM_ACTION_RESIZE"), GetParam().fixedFrame ? 0 : 1);
    const bool canMaximise =
        GetParam().maximiseKnown && std::count(actions.begin(), actions.end(), "_NET_WM_ACTION_MAXIMIZE_VERT") > 0;
    if (GetParam().maximiseKnown) {
        EXPECT_EQ(canMaximise, GetParam().maximises);
    }
    if (canMaximise) {
        helper("maximize " + std::to_string(*main));
        EXPECT_TRUE(waitFor([&] { return x.geometry(*main)->width > 295; })) << "not maximised";
        const XSession::Geometry max = *x.geometry(*main);
        const auto maxExtents = x.cardinals(*main, "_NET_FRAME_EXTENTS");  // maximised, the frame may lose its borders
        ASSERT_EQ(maxExtents.size(), 4u);
        EXPECT_EQ(max.width + static_cast<int>(maxExtents[0] + maxExtents[1]), area.width);
        EXPECT_EQ(max.height + static_cast<int>(maxExtents[2] + maxExtents[3]), area.height);
        helper("unmaximize " + std::to_string(*main));
        EXPECT_TRUE(waitFor([&] { return x.geometry(*main)->width == 295; })) << "not restored";
        EXPECT_EQ(x.geometry(*main)->height, client.height);
        EXPECT_EQ(x.geometry(*main)->x, client.x);
    }

    if (GetParam().buttonGeometry) {
        SCOPED_TRACE("mouse clicks on the task bar's own button");
        ASSERT_TRUE(waitFor([&] { return mainInFront(); }));
        const auto button = x.cardinals(entry, "_NET_WM_ICON_GEOMETRY");  // where the task bar drew it
        ASSERT_EQ(button.size(), 4u) << "the task bar did not say where its button is";
        const std::string bx = std::to_string(button[0] + button[2] / 2),
                          by = std::to_string(button[1] + button[3] / 2);
        auto clickButton = [&] {
            ChildProcess tool({"xdotool", "mousemove", bx, by, "click", "1"},
                              withEnvironment({"DISPLAY=" + x.display()}));
            ASSERT_EQ(tool.wait(kPatience), exitedWith(0));
        };
        clickButton();
        EXPECT_TRUE(waitFor([&] { return mainOffScreen(); })) << "a click on the active program's button";
        clickButton();
        EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "a click on the button brings it back";
        expectEntryHidden();
    }

    SCOPED_TRACE("closing the entry ends the program as closing the window does");
    ASSERT_EQ(locks.entries(), std::vector<std::string>{"LCK..ttyS0"}) << "the open port is locked";
    helper("close " + std::to_string(entry));
    EXPECT_EQ(program->wait(kPatience), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";
}

// Another program in front, as a window manager activates it; the desktop's window switcher
// (Alt+Tab) goes back to the program, whether it lists the main window or only the entry.
TEST_P(Desktop, AltTabFromAnotherProgramBringsTheWindowBack) {
    launch();
    ASSERT_TRUE(waitFor([&] { return mainInFront(); })) << "the window did not come up active";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "second");
        otherProgramInFront();
        EXPECT_TRUE(altTab()) << "the window switcher never showed";
        EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "Alt+Tab did not bring the window back";
        expectEntryHidden();
    }
    ASSERT_EQ(locks.entries(), std::vector<std::string>{"LCK..ttyS0"});
    helper("close " + std::to_string(entry));
    EXPECT_EQ(program->wait(kPatience), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";
}

// A dock or pager that stamps its request with the server's time, later than anything the program
// heard since it went to the background: the window comes to the front with the focus, as marco
// refuses a request older than the latest it has seen.
TEST_P(Desktop, ActivationStampedWithTheServersTimeGivesTheWindowTheFocus) {
    launch();
    ASSERT_TRUE(waitFor([&] { return mainInFront(); })) << "the window did not come up active";
    feed(150);
    otherProgramInFront();
    ASSERT_EQ(x.waitProperty(entry, "_NET_WM_NAME", " AFR = 15.0", kPatience), " AFR = 15.0");
    helper("activate-after 1500 " + std::to_string(entry));
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window did not get the focus";
    EXPECT_TRUE(waitFor([&] {
        const auto active = x.cardinals(x.root(), "_NET_ACTIVE_WINDOW");
        return !active.empty() && active.front() == *main;
    })) << "the window manager does not take the window for the active one";
    EXPECT_EQ(x.waitProperty(entry, "_NET_WM_NAME", kTitle, kPatience), kTitle);
    EXPECT_FALSE(mainOffScreen());
    expectEntryHidden();
    helper("close " + std::to_string(entry));
    EXPECT_EQ(program->wait(kPatience), exitedWith(0));
}

// The port is held by someone else at start, so the first (and only) attempt fails; released
// afterwards, any later attempt would open it and the reading would reach the entry.
TEST_P(Desktop, EntryNeverTriesThePortAgain) {
    {
        std::ofstream lock(locks.path() + "/LCK..ttyS0");
        char text[16];
        std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
        lock << text;
    }
    // The program has made its attempt on the port once it has read the lock and closed it again.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (locks.path() + "/LCK..ttyS0").c_str(), IN_CLOSE_NOWRITE), 0);
    launch();
    pollfd looked{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&looked, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1)
        << "the program never tried the port";
    ::close(watch);
    ASSERT_TRUE(waitFor([&] { return mainInFront(); }));
    std::filesystem::remove(locks.path() + "/LCK..ttyS0");
    feed(147);

    clickEntry();  // in front: off the screen
    EXPECT_TRUE(waitFor([&] { return mainOffScreen(); }));
    clickEntry();  // back
    EXPECT_TRUE(waitFor([&] { return mainInFront(); }));
    otherProgramInFront();
    clickEntry();  // from the background
    EXPECT_TRUE(waitFor([&] { return mainInFront(); }));

    // Ten ticks in a row in the background: an open port would put the reading in the title.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < 2500ms) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the focus never stayed away";
        if (x.focusedWindow() == *main) {
            x.focusOtherWindow();
            since = std::chrono::steady_clock::now();
        }
        ASSERT_EQ(x.property(entry, "_NET_WM_NAME"), kTitle) << "the port was tried again";
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(locks.entries().empty());

    // Closed while off the screen, it ends all the same.
    clickEntry();
    ASSERT_TRUE(waitFor([&] { return mainInFront(); }));
    clickEntry();
    ASSERT_TRUE(waitFor([&] { return mainOffScreen(); }));
    x.sendToWindowManager(entry, "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME, 2);
    EXPECT_EQ(program->wait(kPatience), exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(Desktops, Desktop, ::testing::Values(kXfce, kOpenbox, kJwm, kPlasma, kCinnamon, kMate, kGnome),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro
