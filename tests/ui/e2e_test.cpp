// The real kelvaro-uego under Xvfb, with a pseudo-terminal bound over /dev/ttyS0 in a private
// mount namespace, so the untouched program opens Com1 and reads what the test sends. A private
// directory over /var/lock keeps its lock file away from other runs on the same machine.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "frame.h"
#include "program_under_test.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "x_session.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::programUnderTest;
using testing::PtyPair;
using testing::TempDir;
using testing::XSession;

class EndToEnd : public ::testing::Test {
protected:
    static constexpr const char* kDevice = "/dev/ttyS0";

    void SetUp() override {
        if (::geteuid() != 0 || !testing::haveProgram("unshare"))
            GTEST_SKIP() << "needs root and unshare to bind a pseudo-terminal over " << kDevice;
        ASSERT_TRUE(x.ok()) << "could not start Xvfb";
        ASSERT_TRUE(pty.ok()) << pty.error();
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

    void launch() {
        program = std::make_unique<ChildProcess>(
            std::vector<std::string>{"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                     "mount --bind \"$0\" /dev/ttyS0 && mount --bind \"$1\" /var/lock && exec \"$2\"",
                                     pty.slavePath(), locks.path(), programUnderTest()},
            std::vector<std::string>{"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + runtime.path(),
                                     "QT_QPA_PLATFORM=xcb", "LC_ALL=C.UTF-8"});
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
    EXPECT_EQ(x.property(*window, "_NET_WM_ICON_NAME"), "Kelvaro UEGO");
    feed(147, 200);

    EXPECT_EQ(x.waitPropertyInBackground(*window, "_NET_WM_ICON_NAME", " AFR = 14.7"), " AFR = 14.7");
    x.focus(*window);
    EXPECT_EQ(x.waitProperty(*window, "_NET_WM_ICON_NAME", "Kelvaro UEGO"), "Kelvaro UEGO");
    EXPECT_EQ(x.property(*window, "WM_NAME"), "Kelvaro UEGO INTERFACE");

    x.requestClose(*window);
    EXPECT_EQ(program->wait(10s), 0);
}

TEST_F(EndToEnd, TerminationSignalEndsInOrderAndReleasesThePort) {
    launch();
    const auto window = x.findWindow("Kelvaro UEGO INTERFACE");
    ASSERT_TRUE(window);
    feed(100, 200);
    ASSERT_EQ(x.waitPropertyInBackground(*window, "_NET_WM_ICON_NAME", " AFR = 10.0"), " AFR = 10.0");
    ASSERT_EQ(locks.entries(), std::vector<std::string>{"LCK..ttyS0"}) << "the open port is locked";
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(10s), 0);
    EXPECT_TRUE(locks.entries().empty()) << "lock file left behind: " << locks.entries().front();
}

}  // namespace
}  // namespace kelvaro
