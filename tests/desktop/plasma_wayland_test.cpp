// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The real kelvaro-uego in KDE Plasma 6's Wayland session: kwin_wayland on a virtual output with
// Xwayland, plasmashell in it (plasma-wayland-session). Started as the session starts programs
// (WAYLAND_DISPLAY, DISPLAY of KWin's Xwayland, no Qt platform chosen), it runs on Xwayland with
// one task: the entry, carrying the application title in front and the reading behind, which
// brings the window back and takes it away as the task manager's clicks ask. KWin's windows are
// read and driven as the task manager is given them, through KWin's scripting (kwin.py); Com1 is
// a pseudo-terminal bound over /dev/ttyS0 in a private mount namespace.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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
using test::haveProgram;
using test::programOnPrivateCom1;
using test::PtyPair;
using test::TempDir;
using test::withEnvironment;

constexpr const char* kDevice = "/dev/ttyS0";
constexpr const char* kCaption = "Kelvaro UEGO INTERFACE";
constexpr const char* kTitle = "Kelvaro UEGO";
constexpr const char* kWaylandDisplay = "wayland-kelvaro";
// KWin passes a caption on simplified, without the reading's leading space.
constexpr const char* kShown147 = "AFR = 14.7";
constexpr const char* kShown120 = "AFR = 12.0";

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// One of KWin's windows, as kwin.py reports it.
struct Window {
    std::string pid, caption;
    bool skipTaskbar = false, active = false, minimized = false, normal = false;
    std::string id;
};

// KWin and plasmashell, once for the whole suite.
class Session {
public:
    Session() {
        std::filesystem::create_directories(runtime.path());
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
        std::vector<std::string> env = environment();
        env.push_back(std::string("WAYLAND_DISPLAY=") + kWaylandDisplay);
        env.push_back("DISPLAY=");
        test::ChildOptions options = withEnvironment(env);
        options.stdoutTo = options.stderrTo = test::ChildOptions::Output::Discard;
        options.ownProcessGroup = true;
        desktop = std::make_unique<ChildProcess>(std::vector<std::string>{KELVARO_PLASMA_SESSION}, options);
    }
    ~Session() {
        desktop->signalGroup(SIGTERM);
        desktop->wait(5s);
        desktop->signalGroup(SIGKILL);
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
    // What KWin gives the programs it starts, as it gave plasmashell.
    std::vector<std::string> programEnvironment() const {
        std::vector<std::string> env = environment();
        std::ifstream in(runtime.path() + "/session.env");
        for (std::string line; std::getline(in, line);)
            for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY=", "XDG_SESSION_TYPE=",
                                     "XDG_CURRENT_DESKTOP=", "KDE_FULL_SESSION=", "KDE_SESSION_VERSION="})
                if (line.starts_with(name)) env.push_back(line);
        env.emplace_back("QT_QPA_PLATFORM=");
        return env;
    }
    // What kwin.py answers; "" when KWin does not.
    std::string ask(const std::string& args) const {
        std::string command;
        for (const std::string& e : environment()) command += "'" + e + "' ";
        command = "env " + command + KELVARO_KWIN_HELPER + " " + args + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            ::pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // KWin up with its Xwayland, plasmashell started in it and its panel shown.
    bool ready() {
        if (m_ready) return true;
        const auto end = std::chrono::steady_clock::now() + 180s;
        while (!std::filesystem::exists(runtime.path() + "/session.env") || ask("panel") != "1") {
            if (!desktop->running() || std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(100ms);
        }
        m_ready = true;
        return true;
    }

    TempDir home;
    TempDir runtime;
    std::unique_ptr<ChildProcess> desktop;

private:
    bool m_ready = false;
};

class PlasmaWayland : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0 || !haveProgram("unshare")) return;
        for (const char* program : {"kwin_wayland", "Xwayland", "plasmashell", "dbus-daemon", "xcalc"})
            if (!haveProgram(program)) return;
        if (std::system("/usr/bin/python3 -c 'import gi' >/dev/null 2>&1") != 0) return;
        session = new Session();
    }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override {
        if (!session)
            GTEST_SKIP() << "needs root, unshare, kwin_wayland (kwin-wayland) with Xwayland, plasmashell "
                            "(plasma-workspace), dbus-daemon, python3-gi and xcalc";
        ASSERT_TRUE(session->ready()) << "KWin with plasmashell did not start";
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

    std::vector<Window> windows() {
        std::vector<Window> found;
        for (const std::string& line : split(session->ask("windows"), '\n')) {
            const std::vector<std::string> f = split(line, '\t');
            if (f.size() == 7) found.push_back({f[0], f[1], f[2] == "1", f[3] == "1", f[4] == "1", f[5] == "1", f[6]});
        }
        return found;
    }
    std::vector<Window> ours() {
        std::vector<Window> mine;
        for (const Window& w : windows())
            if (w.pid == std::to_string(program->pid())) mine.push_back(w);
        return mine;
    }
    // The program's tasks as the task manager lists them: its normal windows not left out.
    std::vector<Window> tasks() {
        std::vector<Window> shown;
        for (const Window& w : ours())
            if (w.normal && !w.skipTaskbar) shown.push_back(w);
        return shown;
    }
    std::optional<Window> mainWindow() {
        for (const Window& w : ours())
            if (w.caption == kCaption) return w;
        return std::nullopt;
    }
    bool mainInFront() {
        const auto w = mainWindow();
        return w && w->active && !w->minimized;
    }
    bool mainAway() {
        const auto w = mainWindow();
        return w && !w->active && w->minimized;
    }
    std::string taskText() {
        const auto shown = tasks();
        return shown.size() == 1 ? shown.front().caption : "(" + std::to_string(shown.size()) + " tasks)";
    }
    bool taskTextBecomes(const std::string& expected) {
        return waitFor([&] { return taskText() == expected; });
    }
    // A click on the program's task.
    void clickTask() {
        const auto shown = tasks();
        ASSERT_EQ(shown.size(), 1u);
        session->ask("activate " + shown.front().id);
    }

    void launch() {
        start(session->programEnvironment());
        ASSERT_TRUE(waitFor([&] { return mainInFront(); }, 30s))
            << "the window did not come up in front" << (program->running() ? "" : ": " + program->stderrText());
    }
    void start(const std::vector<std::string>& env) {
        test::ChildOptions options = withEnvironment(env);
        options.stderrTo = test::ChildOptions::Output::Pipe;
        program = std::make_unique<ChildProcess>(programOnPrivateCom1(pty.slavePath(), locks.path()), options);
        ASSERT_TRUE(program->started());
    }
    // Another program, brought to the front by a click on its task: ours goes to the background.
    void otherProgramInFront() {
        if (!other) {
            test::ChildOptions options = withEnvironment(session->programEnvironment());
            options.stdoutTo = options.stderrTo = test::ChildOptions::Output::Discard;
            other = std::make_unique<ChildProcess>(std::vector<std::string>{"xcalc"}, options);
        }
        ASSERT_TRUE(waitFor([&] {
            for (const Window& w : windows())
                if (w.caption == "Calculator") {
                    if (w.active) return true;
                    session->ask("activate " + w.id);
                }
            return false;
        })) << "the calculator stayed behind";
    }

    static Session* session;
    PtyPair pty;
    TempDir locks;
    ControllerFeed controller{pty};
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ChildProcess> other;
    std::optional<test::MountTarget> mountTarget;
};

Session* PlasmaWayland::session = nullptr;

TEST_F(PlasmaWayland, OneTaskCarriesTheReadingAndBringsTheWindowBack) {
    launch();

    SCOPED_TRACE("in front: one task with the application title; the window out of the task list");
    EXPECT_TRUE(taskTextBecomes(kTitle)) << "the task manager shows " << taskText();
    ASSERT_TRUE(mainWindow());
    EXPECT_TRUE(mainWindow()->skipTaskbar);

    SCOPED_TRACE("in the background: the reading, following its changes");
    controller.feed(147);
    otherProgramInFront();
    EXPECT_TRUE(taskTextBecomes(kShown147)) << "the task manager shows " << taskText();
    controller.feed(120);
    EXPECT_TRUE(taskTextBecomes(kShown120)) << "the task manager shows " << taskText();

    SCOPED_TRACE("a click on the task brings the window to the front; the title comes back");
    clickTask();
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window stayed behind";
    EXPECT_TRUE(taskTextBecomes(kTitle)) << "the task manager shows " << taskText();

    SCOPED_TRACE("a click while in front takes the window away; the next brings it back");
    clickTask();
    EXPECT_TRUE(waitFor([&] { return mainAway(); })) << "the window stayed";
    EXPECT_EQ(tasks().size(), 1u);
    EXPECT_TRUE(taskTextBecomes(kShown120)) << "the task manager shows " << taskText();
    clickTask();
    EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "the window was not restored";

    SCOPED_TRACE("closing the task ends the program as closing the window does");
    ASSERT_EQ(locks.entries(), std::vector<std::string>{"LCK..ttyS0"}) << "the open port is locked";
    otherProgramInFront();
    const auto shown = tasks();
    ASSERT_EQ(shown.size(), 1u);
    session->ask("close " + shown.front().id);
    EXPECT_EQ(program->wait(10s), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";
    EXPECT_EQ(program->stderrText(), "") << "the program printed something";
}

// Natively on Wayland, as a user who chose Qt's Wayland platform runs it, the window has one
// title, which the task manager and the title bar both show: the application title, with the
// reading in the background.
TEST_F(PlasmaWayland, NativelyOnWaylandItsOneTaskCarriesTheReading) {
    std::vector<std::string> env = session->programEnvironment();
    for (std::string& e : env)
        if (e.starts_with("QT_QPA_PLATFORM=")) e = "QT_QPA_PLATFORM=wayland";
    start(env);
    auto activeTask = [&] {
        const auto shown = tasks();
        return shown.size() == 1 && shown.front().active && !shown.front().minimized;
    };
    ASSERT_TRUE(waitFor(activeTask, 30s))
        << "the window did not come up in front" << (program->running() ? "" : ": " + program->stderrText());
    EXPECT_EQ(ours().size(), 1u) << "more than the window";
    EXPECT_TRUE(taskTextBecomes(kTitle)) << "the task manager shows " << taskText();

    controller.feed(147);
    otherProgramInFront();
    EXPECT_TRUE(taskTextBecomes(kShown147)) << "the task manager shows " << taskText();

    clickTask();
    EXPECT_TRUE(waitFor(activeTask)) << "the window stayed behind";
    EXPECT_TRUE(taskTextBecomes(kTitle)) << "the task manager shows " << taskText();

    const auto shown = tasks();
    ASSERT_EQ(shown.size(), 1u);
    session->ask("close " + shown.front().id);
    EXPECT_EQ(program->wait(10s), exitedWith(0));
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";
}

// Another program in front; KWin's window switcher (Alt+Tab) goes back to the program.
TEST_F(PlasmaWayland, AltTabFromAnotherProgramBringsTheWindowBack) {
    launch();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "second");
        otherProgramInFront();
        session->ask("switch");
        EXPECT_TRUE(waitFor([&] { return mainInFront(); })) << "Alt+Tab did not bring the window back";
        EXPECT_EQ(tasks().size(), 1u);
    }
    const auto shown = tasks();
    ASSERT_EQ(shown.size(), 1u);
    session->ask("close " + shown.front().id);
    EXPECT_EQ(program->wait(10s), exitedWith(0));
}

}  // namespace
}  // namespace kelvaro
