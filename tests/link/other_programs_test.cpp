// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The serial programs of Debian and the window's open on one device, in both orders: the second
// one is kept out, and after the first is killed (kill -9) the other takes the port over. They
// lock in the system's lock directory, so the device is a fresh pseudo-terminal whose lock name
// no one else uses; this process keeps only its master.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "device_openers.h"
#include "pty_pair.h"
#include "serial_lock.h"
#include "temp_dir.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using test::ChildExit;
using test::ChildOptions;
using test::ChildProcess;
using test::exitedWith;

constexpr int kNobody = 65534;

struct OtherProgram {
    const char* name;
    std::string binary;  // what must be installed
    // The command that opens the device and keeps it; a terminal program runs under script(1).
    std::function<std::vector<std::string>(const std::string& device)> command;
    // TIOCEXCL alone keeps it out, which binds no root: it runs as nobody.
    bool asNobody;
};
void PrintTo(const OtherProgram& p, std::ostream* os) {
    *os << p.name;
}

std::vector<std::string> underScript(const std::string& line) {
    return {"script", "-qfec", line, "/dev/null"};
}

const std::vector<OtherProgram>& otherPrograms() {
    static const std::vector<OtherProgram> programs = {
        {"minicom", "/usr/bin/minicom",
         [](const std::string& d) { return underScript("minicom -D " + d + " -b 9600"); }, false},
        {"picocom", "/usr/bin/picocom", [](const std::string& d) { return underScript("picocom -q -b 9600 " + d); },
         false},
        {"tio", "/usr/bin/tio", [](const std::string& d) { return underScript("tio -n -b 9600 " + d); }, false},
        {"screen", "/usr/bin/screen", [](const std::string& d) { return underScript("screen -D -m " + d + " 9600"); },
         true},
        {"QSerialPort", QT_SERIAL_PROBE_PATH,
         [](const std::string& d) {
             return std::vector<std::string>{QT_SERIAL_PROBE_PATH, "hold", d};
         },
         false},
    };
    return programs;
}

class WithOtherProgram : public ::testing::TestWithParam<OtherProgram> {
protected:
    void SetUp() override {
        const OtherProgram& p = GetParam();
        if (::access(p.binary.c_str(), X_OK) != 0) GTEST_SKIP() << p.binary << " is not installed";
        if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
        if (p.asNobody && ::geteuid() != 0) asNobody = false;  // already no root
        else asNobody = p.asNobody;
        ASSERT_NO_FATAL_FAILURE(useFreshTerminal());
        ASSERT_TRUE(home.ok());
        ASSERT_EQ(::chmod(home.path().c_str(), 0777), 0);
        std::filesystem::create_directories(home.file("screen"));
        if (asNobody) {
            ASSERT_EQ(::chown(home.file("screen").c_str(), kNobody, kNobody), 0);
        }
        ::chmod(home.file("screen").c_str(), 0700);
    }
    void TearDown() override {
        for (pid_t pid : devicePids()) ::kill(pid, SIGKILL);
        if (other) other->signal(SIGKILL);
        other.reset();
        ::unlink(lockPath.c_str());
    }

    std::unique_ptr<ChildProcess> startOther() {
        ChildOptions options;
        options.pipeStdin = true;
        options.stdoutTo = ChildOptions::Output::Discard;
        options.stderrTo = ChildOptions::Output::Discard;
        options.env = {"TERM=vt100", "HOME=" + home.path(), "SCREENDIR=" + home.file("screen")};
        if (asNobody)
            options.inChild = [] {
                return ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ? 255 : 0;
            };
        return std::make_unique<ChildProcess>(GetParam().command(pty->slavePath()), options);
    }
    // The processes that have the device open (this one has none of it).
    std::vector<pid_t> devicePids() const {
        std::vector<pid_t> pids;
        for (const DeviceOpener& o : findDeviceOpeners(device, ::getpid()).openers) pids.push_back(o.pid);
        return pids;
    }
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The window's open in another process: "open" or "failed: ...".
    std::string ourOpen() {
        ChildProcess probe({LOCK_PROBE_PATH, "try", pty->slavePath(), std::string(kSerialLockDirectory)},
                           test::capturingOutput());
        const std::string line = probe.readLine(20s);
        probe.wait(20s);
        return line;
    }

    // The device: a pseudo-terminal that this process keeps only the master of, whose lock name
    // is free. Another user's stale lock of the name may not be ours to remove: such a terminal
    // stays open, so the next one gets another number.
    void useFreshTerminal() {
        auto fresh = std::make_unique<test::PtyPair>();
        ASSERT_TRUE(fresh->ok()) << fresh->error();
        for (int tries = 0; ::unlink(lockNameOf(*fresh).c_str()) != 0 && errno != ENOENT; ++tries) {
            ASSERT_LT(tries, 16) << lockNameOf(*fresh) << ": " << std::strerror(errno);
            passedOver.push_back(std::move(fresh));
            fresh = std::make_unique<test::PtyPair>();
            ASSERT_TRUE(fresh->ok()) << fresh->error();
        }
        fresh->closeSlave();
        ASSERT_EQ(::chmod(fresh->slavePath().c_str(), 0666), 0);
        struct stat st {};
        ASSERT_EQ(::stat(fresh->slavePath().c_str(), &st), 0);
        device = deviceIdentity(st);
        lockPath = lockNameOf(*fresh);
        pty = std::move(fresh);
    }
    static std::string lockNameOf(const test::PtyPair& terminal) {
        return std::string(kSerialLockDirectory) + "/" + serialLockName(terminal.slavePath());
    }
    // A serial port forgets TIOCEXCL at its last close. A pseudo-terminal keeps it while its
    // master lives, and only root may open it then to clear it; so after a kill -9 the test goes
    // on with a fresh terminal, the lock file left behind moved to its name.
    void lastClose() {
        const std::string oldLock = lockPath;
        ASSERT_NO_FATAL_FAILURE(useFreshTerminal());
        if (::rename(oldLock.c_str(), lockPath.c_str()) != 0) {
            ASSERT_EQ(errno, ENOENT) << std::strerror(errno);  // it wrote none
        }
    }

    std::unique_ptr<test::PtyPair> pty;
    std::vector<std::unique_ptr<test::PtyPair>> passedOver;
    test::TempDir home{"other-program-home"};
    bool asNobody = false;
    DeviceIdentity device;
    std::string lockPath;
    std::unique_ptr<ChildProcess> other;
};

TEST_P(WithOtherProgram, ItFirstKeepsOursOutUntilItIsKilled) {
    other = startOther();
    ASSERT_TRUE(other->started());
    ASSERT_TRUE(waitUntil([&] { return !devicePids().empty(); })) << GetParam().name << " never opened the device";

    const std::string refused = ourOpen();
    EXPECT_EQ(refused.rfind("failed: held by another program", 0), 0u) << refused;

    for (const pid_t pid : devicePids()) ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return devicePids().empty(); }));
    other->wait(20s);  // reaped: a zombie would still count as running
    ASSERT_NO_FATAL_FAILURE(lastClose());
    // Its lock file, if it wrote one, is stale now: ours takes it over.
    EXPECT_TRUE(waitUntil([&] { return ourOpen() == "open"; }, 5s)) << ourOpen();
}

TEST_P(WithOtherProgram, OursFirstKeepsItOutUntilOursIsKilled) {
    ChildOptions options;
    options.pipeStdin = true;
    options.stdoutTo = ChildOptions::Output::Pipe;
    ChildProcess ours({LOCK_PROBE_PATH, "hold", pty->slavePath(), std::string(kSerialLockDirectory)}, options);
    ASSERT_EQ(ours.readLine(20s), "open");

    other = startOther();
    ASSERT_TRUE(other->started());
    // Kept out, it gives up and ends; it never has the device open for long.
    EXPECT_TRUE(other->wait(15s).has_value()) << GetParam().name << " did not give up";
    EXPECT_EQ(devicePids(), std::vector<pid_t>{ours.pid()}) << "only ours has the device";

    ASSERT_TRUE(ours.signal(SIGKILL));
    EXPECT_EQ(ours.wait(20s), test::endedBySignal(SIGKILL));
    ASSERT_NO_FATAL_FAILURE(lastClose());
    // Our lock file stays behind, stale: the other program takes the port over.
    other = startOther();
    ASSERT_TRUE(other->started());
    EXPECT_TRUE(waitUntil([&] { return !devicePids().empty(); })) << GetParam().name << " did not take over";
    EXPECT_TRUE(other->running());
}

INSTANTIATE_TEST_SUITE_P(Debian, WithOtherProgram, ::testing::ValuesIn(otherPrograms()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro
