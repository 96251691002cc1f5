// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The real kelvaro-uego on labwc, the Raspberry Pi's desktop: labwc headless with Xwayland, its
// task bar read and driven through the wlr-foreign-toplevel protocol with wlrctl, as the panels of
// wlroots desktops (waybar, wf-panel-pi) list and click toplevels. The program starts as a session
// starts it (Qt's platform its own choice) and once on Wayland itself. Com1 is a pseudo-terminal
// bound over /dev/ttyS0 in a private mount namespace, as in the other desktop tests.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "controller_feed.h"
#include "process_group.h"
#include "program_under_test.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "x_session.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::exitedWith;
using test::haveProgram;
using test::ProcessGroup;

constexpr const char* kDevice = "/dev/ttyS0";
constexpr const char* kCaption = "Kelvaro UEGO INTERFACE";
constexpr const char* kTitle = "Kelvaro UEGO";

struct Platform {
    const char* name;
    const char* qtPlatform;  // "" for Qt's own choice, as a session starts the program
    const char* appId;       // what the task bar lists the program as: the platform Qt chose
};
// In a session the program asks for X11 (Xwayland), whose window manager centres its frame.
const Platform kSession{"session", "", "kelvaro-uego"};
const Platform kWayland{"wayland", "wayland", KELVARO_APP_ID};

void PrintTo(const Platform& p, std::ostream* os) {
    *os << p.name;
}

struct Toplevel {
    std::string appId, title;
};

class Labwc : public ::testing::TestWithParam<Platform> {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !haveProgram("unshare"))
            GTEST_SKIP() << "needs root and unshare to bind a pseudo-terminal over " << kDevice;
        for (const char* program : {"labwc", "Xwayland", "wlrctl", "xlogo", "xwininfo"})
            if (!haveProgram(program))
                GTEST_SKIP() << program << " is not installed (labwc, xwayland, wlrctl, x11-apps, x11-utils)";
        if (*GetParam().qtPlatform && !std::filesystem::exists(KELVARO_QT_PLATFORMS_DIR "/libqwayland-generic.so"))
            GTEST_SKIP() << "Qt's Wayland platform (qt6-wayland) is not installed";
        ASSERT_TRUE(pty.ok()) << pty.error();
        pty.closeSlave();  // the program refuses a device that another process has open
        mountTarget.emplace(kDevice);
        startLabwc();
    }
    void TearDown() override {
        controller.stop();
        program.reset();
        other.reset();
        labwc.reset();
        mountTarget.reset();
    }

    // labwc announces its Wayland socket, its X display and itself to the session's first
    // program, which hands them on.
    void startLabwc() {
        const std::string announced = runtime.path() + "/announced";
        const std::string script = home.path() + "/announce";
        std::ofstream(script) << "env | grep -E '^(WAYLAND_DISPLAY|DISPLAY|LABWC_PID|XDG_CURRENT_DESKTOP)=' > "
                              << announced << ".part && mv " << announced << ".part " << announced << "\n";
        labwc = std::make_unique<ProcessGroup>(
            "exec labwc -s 'sh " + script + "'",
            std::vector<std::string>{"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                                     "XDG_CURRENT_DESKTOP=labwc:wlroots", "XDG_RUNTIME_DIR=" + runtime.path(),
                                     "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/.config"});
        ASSERT_TRUE(labwc->started());
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(announced); }, 60s)) << "labwc did not start";
        std::ifstream in(announced);
        for (std::string line; std::getline(in, line);) session.push_back(line);
        ASSERT_EQ(session.size(), 4u) << "labwc did not announce its socket, display and itself";
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = session;
        env.insert(env.end(), {"XDG_RUNTIME_DIR=" + runtime.path(), "HOME=" + home.path(),
                               "XDG_CONFIG_HOME=" + home.path() + "/.config",
                               "XDG_CACHE_HOME=" + home.path() + "/.cache", "NO_AT_BRIDGE=1",
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.path() + "/no-bus", "LC_ALL=C.UTF-8"});
        return env;
    }

    void launch() {
        std::vector<std::string> env = environment();
        std::vector<std::string> command = test::programOnPrivateCom1(pty.slavePath(), locks.path());
        if (*GetParam().qtPlatform) {
            env.push_back(std::string("QT_QPA_PLATFORM=") + GetParam().qtPlatform);
        } else {
            command.insert(command.begin(), {"env", "-u", "QT_QPA_PLATFORM"});
        }
        program = std::make_unique<ChildProcess>(command, test::withEnvironment(env));
        ASSERT_TRUE(program->started());
    }

    // What the task bar lists, through the foreign-toplevel protocol; every toplevel that is not
    // the other program is ours.
    std::vector<Toplevel> taskBar(const std::string& matches = "") {
        std::vector<Toplevel> list;
        std::istringstream lines(wlrctl("list " + matches).second);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos) list.push_back({line.substr(0, colon), line.substr(colon + 2)});
        }
        return list;
    }
    std::vector<Toplevel> ours(const std::string& matches = "") {
        std::vector<Toplevel> mine;
        for (const Toplevel& t : taskBar(matches))
            if (t.appId != "xlogo") mine.push_back(t);
        return mine;
    }
    // The text of our one entry; "" when there is not exactly one.
    std::string shownText() {
        const auto mine = ours();
        return mine.size() == 1 ? mine.front().title : "";
    }
    bool oursHas(const std::string& state) { return ours("state:" + state).size() == 1; }
    bool otherActive() { return !taskBar("app_id:xlogo state:active").empty(); }

    // wlrctl 0.2.2 frees its toplevels on the manager's "finished" and is killed by SIGSEGV when
    // a toplevel's events follow it, as our entry's do right after its activation: by then it has
    // sent its requests, but a list it printed may be lost with its buffer.
    std::pair<std::optional<test::ChildExit>, std::string> wlrctl(const std::string& args) {
        std::vector<std::string> argv{"wlrctl", "toplevel"};
        std::istringstream words(args);
        for (std::string w; words >> w;) argv.push_back(w);
        test::ChildOptions options = test::capturingOutput();
        options.env = environment();
        for (int attempt = 0;; ++attempt) {
            ChildProcess tool(argv, options);
            const auto exit = tool.wait(30s);
            std::string out = exit ? tool.remainingStdout() : std::string();
            if (exit == test::endedBySignal(SIGSEGV)) {
                if (argv[2] != "list") return {exitedWith(0), out};
                if (attempt < 10) continue;
            }
            return {exit, out};
        }
    }
    // A click on our entry, as a panel sends it: the active toplevel minimised, another
    // activated. On X11 the entry is never the active one.
    void clickEntry() {
        const std::string ours = "app_id:" + std::string(GetParam().appId);
        const bool active = !taskBar(ours + " state:active").empty();
        ASSERT_EQ(wlrctl((active ? "minimize " : "focus ") + ours).first, exitedWith(0));
    }
    void otherProgramInFront() {
        if (!other) {
            other = std::make_unique<ProcessGroup>("exec xlogo", environment());
            ASSERT_TRUE(waitFor([&] { return !taskBar("app_id:xlogo").empty(); })) << "xlogo did not come up";
        }
        ASSERT_EQ(wlrctl("focus app_id:xlogo").first, exitedWith(0));
        ASSERT_TRUE(waitFor([&] { return otherActive(); })) << "the other program did not come up";
    }
    // The top-level X windows' names, as xwininfo prints them.
    std::string xWindows() {
        test::ChildOptions options = test::capturingOutput();
        options.env = environment();
        ChildProcess tool({"xwininfo", "-root", "-children"}, options);
        return tool.wait(30s) ? tool.remainingStdout() : std::string();
    }

    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds timeout = 20s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    test::TempDir home;
    test::TempDir runtime;
    std::unique_ptr<ProcessGroup> labwc;
    std::vector<std::string> session;
    test::PtyPair pty;
    test::TempDir locks;
    std::optional<test::MountTarget> mountTarget;
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ProcessGroup> other;
    test::ControllerFeed controller{pty};
};

TEST_P(Labwc, OneTaskBarEntryCarriesTheReadingAndBehavesLikeTheWindowsEntry) {
    launch();

    SCOPED_TRACE("start: one entry with the application title, on the platform expected");
    ASSERT_TRUE(waitFor([&] { return !ours().empty(); }, 60s)) << "the program never appeared in the task bar";
    ASSERT_TRUE(waitFor([&] { return shownText() == kTitle; }))
        << "not one entry with the application title: " << ours().size() << " entries";
    EXPECT_EQ(ours().front().appId, GetParam().appId);
    if (!*GetParam().qtPlatform) {
        // The start is over once the entry, shown for a moment so that labwc lists it, is minimised.
        EXPECT_TRUE(waitFor([&] { return oursHas("minimized"); })) << "the entry was not minimised";
        // On X11 the title bar keeps the caption: the main window has it, the task bar never.
        EXPECT_NE(xWindows().find(std::string("\"") + kCaption + "\""), std::string::npos) << xWindows();
    }

    SCOPED_TRACE("the reading while another program is in front");
    otherProgramInFront();
    controller.feed(147);
    EXPECT_TRUE(waitFor([&] { return shownText() == " AFR = 14.7"; })) << "the task bar shows " << shownText();
    controller.feed(120);
    EXPECT_TRUE(waitFor([&] { return shownText() == " AFR = 12.0"; })) << "the task bar shows " << shownText();

    SCOPED_TRACE("a click brings the window to the front; the title comes back");
    clickEntry();
    EXPECT_TRUE(waitFor([&] { return shownText() == kTitle; })) << "the task bar shows " << shownText();
    EXPECT_FALSE(otherActive());
    EXPECT_EQ(ours().size(), 1u);

    SCOPED_TRACE("a click while in front takes the window away; the entry stays");
    clickEntry();
    EXPECT_TRUE(waitFor([&] { return shownText() == " AFR = 12.0"; })) << "the task bar shows " << shownText();
    EXPECT_TRUE(waitFor([&] { return oursHas("minimized"); })) << "the window was not minimised";
    EXPECT_TRUE(waitFor([&] { return otherActive(); })) << "the other program is not in front";

    SCOPED_TRACE("a click restores it");
    clickEntry();
    EXPECT_TRUE(waitFor([&] { return shownText() == kTitle; })) << "the task bar shows " << shownText();
    EXPECT_FALSE(otherActive());

    EXPECT_TRUE(waitFor([&] { return oursHas(*GetParam().qtPlatform ? "unminimized" : "minimized"); }))
        << "on X11 the entry stays minimised, on Wayland the window is the entry";

    SCOPED_TRACE("closing from the task bar ends the program as closing the window does");
    ASSERT_EQ(locks.entries(), std::vector<std::string>{"LCK..ttyS0"}) << "the open port is locked";
    ASSERT_EQ(wlrctl("close app_id:" + std::string(GetParam().appId)).first, exitedWith(0));
    EXPECT_EQ(program->wait(30s), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";
}

INSTANTIATE_TEST_SUITE_P(Labwc, Labwc, ::testing::Values(kSession, kWayland),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro
