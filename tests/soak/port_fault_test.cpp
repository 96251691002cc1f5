// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The window's serial link when the device misbehaves: an adapter pulled and plugged in a hundred
// times, a device that vanishes while it is being opened, and a port that another window holds.
// Com1 is a symlink in a private directory, re-pointed at each new pseudo-terminal.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <atomic>
#include <map>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "frame.h"
#include "process_usage.h"
#include "pty_pair.h"
#include "readout_texts.h"
#include "serial_lock.h"
#include "temp_dir.h"
#include "uego_label.h"
#include "uego_unit2.h"

namespace kelvaro {
namespace {

using test::PtyPair;
using test::TempDir;

constexpr const char* kOpenText = "Com1 Port Open";
constexpr const char* kFailText = "Error: could not open Com1";

std::string text(const QLabel* label) {
    return label->text().toStdString();
}
std::string text(const UegoLabel* label) {
    return label->text().toStdString();
}

// Waits in the event loop, so the window's own timers run, until `done` or the time is up.
template <typename Done>
// Generous: under AddressSanitizer on a loaded two-core machine a tick can come seconds late.
bool waitFor(Done done, int timeoutMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}

// A window whose Com1 is a symlink that a test points at whatever device it likes.
class WindowOnAlias : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(devices.ok() && locks.ok());
        alias = devices.file("com1");
        fdsBeforeWindow = soak::openFdCount();
        form = makeWindow(state, locks.path());
    }
    void TearDown() override {
        form.reset();
        pty.reset();
        EXPECT_TRUE(locks.entries().empty()) << "lock file left behind";
    }

    std::unique_ptr<TForm1> makeWindow(ReadoutState& s, const std::string& lockDir) {
        auto w = std::make_unique<TForm1>(
            s, PortMap{alias, "/nonexistent/ttyS1", "/nonexistent/ttyUSB0", "/nonexistent/ttyACM0"});
        w->CommPortDriver1->setLockDirectory(lockDir);
        w->setDecimalSeparator(".");
        w->setActiveStateOverride(true);
        return w;
    }
    // Counts the chunks the window's decoder gets.
    void countEvents(TForm1& w, int& counter) {
        const auto decoder = w.CommPortDriver1->OnReceiveData;
        w.CommPortDriver1->OnReceiveData = [&counter, decoder](TCommPortDriver* sender, const std::uint8_t* data,
                                                               std::int32_t size) {
            ++counter;
            decoder(sender, data, size);
        };
    }
    void show(TForm1& w) {
        w.showCentred();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(waitFor([&] { return w.activationHandled(); }));
    }

    // A new adapter behind the alias; the old one, if still there, is dropped first.
    void plug() {
        pty.reset();
        pty = std::make_unique<PtyPair>();
        ASSERT_TRUE(pty->ok()) << pty->error();
        pointAliasAt(pty->slavePath());
    }
    void pointAliasAt(const std::string& target) {
        const std::string temp = alias + ".new";
        ::unlink(temp.c_str());
        ASSERT_EQ(::symlink(target.c_str(), temp.c_str()), 0);
        ASSERT_EQ(::rename(temp.c_str(), alias.c_str()), 0);
    }

    // The controller sends frames of one reading until the window shows it.
    bool readingComesThrough(TForm1& w, std::uint8_t ratio, std::uint8_t supply) {
        const Frame f = makeFrame(ratio, supply);
        const std::string reading = texts.reading({1, 1}, ratio);
        const bool shown = waitFor([&] {
            if (text(w.Label2) == reading && text(w.Label7) == texts.supply(supply)) return true;
            pty->write({f[0], f[1], f[2], f[3], f[0], f[1], f[2], f[3]});
            QTest::qWait(30);
            return false;
        });
        // Nothing may be left for a later poll: the next unplug is to find an empty line.
        return shown && waitFor([&] { return pty->pendingOnSlave() == 0; });
    }

    std::vector<std::string> lockFor(const std::string& device) const { return {serialLockName(device)}; }

    TempDir devices;
    TempDir locks;
    std::string alias;
    std::unique_ptr<PtyPair> pty;
    ReadoutState state;
    std::unique_ptr<TForm1> form;
    const soak::ReadoutTexts texts;
    int fdsBeforeWindow = 0;
};

enum class Unplug {
    NoticedByThePoll,   // the poll sees the hangup, then the user picks Com1 again
    ReplugBeforeAPoll,  // a new adapter before any poll ran: Com1 closes the dead descriptor
    ChosenWhileOut,     // Com1 is picked while nothing is plugged in: it fails, then works
    LeftOffline,        // the ticks run on until the indicator is off
};

const char* name(Unplug how) {
    switch (how) {
        case Unplug::NoticedByThePoll: return "noticed by the poll";
        case Unplug::ReplugBeforeAPoll: return "replugged before a poll";
        case Unplug::ChosenWhileOut: return "Com1 chosen while unplugged";
        case Unplug::LeftOffline: return "left offline";
    }
    return "?";
}

TEST_F(WindowOnAlias, HundredUnplugCyclesEachReadAgainWithoutLeaks) {
    int events = 0;
    countEvents(*form, events);
    plug();
    show(*form);
    ASSERT_EQ(text(form->statusText()), kOpenText);
    ASSERT_TRUE(readingComesThrough(*form, 99, 149));
    const int fdsOpen = soak::openFdCount();
    int beeps = form->beepCount();

    constexpr Unplug kRotation[] = {Unplug::NoticedByThePoll, Unplug::ReplugBeforeAPoll, Unplug::ChosenWhileOut};
    for (int cycle = 0; cycle < 100; ++cycle) {
        const Unplug how = cycle % 20 == 19 ? Unplug::LeftOffline : kRotation[cycle % 3];
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle << ", " << name(how));
        const auto ratio = static_cast<std::uint8_t>(100 + cycle);
        const auto supply = static_cast<std::uint8_t>(150 + cycle);
        const int eventsBefore = events;

        pty->unplug();
        switch (how) {
            case Unplug::NoticedByThePoll:
                ASSERT_TRUE(waitFor([&] { return form->CommPortDriver1->deviceLost(); }));
                for (int i = 0; i < 3; ++i) form->CommPortDriver1->poll();
                EXPECT_TRUE(locks.entries().empty()) << "the dead device's lock is released at once";
                break;
            case Unplug::ReplugBeforeAPoll: break;
            case Unplug::ChosenWhileOut:
                ASSERT_TRUE(waitFor([&] { return form->CommPortDriver1->deviceLost(); }));
                form->COM11->trigger();
                EXPECT_EQ(text(form->statusText()), kFailText);
                EXPECT_FALSE(state.PortOpen);
                EXPECT_EQ(form->beepCount(), ++beeps);
                EXPECT_TRUE(locks.entries().empty());
                break;
            case Unplug::LeftOffline:
                EXPECT_TRUE(waitFor([&] { return !form->CheckBox2->isChecked() && !form->Label2->isEnabled(); }))
                    << "the indicator stays on without data";
                EXPECT_EQ(text(form->statusText()), kOpenText) << "a lost device is not reported";
                EXPECT_EQ(text(form->Label2), texts.reading({1, 1}, ratio - 1)) << "the last reading stands";
                break;
        }
        EXPECT_EQ(events, eventsBefore) << "an event after the unplug";

        plug();
        form->COM11->trigger();
        ASSERT_EQ(text(form->statusText()), kOpenText);
        EXPECT_TRUE(state.PortOpen);
        EXPECT_EQ(locks.entries(), lockFor(pty->slavePath()));
        ASSERT_TRUE(readingComesThrough(*form, ratio, supply)) << "no reading after the replug";
        EXPECT_TRUE(form->CheckBox2->isChecked());
        EXPECT_EQ(soak::openFdCount(), fdsOpen) << "descriptor leaked";
        EXPECT_EQ(form->beepCount(), beeps);
    }
    form.reset();
    pty.reset();
    EXPECT_EQ(soak::openFdCount(), fdsBeforeWindow) << "after the window and the adapter are gone";
}

// How the device goes away while Com1 is being opened.
enum class Vanish {
    BeforeTheOpen,        // the master closes before the click: the alias dangles
    NodeWithoutDevice,    // a character device node whose driver is gone (a stale /dev entry)
    BetweenCheckAndOpen,  // the master closes when the lock file is being made: after stat, before open
    WhileOpening,         // the master closes when the device is opened: during the line set-up
    BeforeTheFirstPoll,   // the master closes right after the open succeeded
};

struct VanishCase {
    const char* what;
    Vanish how;
    int attempts;
};
void PrintTo(const VanishCase& c, std::ostream* os) {
    *os << c.what;
}

// Closes a pty master from another thread the moment a file event comes.
class Vanisher {
public:
    Vanisher(const std::string& path, std::uint32_t mask, PtyPair& pty) : m_pty(pty) {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, path.c_str(), mask) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0) m_thread = std::thread([this] { run(); });
    }
    ~Vanisher() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // Gives the event a moment to come, then joins the thread; true when it closed the master.
    bool finish() {
        for (int i = 0; i < 200 && !m_fired; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_fired;
    }

private:
    void run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            alignas(inotify_event) char buffer[4096];
            if (::read(m_fd, buffer, sizeof buffer) > 0) {
                m_pty.unplug();
                m_fired = true;
                return;
            }
        }
    }

    PtyPair& m_pty;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

class VanishingDevice : public WindowOnAlias, public ::testing::WithParamInterface<VanishCase> {};

// Whatever moment the device goes, the window ends with a clean failure text or with an open
// port that reports nothing; no descriptor and no lock file is left, nothing hangs.
TEST_P(VanishingDevice, EndsInAFailureTextOrASilentOpenPort) {
    const VanishCase& c = GetParam();
    int events = 0;
    countEvents(*form, events);
    show(*form);  // Com1 does not exist yet: the first open fails
    ASSERT_EQ(text(form->statusText()), kFailText);
    int beeps = form->beepCount();
    const int fdsClosed = soak::openFdCount();
    std::map<std::string, int> outcomes;

    for (int attempt = 0; attempt < c.attempts; ++attempt) {
        SCOPED_TRACE(::testing::Message() << "attempt " << attempt);
        std::unique_ptr<Vanisher> vanisher;
        switch (c.how) {
            case Vanish::BeforeTheOpen:
                plug();
                pty->unplug();
                break;
            case Vanish::NodeWithoutDevice: {
                const std::string node = devices.file("ttyUSB9");
                ::unlink(node.c_str());
                // Major 188 is USB serial; no such adapter is there, so the open finds no device.
                if (::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(188, 250)) != 0)
                    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
                // Debian 13's /tmp is a tmpfs mounted nodev: a node there opens to EACCES, driver or not.
                if (struct statvfs fs {}; ::statvfs(node.c_str(), &fs) == 0 && (fs.f_flag & ST_NODEV))
                    GTEST_SKIP() << "the test's folder is on a file system mounted nodev, where no device node opens";
                pointAliasAt(node);
                break;
            }
            case Vanish::BetweenCheckAndOpen:
                plug();
                vanisher = std::make_unique<Vanisher>(locks.path(), IN_CREATE, *pty);
                break;
            case Vanish::WhileOpening:
                plug();
                vanisher = std::make_unique<Vanisher>(pty->slavePath(), IN_OPEN, *pty);
                break;
            case Vanish::BeforeTheFirstPoll: plug(); break;
        }
        if (vanisher) {
            ASSERT_TRUE(vanisher->ok()) << "inotify: " << std::strerror(errno);
        }
        const int eventsBefore = events;

        form->COM11->trigger();
        if (c.how == Vanish::BeforeTheFirstPoll) pty->unplug();
        if (vanisher) {
            EXPECT_TRUE(vanisher->finish()) << "the device never went";
        }

        const std::string status = text(form->statusText());
        if (status == kFailText) {
            EXPECT_FALSE(state.PortOpen);
            EXPECT_EQ(form->beepCount(), ++beeps);
            // The device was a terminal, or nothing: the reason must not send the user astray.
            EXPECT_NE(form->CommPortDriver1->lastError(), "not a serial terminal");
            ++outcomes["failed: " + form->CommPortDriver1->lastError()];
        } else {
            ASSERT_EQ(status, kOpenText);
            EXPECT_TRUE(state.PortOpen);
            EXPECT_TRUE(waitFor([&] { return form->CommPortDriver1->deviceLost(); }, 2000))
                << "the dead device was never noticed";
            QTest::qWait(120);  // another poll and a tick on the lost device
            EXPECT_EQ(text(form->statusText()), kOpenText) << "a lost device is not reported";
            ++outcomes["opened, then lost"];
        }
        EXPECT_EQ(events, eventsBefore) << "an event from a vanished device";
        EXPECT_TRUE(locks.entries().empty()) << "lock file left";
        vanisher.reset();
        pty.reset();
        EXPECT_EQ(soak::openFdCount(), fdsClosed) << "descriptor leaked";
    }

    std::string seen;
    for (const auto& [outcome, count] : outcomes) seen += " [" + outcome + "] x" + std::to_string(count);
    std::cout << "[ outcome ] " << c.what << ":" << seen << std::endl;
    switch (c.how) {
        case Vanish::BeforeTheOpen:
        case Vanish::NodeWithoutDevice:
            EXPECT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes.begin()->first, "failed: no such device");
            break;
        case Vanish::BeforeTheFirstPoll: EXPECT_EQ(outcomes["opened, then lost"], c.attempts); break;
        case Vanish::BetweenCheckAndOpen:
        case Vanish::WhileOpening: break;  // which side of the race wins varies; every outcome above was clean
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, VanishingDevice,
                         ::testing::Values(VanishCase{"BeforeTheOpen", Vanish::BeforeTheOpen, 3},
                                           VanishCase{"NodeWithoutDevice", Vanish::NodeWithoutDevice, 3},
                                           VanishCase{"BetweenCheckAndOpen", Vanish::BetweenCheckAndOpen, 40},
                                           VanishCase{"WhileOpening", Vanish::WhileOpening, 40},
                                           VanishCase{"BeforeTheFirstPoll", Vanish::BeforeTheFirstPoll, 3}),
                         [](const auto& info) { return std::string(info.param.what); });

enum class Locks { Shared, Separate, None };

class TwoWindows : public WindowOnAlias, public ::testing::WithParamInterface<Locks> {};

// Two windows of one process on one device: the second is refused while the first holds it,
// whether they share the lock directory (lock file), use different ones or none (flock).
TEST_P(TwoWindows, SecondIsRefusedWhileTheFirstReads) {
    TempDir otherLocks;
    const std::string secondLockDir = GetParam() == Locks::Shared     ? locks.path()
                                      : GetParam() == Locks::Separate ? otherLocks.path()
                                                                      : "";
    if (GetParam() == Locks::None) form->CommPortDriver1->setLockDirectory("");
    ReadoutState secondState;
    std::unique_ptr<TForm1> second = makeWindow(secondState, secondLockDir);
    int firstEvents = 0, secondEvents = 0;
    countEvents(*form, firstEvents);
    countEvents(*second, secondEvents);
    plug();

    show(*form);
    ASSERT_EQ(text(form->statusText()), kOpenText);
    ASSERT_TRUE(readingComesThrough(*form, 147, 200));
    show(*second);
    EXPECT_EQ(text(second->statusText()), kFailText);
    EXPECT_EQ(second->beepCount(), 1);
    second->COM11->trigger();  // trying again changes nothing while the first holds it
    EXPECT_EQ(text(second->statusText()), kFailText);

    EXPECT_TRUE(readingComesThrough(*form, 120, 190)) << "the holder stops reading";
    EXPECT_EQ(secondEvents, 0);
    EXPECT_EQ(text(second->Label2), " ");

    form.reset();  // the first window closes and lets go of the port
    EXPECT_TRUE(locks.entries().empty());
    second->COM11->trigger();
    EXPECT_EQ(text(second->statusText()), kOpenText);
    EXPECT_TRUE(readingComesThrough(*second, 130, 180));
    second.reset();
    EXPECT_TRUE(otherLocks.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(LockDirectories, TwoWindows, ::testing::Values(Locks::Shared, Locks::Separate, Locks::None),
                         [](const auto& info) {
                             return std::string(info.param == Locks::Shared     ? "Shared"
                                                : info.param == Locks::Separate ? "Separate"
                                                                                : "None");
                         });

}  // namespace
}  // namespace kelvaro
