// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The real window with its Com1 and Com3 on pseudo-terminals, and the controller's end of them.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include "frame.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "uego_unit2.h"

namespace kelvaro::test {

class WindowUnderTest : public ::testing::Test {
protected:
    // Com1 is a pseudo-terminal, Com2 a missing device, Com3 another pseudo-terminal.
    void SetUp() override {
        PortMap map = {pty.slavePath(), "/nonexistent/ttyS1", other.slavePath(), "/nonexistent/ttyACM0"};
        form = std::make_unique<TForm1>(state, map);
        form->CommPortDriver1->setLockDirectory(lockDir.path());
        form->setDecimalSeparator(".");
    }
    void TearDown() override { form.reset(); }

    void start() {
        form->showCentred();
        form->setActiveStateOverride(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QTRY_VERIFY(form->activationHandled());
    }
    // For tests that run the ticks themselves: the window's own tick timer stops, so that none
    // comes between a tick and the look at what it showed (each takes a count of the online mark).
    void tickByHand() { form->Timer1->stop(); }
    // What the controller sends, then one poll as the component's timer would run it. The
    // repaints that the event loop runs between polls run first; the rest is waited for outside
    // the loop, so no tick or poll of the window's own timers comes between.
    void sendAndPoll(std::vector<std::uint8_t> bytes) {
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(pty.write(bytes));
        ASSERT_TRUE(pty.waitPending(static_cast<int>(bytes.size()))) << "the bytes reach the slave";
        form->CommPortDriver1->poll();
    }
    void sendFrame(std::uint8_t ratio, std::uint8_t supply = 200) {
        const Frame f = makeFrame(ratio, supply);
        sendAndPoll({f[0], f[1], f[2], f[3], f[0], f[1], f[2], f[3]});
    }

    TempDir lockDir;
    PtyPair pty;
    PtyPair other;
    ReadoutState state;
    std::unique_ptr<TForm1> form;
};

}  // namespace kelvaro::test
